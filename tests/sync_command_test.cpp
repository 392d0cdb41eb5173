// Linux only: drives the Linux executable with FIFOs and signals; the Windows executable is driven
// end to end under Wine.
// `zandrel sync` from the outside: the built executable against a livery service on
// 127.0.0.1, with a temporary home, documents folder and settings file.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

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

// The fake service accepts this key alone, and SetUp writes it into the settings file. A test that
// wants to be refused writes another one, as the "forbidden" case does with "wrong-key".
constexpr const char* kKey = "test-key-1234";

// Runs the real executable as a child process while the fake service lives in the test process.
// The child is steered by its arguments, environment and settings file, and judged by its exit
// status, its output and what it leaves on disk. The usual order is Livery() to serve the files,
// Follow() to publish the lists that point at them, then Start(). Several Start() calls in one
// test share home, settings and game folders, so a later run sees what an earlier one left.
class SyncCommandTest : public ::testing::Test {
 protected:
  // The work folder has to exist before the settings file is written into it. The assertion is
  // fatal, so a service that fails to start ends the test here and its body is not run.
  void SetUp() override {
    for (const char* sub : {"home", "work", "out"}) fs::create_directories(dir_ / sub);
    fs::create_directories(docs_ / "Config");
    ASSERT_TRUE(server_.Start(0));
    server_.RequireApiKey(kKey);
    WriteSettings(kKey);
  }

  // Writes the whole file anew, so a test can call it again to change the key for the runs that
  // follow. The documents folder points into the temporary folder, which keeps runs away from a
  // real game folder.
  void WriteSettings(const std::string& key) {
    testing::WriteFile(dir_ / "work" / "settings.ini",
                       fmt::format("api-key = {}\ndds-only = false\nacc-documents-folder = {}\n",
                                   key, docs_.string()));
  }

  // A livery whose files are served; `broken` names a file whose URL answers 404.
  api::Livery Livery(int64_t id, const std::string& folder, const std::string& broken = "") {
    std::vector<api::File> files;
    for (const std::string name : {"decals.png", "sponsors.json"}) {
      // The content is built from folder and name, so each file has an MD5 of its own: Livery(11,
      // "Livery_A") serves "Livery_A/decals.png content" at /files/11/decals.png.
      std::string body = folder + "/" + name + " content";
      std::string path = fmt::format("/files/{}/{}", id, name);
      server_.SetFile(path, body);
      if (name == broken) {
        // The file stays in the livery's list with its URL and checksum. Only the download fails,
        // not the listing.
        server_.SetReply(path,
                         demo::Reply{.status = 404, .content_type = "text/plain", .body = "gone"});
      } else {
        // An earlier call may have broken the same path. Tests that loop over cases reuse the ids,
        // so a 404 left from one case would otherwise spill into the next.
        server_.ClearReply(path);
      }
      files.push_back(testing::MakeFile(name, server_.Url(path), testing::Md5Hex(body)));
    }
    return testing::MakeLivery(id, folder, files);
  }

  // Publishes the liveries as the content of a single followed collection with id 1. Calling it
  // again replaces what the service lists, which is how a test changes the service between two
  // runs.
  void Follow(std::vector<api::Livery> liveries) {
    api::Collection c;
    c.Id = 1;
    c.Title = "Test collection";
    server_.SetFollowedCollections(Json::array({c}));
    // Starting from an explicit array makes an empty vector go out as [] and not as null.
    Json list = Json::array();
    for (const auto& l : liveries) list.push_back(l);
    server_.SetCollectionLiveries(1, list);
  }

  // Puts the binary and "sync" in front of the arguments, so Start({"--dry-run"}) runs "zandrel
  // sync --dry-run". HOME moves the trash and the checksum cache into the temporary folder, where
  // tests look for them, and both service addresses lead to the fake server.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), {zandrel::testing::ZandrelBinary(), "sync"});
    return std::make_unique<ChildProcess>(
        args,
        std::map<std::string, std::string>{{"HOME", (dir_ / "home").string()},
                                           {"ZANDREL_SERVICE_URL", server_.BaseUrl()},
                                           {"ZANDREL_RELEASE_URL", server_.BaseUrl()}},
        dir_ / "work", dir_ / "out");
  }

  fs::path LiveryFolder() const { return docs_ / "Customs" / "Liveries"; }

  // The order of the members matters: docs_ is computed from dir_, so dir_ must be declared, and
  // thereby constructed, first.
  testing::TempDir dir_;
  fs::path docs_ = dir_ / "Documents" / "Assetto Corsa Competizione";
  demo::LiveryServer server_;
};

