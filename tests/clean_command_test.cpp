// Linux only: drives the Linux executable as a child process; the same removals run on both systems
// through the bound methods in cleanup_test.cpp.
// `zandrel clean` from the outside: the built executable against a livery service on
// 127.0.0.1, with a temporary home (and so a temporary trash), documents folder and settings.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "api/records.h"
#include "core/json_util.h"
#include "demo/livery_server.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/fixtures.h"
#include "support/sync_fixtures.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ListTree;

// Gives each test its own home, documents folder, settings file and livery service, so a clean can
// really remove folders. Run passes the home and the service addresses to the executable through
// its environment; the documents folder reaches it through settings.ini.
class CleanCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"home", "work", "out"}) fs::create_directories(dir_ / sub);
    fs::create_directories(docs_ / "Config");
    ASSERT_TRUE(server_.Start(0));
    testing::WriteFile(dir_ / "work" / "settings.ini",
                       fmt::format("api-key = key\ndds-only = false\nacc-documents-folder = {}\n",
                                   docs_.string()));
    // Livery registers its file with the server and puts the file's address into the record, so
    // the server must be running by now.
    server_.SetCollectionLiveries(1, Json::array({Livery(11, "Team_A"), Livery(12, "Team_B")}));
    server_.SetCollectionLiveries(2, Json::array({Livery(21, "Team_C")}));
  }

  api::Livery Livery(int64_t id, const std::string& folder) {
    // The size follows from the id, so a folder can be told by its bytes: livery 21 has 2100, the
    // number the tests below look for.
    std::string body(static_cast<size_t>(id) * 100, 'x');
    std::string path = fmt::format("/files/{}/decals.png", id);
    server_.SetFile(path, body);
    return testing::MakeLivery(
        id, folder, {testing::MakeFile("decals.png", server_.Url(path), testing::Md5Hex(body))});
  }

  // Sets the whole list rather than adding to it: Follow({1}) after Follow({1, 2}) is what
  // unfollows collection 2. The liveries of that collection stay on the server.
  void Follow(const std::vector<int64_t>& ids) {
    Json list = Json::array();
    for (int64_t id : ids) {
      api::Collection c;
      c.Id = id;
      c.Title = fmt::format("Collection {}", id);
      list.push_back(c);
    }
    server_.SetFollowedCollections(list);
  }

  std::unique_ptr<ChildProcess> Run(std::string command, std::vector<std::string> args = {}) {
    // The executable and the command go in front of the options, so "clean" with {"--dry-run"}
    // runs as the binary, clean, --dry-run.
    args.insert(args.begin(), {zandrel::testing::ZandrelBinary(), std::move(command)});
    auto child = std::make_unique<ChildProcess>(
        args,
        std::map<std::string, std::string>{{"HOME", (dir_ / "home").string()},
                                           {"ZANDREL_SERVICE_URL", server_.BaseUrl()},
                                           {"ZANDREL_RELEASE_URL", server_.BaseUrl()}},
        dir_ / "work", dir_ / "out");
    // Waiting here keeps two runs from overlapping and makes the output complete when Run returns.
    // A later Wait() by the caller just fetches the exit status.
    child->Wait();
    return child;
  }

  // Both collections synced, the second one no longer followed, and a folder made by hand.
  void SyncBothThenUnfollowOne() {
    // The sync has to run while both collections are followed, or Team_C would never reach the
    // disk. Hand_Made does not come from the service, so clean must leave it alone although no
    // collection lists it.
    Follow({1, 2});
    auto sync = Run("sync");
    ASSERT_EQ(sync->Wait(), 0) << sync->Stdout() << sync->Stderr();
    Follow({1});
    testing::WriteFile(Liveries() / "Hand_Made" / "decals.png", "my own paint");
  }

  fs::path Liveries() const { return docs_ / "Customs" / "Liveries"; }
  // The desktop trash in its usual place below the home folder: the content goes to files/, and a
  // .trashinfo record of where it came from goes to info/.
  fs::path Trash() const { return dir_ / "home" / ".local" / "share" / "Trash"; }

  testing::TempDir dir_;
  // Built from dir_, so it must be declared after it.
  fs::path docs_ = dir_ / "Documents" / "Assetto Corsa Competizione";
  demo::LiveryServer server_;
};

