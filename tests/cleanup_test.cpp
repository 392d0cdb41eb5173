// The clean-up of livery folders no longer followed and the livery folder's sizes, through the
// sync service's bound methods against the fake livery service.
#include "sync/cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "demo/livery_server.h"
#include "platform/trash.h"
#include "support/sync_service_fixture.h"
#include "sync/sync.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::MakeLivery;
using testing::ReadFile;
using testing::WriteFile;

class CleanupTest : public ::testing::Test, public testing::SyncServiceFixture {
 protected:
  void SetUp() override {
    // Two collections: "Mine" with Team_A and Team_B, "Theirs" with Team_C.
    mine_ = {MakeLivery(1, "Team_A", {Served("a.png", std::string(1000, 'a'))}),
             MakeLivery(2, "Team_B", {Served("b.png", std::string(2000, 'b'))})};
    theirs_ = {MakeLivery(3, "Team_C", {Served("c.png", std::string(4000, 'c'))})};
    server.SetCollectionLiveries(1, Json(mine_));
    server.SetCollectionLiveries(2, Json(theirs_));
    Follow({1, 2});
    // Made by hand: never ours, whatever its name.
    WriteFile(Liveries() / "Hand_Made" / "decals.png", std::string(300, 'h'));
  }

  void Follow(const std::vector<int64_t>& ids) {
    Json list = Json::array();
    for (int64_t id : ids) {
      api::Collection collection;
      collection.Id = id;
      collection.Title = id == 1 ? "Mine" : "Theirs";
      list.push_back(collection);
    }
    server.SetFollowedCollections(list);
  }

  // Follows both, syncs, unfollows "Theirs" and syncs again.
  void SyncThenUnfollow() {
    RunToEnd();
    ASSERT_TRUE(fs::exists(Liveries() / "Team_C" / "c.png"));
    Follow({1});
    RunToEnd();
  }

  static std::vector<std::pair<std::string, std::string>> Outcomes(
      const std::vector<FolderRemoval>& removals) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : removals) out.emplace_back(r.FolderName, r.Outcome);
    return out;
  }

  fs::path Trash() const { return root / "data" / "Trash"; }

  std::vector<api::Livery> mine_, theirs_;
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", (root / "data").string()};
};

TEST_F(CleanupTest, ListsTheUnfollowedLiveriesWithTheirSizesAndMovesThemToTheTrash) {
  SyncThenUnfollow();
  LibraryReport report = bindings->GetLibrary();
  EXPECT_TRUE(report.Known);
  EXPECT_TRUE(report.Complete);
  EXPECT_EQ(report.Error, "");
  ASSERT_EQ(report.Unfollowed.size(), 1u);
  EXPECT_EQ(report.Unfollowed[0].FolderName, "Team_C");
  uint64_t marker = fs::file_size(Liveries() / "Team_C" / "zandrel.txt");
  EXPECT_EQ(report.Unfollowed[0].Bytes, 4000 + marker);
  EXPECT_GT(report.Unfollowed[0].LastSynced, 0);
  ASSERT_EQ(report.Collections.size(), 1u);
  EXPECT_EQ(report.Collections[0].Label, "Mine");
  EXPECT_EQ(report.Collections[0].Liveries, 2);
  EXPECT_EQ(report.Collections[0].OnDisk, 2);
  EXPECT_EQ(report.Collections[0].Bytes, 3000 + 2 * marker);
  EXPECT_EQ(report.Usage.Followed, 3000 + 2 * marker);
  EXPECT_EQ(report.Usage.Unfollowed, 4000 + marker);
  EXPECT_EQ(report.Usage.NotOurs, 300u);
  EXPECT_EQ(report.Usage.Total, 7300 + 3 * marker);

  Json json = report;
  EXPECT_EQ(json["unfollowedFolders"][0]["folderName"], "Team_C");
  EXPECT_EQ(json["collections"][0]["onDisk"], 2);
  EXPECT_EQ(json["notOurs"], 300);

  auto removed = bindings->RemoveUnfollowedFolders({"Team_C"});
  EXPECT_EQ(Outcomes(removed), (std::vector<std::pair<std::string, std::string>>{
                                   {"Team_C", std::string(platform::kMovedToTrash)}}));
  EXPECT_TRUE(removed[0].Removed);
  EXPECT_FALSE(fs::exists(Liveries() / "Team_C"));
#ifndef _WIN32
  EXPECT_EQ(ReadFile(Trash() / "files" / "Team_C" / "c.png"), std::string(4000, 'c'));
  EXPECT_NE(ReadFile(Trash() / "info" / "Team_C.trashinfo").find("/Customs/Liveries/Team_C\n"),
            std::string::npos);
#endif
  EXPECT_TRUE(bindings->GetLibrary().Unfollowed.empty());
  EXPECT_TRUE(fs::exists(Liveries() / "Team_A" / "a.png"));
  EXPECT_TRUE(fs::exists(Liveries() / "Hand_Made" / "decals.png"));
}