// On Linux "/?" could be a path: it is no help option there, as it is on Windows; the help
// names the launch option that Steam runs through a shell here.
TEST_F(SyncCommandTest, HelpOnLinuxNamesTheSteamLaunchOptionAndTakesNoSlashQuestion) {
  auto help = Start({"--help"});
  EXPECT_EQ(help->Wait(), 0);
  EXPECT_NE(help->Stdout().find("Steam launch option (Linux): zandrel sync; %command%\n"),
            std::string::npos)
      << help->Stdout();
  EXPECT_NE(help->Stdout().find("go to the trash first"), std::string::npos) << help->Stdout();

  // After "sync" the text is refused as an option; without a command, further down, it is refused
  // as a command name. Both are usage errors with status 2, but the messages differ.
  auto sync_slash = Start({"/?"});
  EXPECT_EQ(sync_slash->Wait(), 2);
  EXPECT_NE(sync_slash->Stderr().find("unknown option \"/?\" for sync"), std::string::npos)
      << sync_slash->Stderr();
  // Built by hand because Start() would insert "sync" before the argument.
  ChildProcess slash({zandrel::testing::ZandrelBinary(), "/?"},
                     {{"HOME", (dir_ / "home").string()}}, dir_ / "work", dir_ / "out");
  EXPECT_EQ(slash.Wait(), 2);
  EXPECT_NE(slash.Stderr().find("unknown command \"/?\""), std::string::npos) << slash.Stderr();
}

// Every terminal command reads its flags alike: an unknown argument is a usage error wherever
// the help option stands, named with its control characters escaped; help alone prints the
// usage. Nothing runs in either case (no service is asked: none is set).
TEST_F(SyncCommandTest, EveryCommandRefusesAnUnknownArgumentAndShowsItEscaped) {
  for (std::string command : {"sync", "clean", "demo", "update", "install-timer"}) {
    SCOPED_TRACE(command);
    ChildProcess bogus({zandrel::testing::ZandrelBinary(), command, "--help", "--bo\x1b[2Jgus"},
                       {{"HOME", (dir_ / "home").string()}}, dir_ / "work", dir_ / "out");
    EXPECT_EQ(bogus.Wait(), 2);
    EXPECT_NE(bogus.Stderr().find("unknown option \"--bo\\x1b[2Jgus\" for " + command),
              std::string::npos)
        << bogus.Stderr();
    EXPECT_EQ(bogus.Stderr().find('\x1b'), std::string::npos);
    EXPECT_NE(bogus.Stderr().find("Usage: zandrel " + command), std::string::npos)
        << bogus.Stderr();
    EXPECT_EQ(bogus.Stdout(), "");

    ChildProcess help({zandrel::testing::ZandrelBinary(), command, "-h"},
                      {{"HOME", (dir_ / "home").string()}}, dir_ / "work", dir_ / "out");
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_TRUE(help.Stdout().starts_with("Usage: zandrel " + command)) << help.Stdout();
  }
}