TEST_F(CleanCommandTest, DryRunListsTheUnfollowedFoldersAndTouchesNothing) {
  SyncBothThenUnfollowOne();
  // Taken after the sync and the handmade folder, so a later difference can only come from clean.
  auto before = ListTree(docs_);

  auto text = Run("clean", {"--dry-run"});
  ASSERT_EQ(text->Wait(), 0) << text->Stderr();
  std::string out = text->Stdout();
  EXPECT_NE(out.find("No longer followed: 1 folder, "), std::string::npos) << out;
  EXPECT_NE(out.find("  Team_C  "), std::string::npos) << out;
  // The decals alone are 2100 / 1024 = 2.05 KiB, shown as 2.1. Of the date, just the century is
  // checked, so the test does not depend on the day it runs.
  EXPECT_NE(out.find("2.1 KiB  last synced 20"), std::string::npos) << out;
  EXPECT_NE(out.find("Dry run: nothing was removed."), std::string::npos) << out;
  // Team_A is still followed and Hand_Made was not synced; neither may be offered for removal.
  EXPECT_EQ(out.find("Team_A"), std::string::npos) << out;
  EXPECT_EQ(out.find("Hand_Made"), std::string::npos) << out;

  auto json = Run("clean", {"--dry-run", "--json"});
  ASSERT_EQ(json->Wait(), 0) << json->Stderr();
  auto record = json_util::Parse(json->Stdout());
  ASSERT_TRUE(record) << json->Stdout();
  EXPECT_EQ((*record)["complete"], true);
  EXPECT_EQ((*record)["dryRun"], true);
  ASSERT_EQ((*record)["folders"].size(), 1u);
  EXPECT_EQ((*record)["folders"][0]["folderName"], "Team_C");
  // A dry run lists the folder as a candidate but must not report it as removed.
  EXPECT_EQ((*record)["folders"][0]["removed"], false);
  // More than the 2100 bytes of decals, because the size covers the whole folder, including what
  // the sync adds beside the livery's own files.
  EXPECT_GT((*record)["folders"][0]["bytes"].get<int64_t>(), 2100);

  EXPECT_EQ(ListTree(docs_), before);
}

TEST_F(CleanCommandTest, MovesTheUnfollowedFoldersToTheTrashAndNothingElse) {
  SyncBothThenUnfollowOne();
  auto clean = Run("clean", {"--json"});
  ASSERT_EQ(clean->Wait(), 0) << clean->Stderr();
  auto record = json_util::Parse(clean->Stdout());
  ASSERT_TRUE(record) << clean->Stdout();
  ASSERT_EQ((*record)["folders"].size(), 1u);
  EXPECT_EQ((*record)["folders"][0]["outcome"], "Moved to trash");
  EXPECT_EQ((*record)["folders"][0]["removed"], true);

  EXPECT_FALSE(fs::exists(Liveries() / "Team_C"));
  EXPECT_EQ(testing::ReadFile(Trash() / "files" / "Team_C" / "decals.png"), std::string(2100, 'x'));
  // The record must name the folder's old path, which is what a restore needs. The line break in
  // the search text makes sure the path ends at Team_C.
  EXPECT_NE(
      testing::ReadFile(Trash() / "info" / "Team_C.trashinfo").find("/Customs/Liveries/Team_C\n"),
      std::string::npos);
  EXPECT_TRUE(fs::exists(Liveries() / "Team_A" / "zandrel.txt"));
  EXPECT_TRUE(fs::exists(Liveries() / "Team_B" / "zandrel.txt"));
  EXPECT_EQ(testing::ReadFile(Liveries() / "Hand_Made" / "decals.png"), "my own paint");

  // A second run has nothing left to do, and that is a success with status 0, not an error.
  auto again = Run("clean");
  ASSERT_EQ(again->Wait(), 0) << again->Stderr();
  EXPECT_NE(again->Stdout().find("Nothing to clean"), std::string::npos) << again->Stdout();
}