TEST_F(CleanupTest, RefusesEveryFolderItMustNotTouch) {
  SyncThenUnfollow();
  // Beside the livery folder, where a hostile name would lead.
  WriteFile(Docs() / "Customs" / "Outside" / "zandrel.txt",
            ReadFile(Liveries() / "Team_A" / "zandrel.txt"));
  // A user's notes named like the marker do not make a folder ours.
  WriteFile(Liveries() / "Notes" / "zandrel.txt", "my notes");
  std::vector<std::string> names = {"Team_A", "team_a",  "Hand_Made", "../Outside", "..",
                                    "",       "Missing", "Notes",     "/etc",       "Team_C"};
  auto removed = bindings->RemoveUnfollowedFolders(names);
  EXPECT_EQ(Outcomes(removed),
            (std::vector<std::pair<std::string, std::string>>{
                {"Team_A", "Refused: a followed collection lists it"},
                {"team_a", "Refused: a followed collection lists it"},
                {"Hand_Made", "Refused: not made by Zandrel"},
                {"../Outside", "Refused folder name \"../Outside\": holds a path separator"},
                {"..", "Refused folder name \"..\": not a name"},
                {"", "Refused folder name \"\": empty"},
                {"Missing", "Refused: no such folder"},
                {"Notes", "Refused: not made by Zandrel"},
                {"/etc", "Refused folder name \"/etc\": holds a path separator"},
                {"Team_C", std::string(platform::kMovedToTrash)},
            }));
  for (const char* kept : {"Team_A", "Team_B", "Hand_Made", "Notes"}) {
    EXPECT_TRUE(fs::exists(Liveries() / kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(Docs() / "Customs" / "Outside" / "zandrel.txt"));
}

// A folder that Windows would have made from a followed name counts as followed: "evil."
// and "evil " were synced into "evil" before such names were refused.
TEST(FollowedNamesTest, NamesAreComparedAsWindowsDoes) {
  Followed followed;
  followed.Collections.push_back({.FolderNames = {"evil.", "trailing ", "Team_A"}});
  FollowedNames names(followed);
  for (const char* name : {"evil", "EVIL", "trailing", "team_a", "Team_A"}) {
    EXPECT_TRUE(names.Has(name)) << name;
  }
  for (const char* name : {"evil_", "Team_B", ".evil"}) EXPECT_FALSE(names.Has(name)) << name;
}

// A link is never a folder of ours, whatever it leads to, and a link inside a folder of ours
// goes as a link: nothing outside the livery folder is binned or deleted.
TEST_F(CleanupTest, LinksAreNeverFollowed) {
  if (!testing::CanMakeSymlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  for (bool use_trash : {false, true}) {
    SCOPED_TRACE(use_trash);
    settings::Values values = settings.Get();
    values.UseTrash = use_trash;
    settings.Update(values);
    Follow({1, 2});
    SyncThenUnfollow();
    // Outside the livery folder: a folder of ours by its marker, and the user's own files.
    fs::path outside = root / "outside";
    fs::remove_all(outside);
    WriteFile(outside / "Ours_Elsewhere" / "zandrel.txt",
              ReadFile(Liveries() / "Team_C" / "zandrel.txt"));
    WriteFile(outside / "Ours_Elsewhere" / "c.png", "kept");
    WriteFile(outside / "paint.png", "kept");
    fs::create_directory_symlink(outside / "Ours_Elsewhere", Liveries() / "Team_Link");
    fs::create_directory_symlink(outside, Liveries() / "Team_C" / "inner");
    fs::create_symlink(outside / "paint.png", Liveries() / "Team_C" / "paint.png");

    LibraryReport report = bindings->GetLibrary();
    ASSERT_EQ(report.Unfollowed.size(), 1u);
    EXPECT_EQ(report.Unfollowed[0].FolderName, "Team_C");
    auto removed = bindings->RemoveUnfollowedFolders({"Team_Link", "Team_C"});
    EXPECT_EQ(Outcomes(removed),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Team_Link", "Refused: a link, not a folder of Zandrel's"},
                  {"Team_C", use_trash ? std::string(platform::kMovedToTrash) : "Removed"}}));
    EXPECT_TRUE(fs::is_symlink(Liveries() / "Team_Link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Liveries() / "Team_C")));
    EXPECT_EQ(ReadFile(outside / "Ours_Elsewhere" / "c.png"), "kept");
    EXPECT_TRUE(fs::exists(outside / "Ours_Elsewhere" / "zandrel.txt"));
    EXPECT_EQ(ReadFile(outside / "paint.png"), "kept");
    fs::remove(Liveries() / "Team_Link");
  }
}

TEST_F(CleanupTest, OffersNothingUntilEveryFollowedCollectionLoaded) {
  // Before any run nothing is known.
  RunToEnd();
  Follow({1});
  LibraryReport fresh = ReportLibrary(Liveries().string(), Followed{}, false);
  EXPECT_FALSE(fresh.Known);
  EXPECT_TRUE(fresh.Unfollowed.empty());
  EXPECT_GT(fresh.Usage.Unfollowed, 0u);

  // A followed collection that fails to load lists nothing, so its liveries would look
  // unfollowed: nothing is offered and nothing removed.
  Follow({1, 2});
  server.SetReply("/api/livery-collection/2/liveries",
                  demo::Reply{.status = 500, .content_type = "text/plain", .body = "down"});
  RunToEnd();
  LibraryReport partial = bindings->GetLibrary();
  EXPECT_TRUE(partial.Known);
  EXPECT_FALSE(partial.Complete);
  EXPECT_TRUE(partial.Unfollowed.empty());
  ASSERT_EQ(partial.Collections.size(), 1u);
  auto removed = bindings->RemoveUnfollowedFolders({"Team_C"});
  EXPECT_FALSE(removed[0].Removed);
  EXPECT_EQ(removed[0].Outcome,
            "Refused: not every followed collection is known; sync once and try again");
  EXPECT_TRUE(fs::exists(Liveries() / "Team_C" / "c.png"));
}

TEST_F(CleanupTest, RefusesWhileASyncRunsAndRemovesAfterIt) {
  SyncThenUnfollow();
  // The next run waits for the service, so it is surely under way during the call.
  api::Collection mine;
  mine.Id = 1;
  mine.Title = "Mine";
  server.SetReply("/api/livery-collections/followed",
                  demo::Reply{.body = Json::array({mine}).dump(),
                              .header_delay = std::chrono::milliseconds(1500)});
  bindings->StartSync();
  auto during = bindings->RemoveUnfollowedFolders({"Team_C"});
  EXPECT_EQ(during[0].Outcome, "Refused: a sync is running; try again when it ended");
  EXPECT_TRUE(fs::exists(Liveries() / "Team_C" / "c.png"));
  sync->WaitForRun();
  EXPECT_EQ(bindings->RemoveUnfollowedFolders({"Team_C"})[0].Outcome,
            std::string(platform::kMovedToTrash));
}

TEST_F(CleanupTest, DeletesWhenTheTrashIsSwitchedOff) {
  settings::Values values = settings.Get();
  values.UseTrash = false;
  settings.Update(values);
  SyncThenUnfollow();
  auto removed = bindings->RemoveUnfollowedFolders({"Team_C"});
  EXPECT_EQ(removed[0].Outcome, "Removed");
  EXPECT_FALSE(fs::exists(Liveries() / "Team_C"));
  EXPECT_FALSE(fs::exists(Trash() / "files" / "Team_C"));
}

// The trash on but unable to take the folder: it stays, listed still, and the outcome says why.
TEST_F(CleanupTest, KeepsTheFolderWhenTheTrashCannotTakeIt) {
  // The desktop's trash made unusable by a link where its files/ folder belongs.
  if (!testing::CanMakeSymlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  SyncThenUnfollow();
  fs::create_directories(Trash());
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(root / "elsewhere", Trash() / "files");
  auto removed = bindings->RemoveUnfollowedFolders({"Team_C"});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_FALSE(removed[0].Removed);
  EXPECT_EQ(removed[0].Outcome, "Not removed: the trash could not take it (" +
                                    (Trash() / "files").string() +
                                    " is a link, not a folder); it was kept. Switch off \"Move "
                                    "to trash\" in Settings to let Zandrel delete it.");
  EXPECT_EQ(ReadFile(Liveries() / "Team_C" / "c.png"), std::string(4000, 'c'));
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  ASSERT_EQ(bindings->GetLibrary().Unfollowed.size(), 1u);
}

TEST_F(CleanupTest, AMissingLiveryFolderReportsZeroAndWhy) {
  LibraryReport report = ReportLibrary((root / "nowhere").string(), Followed{}, false);
  EXPECT_NE(report.Error, "");
  EXPECT_EQ(report.Usage.Total, 0u);
}

}  // namespace
}  // namespace zandrel::sync