// Covers the three statuses of an undisturbed run: 0 when everything synced, 1 when a livery or
// the whole run failed, 2 when the command line was wrong.
TEST_F(SyncCommandTest, ExitStatusTellsHowTheRunEnded) {
  struct Case {
    std::string name;
    std::string key;
    std::string broken;
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  // The two "failed livery" cases are the same run checked for different parts of its output:
  // first the summary, then the list that names the livery. The first text stops after "Files: "
  // and so leaves the file counts open.
  const std::vector<Case> cases = {
      {"success", kKey, "", {}, 0, "Sync complete."},
      {"failed livery",
       kKey,
       "sponsors.json",
       {},
       1,
       "Sync finished: 1 updated, 1 failed\nLiveries: 2 (1 Created, 1 Failed)\nFiles: "},
      {"failed livery, listed",
       kKey,
       "sponsors.json",
       {},
       1,
       "Failed liveries:\n  Livery_B: Failed while syncing files"},
      {"forbidden", "wrong-key", "", {}, 1, "Error: Error while retrieving collection list."},
      {"usage", kKey, "", {"--frobnicate"}, 2, "Usage: zandrel sync"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs empty game folders. With the files of the "success" case still there,
    // Livery_B would already be complete, nothing would be downloaded, and the broken file of the
    // next case would go unnoticed.
    fs::remove_all(docs_ / "Customs");
    WriteSettings(c.key);
    Follow({Livery(11, "Livery_A"), Livery(12, "Livery_B", c.broken)});
    auto run = Start(c.args);
    ASSERT_TRUE(run->started());
    EXPECT_EQ(run->Wait(), c.status) << run->Stderr();
    // Both streams are joined because the cases check text of different kinds, and the table does
    // not say which stream carries it.
    EXPECT_NE((run->Stdout() + run->Stderr()).find(c.output), std::string::npos)
        << run->Stdout() << run->Stderr();
  }
}

// Syncs into an empty folder and then once more without any change on either side, so the second
// run must report the same liveries as unchanged.
TEST_F(SyncCommandTest, SuccessWritesTheLiveriesAndSummarises) {
  Follow({Livery(11, "Livery_A"), Livery(12, "Livery_B")});
  auto run = Start({});
  ASSERT_EQ(run->Wait(), 0) << run->Stderr();
  EXPECT_TRUE(fs::exists(LiveryFolder() / "Livery_A" / "decals.png"));
  EXPECT_TRUE(fs::exists(LiveryFolder() / "Livery_B" / "zandrel.txt"));
  std::string out = run->Stdout();
  EXPECT_NE(out.find("Liveries: 2 (2 Created)"), std::string::npos) << out;
  // Two liveries with two files each make four. The zandrel.txt that the run writes into each
  // folder is not part of the count.
  EXPECT_NE(out.find("Files: 4 created, 0 updated, 0 removed"), std::string::npos) << out;

  // The second run finds nothing to do.
  auto again = Start({});
  ASSERT_EQ(again->Wait(), 0) << again->Stderr();
  EXPECT_NE(again->Stdout().find("Liveries: 2 (2 Unchanged)"), std::string::npos)
      << again->Stdout();
  EXPECT_NE(again->Stdout().find("All items already up to date."), std::string::npos);
}

// A folder without zandrel.txt counts as the user's own. The first run must leave it exactly as it
// is, the second is told to take it over, and the third shows that the takeover lasts.
TEST_F(SyncCommandTest, AFolderMadeByHandIsLeftAloneUntilTakenOver) {
  testing::WriteFile(LiveryFolder() / "Livery_A" / "decals.png", "my own paint");
  Follow({Livery(11, "Livery_A"), Livery(12, "Livery_B")});

  auto run = Start({});
  // The skipped folder alone makes the status 1; Livery_B is synced all the same, as the check of
  // its zandrel.txt shows.
  ASSERT_EQ(run->Wait(), 1) << run->Stderr();
  std::string out = run->Stdout();
  EXPECT_NE(out.find("Left alone (folders not made by Zandrel; zandrel sync --take-over syncs "
                     "them):\n  Livery_A: The folder "),
            std::string::npos)
      << out;
  EXPECT_EQ(testing::ReadFile(LiveryFolder() / "Livery_A" / "decals.png"), "my own paint");
  // Neither the missing file nor the marker may be added: a zandrel.txt written here would make
  // the next run treat the folder as its own and replace the user's paint.
  EXPECT_FALSE(fs::exists(LiveryFolder() / "Livery_A" / "sponsors.json"));
  EXPECT_FALSE(fs::exists(LiveryFolder() / "Livery_A" / "zandrel.txt"));
  EXPECT_TRUE(fs::exists(LiveryFolder() / "Livery_B" / "zandrel.txt"));

  auto take_over = Start({"--take-over"});
  ASSERT_EQ(take_over->Wait(), 0) << take_over->Stderr() << take_over->Stdout();
  EXPECT_EQ(testing::ReadFile(LiveryFolder() / "Livery_A" / "decals.png"),
            "Livery_A/decals.png content");
  EXPECT_TRUE(fs::exists(LiveryFolder() / "Livery_A" / "zandrel.txt"));
  // The user's own file is in the trash, with the record of where it was.
  fs::path trash = dir_ / "home" / ".local" / "share" / "Trash";
  EXPECT_EQ(testing::ReadFile(trash / "files" / "decals.png"), "my own paint");
  // The searched text runs from the middle of the original path to the line's end, so it matches
  // the complete tail of the path without depending on where the temporary folder lies.
  EXPECT_NE(testing::ReadFile(trash / "info" / "decals.png.trashinfo")
                .find("/Customs/Liveries/Livery_A/decals.png\n"),
            std::string::npos);

  // The folder is ours now: later runs need no word.
  auto again = Start({});
  ASSERT_EQ(again->Wait(), 0) << again->Stdout();
  EXPECT_NE(again->Stdout().find("Liveries: 2 (2 Unchanged)"), std::string::npos)
      << again->Stdout();
}

// Sets up one livery of each kind of pending work, a changed file, a withdrawn file and a wholly
// new livery, and checks that the dry run reports them but carries none of them out.
TEST_F(SyncCommandTest, DryRunWritesNothingInTheGameFolders) {
  // A livery already on disk with a changed file and a file the service withdrew.
  api::Livery a = Livery(11, "Livery_A");
  // Index 1 is sponsors.json, since Livery() lists decals.png first. An empty URL is how the
  // service says that a file is withdrawn.
  api::File withdrawn = *a.Files[1];
  withdrawn.Url.clear();
  a.Files[1] = withdrawn;
  testing::WriteFile(LiveryFolder() / "Livery_A" / "decals.png", "old bytes");
  testing::WriteFile(LiveryFolder() / "Livery_A" / "sponsors.json", "withdrawn");
  // Without this marker the folder would count as the user's own and be left alone, and the
  // summary would not show it as UpdatePending.
  testing::WriteFile(LiveryFolder() / "Livery_A" / "zandrel.txt",
                     "\r\n\r\nDownloaded via Zandrel Desktop Client");
  Follow({a, Livery(12, "Livery_B")});
  auto before = ListTree(docs_);

  auto run = Start({"--dry-run"});
  ASSERT_EQ(run->Wait(), 0) << run->Stderr();
  EXPECT_EQ(ListTree(docs_), before);
  // Checked by content as well, because this is the file that a real run would remove.
  EXPECT_EQ(testing::ReadFile(LiveryFolder() / "Livery_A" / "sponsors.json"), "withdrawn");
  std::string out = run->Stdout();
  EXPECT_NE(out.find("Dry run: nothing was written."), std::string::npos) << out;
  EXPECT_NE(out.find("Liveries: 2 (1 New, 1 UpdatePending)"), std::string::npos) << out;
  // The new livery is judged from the service's lists alone; a dry run must not even fetch its
  // texture.
  EXPECT_TRUE(server_.Requests("/files/12/decals.png").empty());
}

// A list with one bad entry has to be rejected as a whole. If its good entries were used, the
// withdrawal in it would delete sponsors.json from a folder that synced properly before.
TEST_F(SyncCommandTest, MalformedLiveryListFailsTheRunAndKeepsItsFiles) {
  api::Collection first, second;
  first.Id = 1;
  first.Title = "Broken";
  second.Id = 2;
  second.Title = "Fine";
  server_.SetFollowedCollections(Json::array({first, second}));
  server_.SetCollectionLiveries(1, Json::array({Livery(11, "Livery_A")}));
  server_.SetCollectionLiveries(2, Json::array({Livery(12, "Livery_B")}));
  ASSERT_EQ(Start({})->Wait(), 0);
  ASSERT_TRUE(fs::exists(LiveryFolder() / "Livery_A" / "sponsors.json"));

  // The first collection's answer now withdraws a file, but also holds an entry that is no
  // livery; the second collection has a new livery.
  Json withdrawn = Livery(11, "Livery_A");
  // Edits the JSON form directly, since the null entry that goes with it could not be expressed
  // through Follow(), which takes only liveries.
  withdrawn["files"][1]["url"] = "";
  server_.SetCollectionLiveries(1, Json::array({withdrawn, nullptr}));
  server_.SetCollectionLiveries(2, Json::array({Livery(12, "Livery_B"), Livery(13, "Livery_C")}));
  auto run = Start({});
  EXPECT_EQ(run->Wait(), 1) << run->Stderr();
  std::string out = run->Stdout();
  EXPECT_NE(out.find("Error: Error while retrieving liveries of collection Broken. error "
                     "unmarshaling"),
            std::string::npos)
      << out;
  // A run that could not read one of its lists must not claim that everything is up to date.
  EXPECT_EQ(out.find("All items already up to date."), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(LiveryFolder() / "Livery_A" / "sponsors.json"));
  // The failure stays within its collection: the new livery of the second one is still downloaded.
  EXPECT_TRUE(fs::exists(LiveryFolder() / "Livery_C" / "decals.png"));
  EXPECT_NE(run->Stderr().find("Error while retrieving liveries of collection Broken."),
            std::string::npos)
      << run->Stderr();
}

// Checksums are kept between runs to save reading the files again. The cases show that the cache
// never decides wrongly here: not when it is intact, not when it is damaged, and not when a file
// changed under it.
TEST_F(SyncCommandTest, LaterRunsRememberChecksumsButSeeEveryChange) {
  Follow({Livery(11, "Livery_A")});
  ASSERT_EQ(Start({})->Wait(), 0);
  // Files written a moment ago are not remembered yet; let them settle.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  fs::path cache = dir_ / "home" / ".cache" / "zandrel" / "checksums";
  // The dry run leaves the game folders alone but does write the cache, which lies under HOME.
  ASSERT_EQ(Start({"--dry-run"})->Wait(), 0);
  ASSERT_TRUE(fs::exists(cache));
  EXPECT_NE(testing::ReadFile(cache).find(LiveryFolder() / "Livery_A" / "decals.png"),
            std::string::npos);

  struct Case {
    const char* name;
    std::function<void()> change;
    const char* summary;
  };
  fs::path decals = LiveryFolder() / "Livery_A" / "decals.png";
  std::string content = testing::ReadFile(decals);
  // The order matters because the changes add up. A dry run repairs nothing, so the edited file
  // stays edited, and a case placed after it would see UpdatePending too.
  const Case cases[] = {
      {"unchanged", [] {}, "Liveries: 1 (1 Unchanged)"},
      {"damaged cache", [&] { testing::WriteFile(cache, "zandrel checksums 1\nnonsense\n"); },
       "Liveries: 1 (1 Unchanged)"},
      // Same size, so only the file's time stamps tell the change.
      {"file edited in place",
       [&] {
         std::string edited = content;
         // Swaps one character and keeps the length: "Livery_A/decals.png content" becomes
         // "xivery_A/decals.png content". The other branch guarantees a change even if the content
         // already began with x.
         edited[0] = edited[0] == 'x' ? 'y' : 'x';
         testing::WriteFile(decals, edited);
       },
       "Liveries: 1 (1 UpdatePending)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto run = Start({"--dry-run"});
    ASSERT_EQ(run->Wait(), 0) << run->Stderr();
    EXPECT_NE(run->Stdout().find(c.summary), std::string::npos) << run->Stdout();
    // With position 0, rfind can match only at the very start, so this tests for the header as a
    // prefix.
    EXPECT_EQ(testing::ReadFile(cache).rfind("zandrel checksums 1\n", 0), 0u);
  }
}

// One livery succeeds and one loses a file, so the counts, statuses and flags of the JSON output
// can be told apart.
TEST_F(SyncCommandTest, JsonPrintsTheItemsAndTheProcessRecord) {
  Follow({Livery(11, "Livery_A"), Livery(12, "Livery_B", "decals.png")});
  auto run = Start({"--json"});
  ASSERT_EQ(run->Wait(), 1) << run->Stderr();
  // With exceptions off, bad JSON gives a discarded value that is no object. The assertion below
  // then fails with the raw output shown, instead of an exception hiding it.
  auto parsed = Json::parse(run->Stdout(), nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << run->Stdout();
  const Json& process = parsed.at("process");
  EXPECT_EQ(process.at("Id"), "SyncLiveries");
  EXPECT_EQ(process.at("Message"), "Sync finished: 1 updated, 1 failed");
  EXPECT_EQ(process.at("Problems"), 1);
  // Succeeded speaks of the run, which reached its end; the failed livery shows in Problems and in
  // the exit status of 1.
  EXPECT_EQ(process.at("Succeeded"), true);
  EXPECT_EQ(process.at("Canceled"), false);
  const Json& items = parsed.at("items");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].at("Id"), 12);  // largest id first
  EXPECT_EQ(items[0].at("Status"), "Failed");
  EXPECT_EQ(items[0].at("LiveryFiles")[0].at("status"), "failed");
  EXPECT_EQ(items[1].at("Status"), "Created");
  EXPECT_EQ(items[1].at("Livery").at("folder_name"), "Livery_A");
  const Json& summary = parsed.at("summary");
  EXPECT_EQ(summary.at("statuses"), (Json{{"Created", 1}, {"Failed", 1}}));
  // Two files of Livery_A and sponsors.json of Livery_B: the failed decals.png does not stop the
  // rest of its livery.
  EXPECT_EQ(summary.at("files_created"), 3);
  EXPECT_EQ(summary.at("interrupted"), false);
}

// Text from the service may hold terminal control sequences. Wherever it is printed, they must
// appear as readable escapes, and the text must not be able to start a line of its own.
TEST_F(SyncCommandTest, ServiceTextReachesTheTerminalWithItsControlCharactersEscaped) {
  // Recolours the terminal, renames its window and fakes a line of its own.
  const std::string hostile = "\x1b[31mRED\x1b]0;title\x07\r\nSync complete.\xc2\x9b";
  // Carriage return and line feed are escaped as well, so the faked "Sync complete." stays on the
  // line that quotes it. The last two bytes are one UTF-8 character, U+009B, and are shown as
  // such, not byte by byte.
  const std::string shown = "\\x1b[31mRED\\x1b]0;title\\x07\\r\\nSync complete.\\u009b";
  const std::string followed = "/api/livery-collections/followed";
  struct Case {
    std::string name;
    std::function<void()> serve;
    bool body_shown;  // whether the hostile text is part of what the run reports
  };
  const std::vector<Case> cases = {
      {"answer that is not JSON",
       [&] {
         server_.SetReply(followed, demo::Reply{.content_type = "text/plain", .body = hostile});
       },
       true},
      {"error answer",
       [&] {
         server_.SetReply(
             followed, demo::Reply{.status = 500, .content_type = "text/plain", .body = hostile});
       },
       false},
      {"collection title",
       [&] {
         // The previous cases put a raw reply on this path; it has to go before the list set below
         // can be served.
         server_.ClearReply(followed);
         api::Collection c;
         c.Id = 1;
         c.Title = hostile;
         server_.SetFollowedCollections(Json::array({c}));
         server_.SetCollectionLiveries(1, Json::array({Livery(11, "Livery_A")}));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    auto run = Start({});
    // The status is not checked, because the cases end differently and only the output matters
    // here.
    run->Wait();
    std::string out = run->Stdout() + run->Stderr();
    // The line feed is missing from this list because ordinary output contains it. The search for
    // the escaped text covers it where the text is shown.
    for (char control : {'\x1b', '\x07', '\r'}) {
      EXPECT_EQ(out.find(control), std::string::npos)
          << ::testing::PrintToString(control) << " in " << ::testing::PrintToString(out);
    }
    // Searched as a pair, since 0x9b alone may be a harmless part of another UTF-8 character.
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << ::testing::PrintToString(out);
    if (c.body_shown) {
      EXPECT_NE(out.find(shown), std::string::npos) << out;
    }
  }
}

// Whatever bytes or numbers the service sends, --json must still print one valid UTF-8 document,
// with the outcome told inside it.
TEST_F(SyncCommandTest, JsonSurvivesAnswersWithBadBytesOrNumbersOutOfRange) {
  const std::string kBad = "Caf\xE9 Season";  // Latin-1, not UTF-8
  // The bytes EF BF BD are U+FFFD, the replacement character, which takes the place of the single
  // bad byte.
  const std::string kRepaired = "Caf\xEF\xBF\xBD Season";
  struct Case {
    std::string name;
    std::string collections;  // the followed collections answer, raw bytes
    std::string liveries;     // collection 1's liveries answer, raw bytes
    int status;  // -1: a success or a failure, whichever the loader makes of a failed collection
    std::string message;
  };
  api::Collection collection;
  collection.Id = 1;
  collection.Title = "TITLE";
  api::Livery livery = Livery(11, "Livery_A");
  livery.Title = "TITLE";
  // Serialises a valid record first and then puts the title into the finished text, so the bad
  // byte reaches the client as it is and never passes through the JSON writer. The value must
  // contain "TITLE": otherwise find gives npos and replace throws.
  auto with = [](Json value, const std::string& title) {
    std::string text = json_util::Dump(value);
    return text.replace(text.find("TITLE"), 5, title);
  };
  const Case cases[] = {
      {"bad bytes in titles", with(Json::array({collection}), kBad),
       with(Json::array({livery}), kBad), 0, "Sync complete."},
      {"number out of range", R"([{"id": 1, "title": "x", "size": 1e999}])",
       with(Json::array({livery}), "x"), 1, "Error while retrieving collection list."},
      {"negative number out of range", with(Json::array({collection}), "x"),
       R"([{"id": 11, "downloads": -1e400}])", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting without the folder lets the first case expect Created.
    fs::remove_all(docs_ / "Customs");
    server_.SetReply("/api/livery-collections/followed", demo::Reply{.body = c.collections});
    server_.SetReply("/api/livery-collection/1/liveries", demo::Reply{.body = c.liveries});
    auto run = Start({"--json"});
    int status = run->Wait();
    if (c.status >= 0) {
      ASSERT_EQ(status, c.status) << run->Stderr();
    } else {
      ASSERT_TRUE(status == 0 || status == 1) << status << run->Stderr();
    }
    // Strict parsing refuses text that is not UTF-8.
    auto parsed = Json::parse(run->Stdout(), nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(parsed.is_object()) << run->Stdout();
    // The last case has an empty message, which find reports at position 0, so it passes with
    // whatever the run says.
    EXPECT_NE(parsed.at("process").at("Message").get<std::string>().find(c.message),
              std::string::npos)
        << run->Stdout();
    if (c.status == 0) {
      ASSERT_EQ(parsed.at("items").size(), 1u);
      EXPECT_EQ(parsed.at("items")[0].at("Livery").at("title"), kRepaired);
      EXPECT_EQ(parsed.at("items")[0].at("Status"), "Created");
    }
  }
}

// A FIFO or a link to a device where a livery file lies fails that livery; the run goes on
// and ends instead of waiting on the FIFO or reading /dev/zero for ever.
TEST_F(SyncCommandTest, SpecialFilesInALiveryFolderFailItWithoutHangingTheRun) {
  Follow({Livery(11, "Livery_A"), Livery(12, "Livery_B")});
  fs::path folder = LiveryFolder() / "Livery_A";
  fs::create_directories(folder);
  // Marks the folder as one that the program made, so that the run looks at the files in it
  // instead of leaving it alone.
  testing::WriteFile(folder / "zandrel.txt", "\r\n\r\nDownloaded via Zandrel Desktop Client");
  // Opening a FIFO for reading normally blocks until somebody opens it for writing, which nobody
  // does here.
  ASSERT_EQ(::mkfifo((folder / "decals.png").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", folder / "sponsors.json");
  auto run = Start({"--json"});
  // Bounded only so that a hang fails the test instead of stalling the suite.
  ASSERT_EQ(run->Wait(60), 1) << run->Stderr();
  auto parsed = Json::parse(run->Stdout(), nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << run->Stdout();
  // Keyed by id so that the checks below do not depend on the order of the items.
  std::map<int64_t, Json> items;
  for (const auto& item : parsed.at("items")) items[item.at("Id").get<int64_t>()] = item;
  const Json& a = items[11];
  EXPECT_EQ(a.at("Status"), "Failed");
  EXPECT_EQ(a.at("LiveryFiles").at(0).at("status_message"),
            "open " + (folder / "decals.png").string() + ": not a regular file (a FIFO)");
  EXPECT_EQ(a.at("LiveryFiles").at(1).at("status_message"),
            "open " + (folder / "sponsors.json").string() + ": not a regular file (a device)");
  EXPECT_EQ(items[12].at("Status"), "Created");
  // The FIFO is still in place: a failed livery must not have its files replaced or removed.
  EXPECT_TRUE(fs::is_fifo(folder / "decals.png"));
}

// The first Ctrl-C also ends the hashing of a file that would take very long to read.
TEST_F(SyncCommandTest, InterruptStopsTheHashingOfABigFile) {
  Follow({Livery(11, "Livery_A")});
  fs::path folder = LiveryFolder() / "Livery_A";
  fs::create_directories(folder);
  testing::WriteFile(folder / "zandrel.txt", "\r\n\r\nDownloaded via Zandrel Desktop Client");
  // resize_file works only on an existing file, so an empty one is created first.
  testing::WriteFile(folder / "decals.png", "");
  // 64 GiB of holes: nothing on the disk, minutes of reading.
  fs::resize_file(folder / "decals.png", uintmax_t{64} << 30);
  auto run = Start({"--json"});
  // Ctrl-C once a process holds the file open: the hashing has begun.
  fs::path target = folder / "decals.png";
  // Looks through /proc/<pid>/fd, where each open file appears as a link to its path. Entries
  // without a readable fd folder set the error code and are skipped. A process that vanishes may
  // throw; that pass then answers false and the loop below tries again.
  auto hashing = [&] {
    try {
      for (const auto& process : fs::directory_iterator("/proc")) {
        std::error_code ec;
        for (fs::directory_iterator fd(process.path() / "fd", ec), end; !ec && fd != end;
             fd.increment(ec)) {
          if (fs::read_symlink(fd->path(), ec) == target) return true;
        }
      }
    } catch (const fs::filesystem_error&) {
      // A process that ended while it was looked at.
    }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!hashing() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked once more because the loop also ends at the deadline. The file takes so long to read
  // that it is still open if the hashing had begun.
  ASSERT_TRUE(hashing());
  run->Signal(SIGINT);
  // Bounded only so that a hash that goes on fails the test instead of stalling the suite.
  ASSERT_EQ(run->Wait(60), 130) << run->Stderr();
  auto parsed = Json::parse(run->Stdout(), nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << run->Stdout();
  EXPECT_EQ(parsed.at("process").at("Canceled"), true);
  EXPECT_EQ(parsed.at("summary").at("interrupted"), true);
}

TEST_F(SyncCommandTest, InterruptCancelsTheRunWhichEndsCleanly) {
  // Each livery's texture trickles in at a byte a second, so the run is still syncing when
  // Ctrl-C comes, and only stopping the download in flight ends it soon.
  std::vector<api::Livery> liveries;
  std::string body(30, 'x');
  for (int64_t id : {21, 22, 23, 24}) {
    std::string path = fmt::format("/slow/{}/decals.png", id);
    demo::Reply reply;
    reply.content_type = "image/png";
    reply.body = body;
    reply.trickle_bytes = 1;
    reply.trickle_interval = std::chrono::seconds(1);
    server_.SetReply(path, reply);
    liveries.push_back(testing::MakeLivery(
        id, fmt::format("Slow_{}", id),
        {testing::MakeFile("decals.png", server_.Url(path), testing::Md5Hex(body))}));
  }
  Follow(liveries);
  auto run = Start({"--json"});
  // Ctrl-C while the textures are on their way, all four side by side.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto slow_requests = [&] {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.path.starts_with("/slow/") ? 1 : 0;
    return n;
  };
  while (slow_requests() < liveries.size() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(slow_requests(), 4u);
  run->Signal(SIGINT);
  ASSERT_EQ(run->Wait(), 130) << run->Stderr();

  auto parsed = Json::parse(run->Stdout(), nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << run->Stdout();
  EXPECT_EQ(parsed.at("process").at("Canceled"), true);
  EXPECT_EQ(parsed.at("process").at("Running"), false);
  EXPECT_EQ(parsed.at("summary").at("interrupted"), true);
  // The download in progress was stopped: every livery stays as evaluated, no file half done.
  std::map<std::string, int> statuses;
  for (const auto& item : parsed.at("items")) ++statuses[item.at("Status").get<std::string>()];
  EXPECT_EQ(statuses["New"], 4);
  EXPECT_EQ(slow_requests(), 4u);
  for (const auto& entry : fs::recursive_directory_iterator(LiveryFolder())) {
    EXPECT_NE(entry.path().filename(), "decals.png") << entry.path();
    EXPECT_FALSE(entry.path().string().ends_with(".zandrel-download")) << entry.path();
  }
}

// A run killed half-way through a new livery leaves a folder marked as ours: when the service
// then changes the file already on disk, the next run updates it instead of leaving it alone.
TEST_F(SyncCommandTest, AFolderOfAKilledRunStaysOurs) {
  server_.SetFile("/files/31/decals.png", "decals");
  // decals.png arrives at once while sponsors.json needs about thirty seconds, which leaves a wide
  // gap in which to kill the run between the two.
  demo::Reply trickle;
  trickle.body = std::string(30, 's');
  trickle.trickle_bytes = 1;
  trickle.trickle_interval = std::chrono::seconds(1);
  server_.SetReply("/files/31/sponsors.json", trickle);
  api::Livery livery = testing::MakeLivery(
      31, "Killed",
      {testing::MakeFile("decals.png", server_.Url("/files/31/decals.png"),
                         testing::Md5Hex("decals")),
       testing::MakeFile("sponsors.json", server_.Url("/files/31/sponsors.json"),
                         testing::Md5Hex(trickle.body))});
  Follow({livery});
  auto run = Start({});
  fs::path folder = LiveryFolder() / "Killed";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both conditions are needed: the first file must be complete and the second one asked for, so
  // that the kill falls in the middle of the livery.
  while (
      (!fs::exists(folder / "decals.png") || server_.Requests("/files/31/sponsors.json").empty()) &&
      std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fs::exists(folder / "decals.png"));
  // SIGKILL cannot be caught, so the run gets no chance to tidy up or to write anything more.
  run->Signal(SIGKILL);
  run->Wait();
  EXPECT_FALSE(fs::exists(folder / "sponsors.json"));
  // The marker must already be there although the livery is unfinished; a marker written only at
  // the end would be missing now, and the next run would take the folder for the user's.
  EXPECT_TRUE(fs::exists(folder / "zandrel.txt"));

  server_.SetFile("/files/31/decals.png", "repainted");
  server_.SetFile("/files/31/sponsors.json", trickle.body);
  server_.ClearReply("/files/31/sponsors.json");
  // The record has to carry the checksum of the new bytes. The entry of sponsors.json can stay,
  // since its URL and content are unchanged and it is merely served at full speed now.
  livery.Files[0] = testing::MakeFile("decals.png", server_.Url("/files/31/decals.png"),
                                      testing::Md5Hex("repainted"));
  Follow({livery});
  auto again = Start({});
  ASSERT_EQ(again->Wait(), 0) << again->Stdout() << again->Stderr();
  // Updated and not Created, because the marked folder was already there; the run replaces one
  // file and adds the missing one.
  EXPECT_NE(again->Stdout().find("Liveries: 1 (1 Updated)"), std::string::npos) << again->Stdout();
  EXPECT_EQ(testing::ReadFile(folder / "decals.png"), "repainted");
  EXPECT_EQ(testing::ReadFile(folder / "sponsors.json"), trickle.body);
}

}  // namespace
}  // namespace zandrel