// The trash on but unusable: the folder stays, the line says why, and the status is 1; with
// use-trash switched off the same clean deletes it.
TEST_F(CleanCommandTest, KeepsAFolderTheTrashCannotTake) {
  SyncBothThenUnfollowOne();
  // A plain file at the trash's path means no folder can be made there, so the move must fail.
  testing::WriteFile(Trash(), "a file where the trash should be");
  auto clean = Run("clean");
  EXPECT_EQ(clean->Wait(), 1) << clean->Stderr();
  EXPECT_NE(clean->Stdout().find("Team_C"), std::string::npos) << clean->Stdout();
  EXPECT_NE(clean->Stdout().find("Not removed: the trash could not take it (" + Trash().string() +
                                 " is not a folder); it was kept. Switch off \"Move to trash\""),
            std::string::npos)
      << clean->Stdout();
  // The failed move must leave the content whole, not just the folder's name.
  EXPECT_EQ(testing::ReadFile(Liveries() / "Team_C" / "decals.png"), std::string(2100, 'x'));

  // The old text is read before the file is written again, so the key and the documents folder
  // stay set and one line is added.
  testing::WriteFile(dir_ / "work" / "settings.ini",
                     testing::ReadFile(dir_ / "work" / "settings.ini") + "use-trash = false\n");
  auto deleting = Run("clean", {"--json"});
  // The file still blocks the trash's path, so this success shows that the trash is no longer
  // needed once the setting is off.
  ASSERT_EQ(deleting->Wait(), 0) << deleting->Stderr();
  EXPECT_NE(deleting->Stdout().find("\"outcome\": \"Removed\""), std::string::npos)
      << deleting->Stdout();
  EXPECT_FALSE(fs::exists(Liveries() / "Team_C"));
}

TEST_F(CleanCommandTest, RefusesWhenNotEveryCollectionLoads) {
  SyncBothThenUnfollowOne();
  // Collection 2 is followed again but its liveries cannot be loaded: Team_C must not look
  // unfollowed.
  Follow({1, 2});
  server_.SetReply("/api/livery-collection/2/liveries",
                   demo::Reply{.status = 500, .content_type = "text/plain", .body = "down"});
  auto before = ListTree(docs_);
  auto clean = Run("clean");
  EXPECT_EQ(clean->Wait(), 1);
  EXPECT_NE(clean->Stderr().find("Nothing was removed: not every followed collection could be "
                                 "loaded."),
            std::string::npos)
      << clean->Stderr();
  EXPECT_EQ(ListTree(docs_), before);
  // The refusal comes before any removal starts: not even an empty trash folder has been made.
  EXPECT_FALSE(fs::exists(Trash()));

  // Without any answer of the service, likewise.
  server_.Stop();
  auto offline = Run("clean", {"--json"});
  EXPECT_EQ(offline->Wait(), 1);
  auto record = json_util::Parse(offline->Stdout());
  ASSERT_TRUE(record) << offline->Stdout();
  // A record is printed even when the run fails. An empty folder list alone would look like
  // nothing to clean; complete = false and status 1 tell the two apart.
  EXPECT_EQ((*record)["complete"], false);
  EXPECT_TRUE((*record)["folders"].empty());
  EXPECT_EQ(ListTree(docs_), before);
}

// A wrong option gives status 2, apart from the 1 of a clean that could not do its work, with the
// usage on the error stream. Help that was asked for goes to standard output with status 0.
TEST_F(CleanCommandTest, UsageErrorsAndHelp) {
  auto bad = Run("clean", {"--frobnicate"});
  EXPECT_EQ(bad->Wait(), 2);
  EXPECT_NE(bad->Stderr().find("Usage: zandrel clean [--dry-run] [--json]"), std::string::npos);
  auto help = Run("clean", {"--help"});
  EXPECT_EQ(help->Wait(), 0);
  EXPECT_NE(help->Stdout().find("never touched"), std::string::npos);
  auto top = Run("--help");
  EXPECT_NE(top->Stdout().find("zandrel clean [OPTIONS]"), std::string::npos);
}

}  // namespace
}  // namespace zandrel
