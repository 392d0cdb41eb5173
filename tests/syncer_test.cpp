#include "sync/syncer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "demo/livery_server.h"
#include "files/downloader.h"
#include "platform/paths.h"
#include "platform/trash.h"
#include "support/fixtures.h"
#include "support/raw_http_server.h"
#include "support/sync_fixtures.h"
#include "sync/evaluator.h"
#include "sync/file_operations.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::MakeFile;
using testing::MakeLivery;
using testing::Md5Hex;
using testing::ReadFile;
using testing::RecordingFrontend;
using testing::TempDir;
using testing::WriteFile;

class SyncerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start().has_value());
    settings_.ACCDocumentsFolder = (root_ / "docs").string();
    settings_.DDSOnly = false;
    log_.SetContext(frontend_.ctx());
  }

  fs::path Liveries() const { return root_ / "docs/Customs/Liveries"; }

  // A file the service offers with this content.
  api::File Served(const std::string& id, const std::string& content) {
    server_.SetFile("/files/" + id, content);
    return MakeFile(id, server_.Url("/files/" + id), Md5Hex(content));
  }

  static SharedItem Shared(LiverySyncItem item) {
    return std::make_shared<const LiverySyncItem>(std::move(item));
  }

  // Evaluates the liveries, then syncs them, as one run does.
  std::vector<LiverySyncItem> EvaluateAndSync(std::vector<api::Livery> liveries,
                                              bool* synced = nullptr, TakeOver take_over = {}) {
    SharedItems items;
    std::vector<int64_t> ids;
    for (auto& livery : liveries) {
      ids.push_back(livery.Id);
      items.push_back(Shared({.Id = livery.Id, .Livery = std::move(livery)}));
    }
    Evaluator(settings_, pm_, im_, nullptr, take_over).ProcessItems(items);
    frontend_.Clear();
    bool ok = NewSyncer(settings_, log_, pm_, im_, take_over).ProcessItems(std::move(items));
    if (synced != nullptr) *synced = ok;
    std::vector<LiverySyncItem> stored;
    for (int64_t id : ids) stored.push_back(im_.GetItemForLivery(id).first);
    return stored;
  }

  TempDir root_;
  demo::LiveryServer server_;
  settings::Values settings_;
  RecordingFrontend frontend_;
  log::Logger log_;
  ProcessManager pm_{frontend_.ctx()};
  ItemManager im_{frontend_.ctx()};
};

TEST_F(SyncerTest, NewLiveryIsCreatedWithItsMarkerFile) {
  api::Livery livery = MakeLivery(
      1, "my livery", {Served("decals.png", "png bytes"), Served("sponsors.png", "sponsor bytes")});
  livery.Readme = "Painted by me.\nEnjoy!";
  auto items = EvaluateAndSync({livery});
  EXPECT_EQ(items[0].Status, "Created");
  EXPECT_EQ(items[0].StatusMessage, "Created livery files");
  for (const auto& file : items[0].LiveryFiles) {
    EXPECT_EQ(file.Status, "created");
    EXPECT_EQ(file.StatusMessage, "Downloaded file");
  }
  EXPECT_EQ(ReadFile(Liveries() / "my livery/decals.png"), "png bytes");
  EXPECT_EQ(ReadFile(Liveries() / "my livery/zandrel.txt"),
            "Painted by me.\nEnjoy!\r\n\r\nDownloaded via Zandrel Desktop Client");

  std::vector<std::string> messages;
  for (const auto& p : testing::ProcessPuts(frontend_)) messages.push_back(p.Message);
  EXPECT_EQ(messages, (std::vector<std::string>{"Syncing liveries…", "Syncing my livery…",
                                                "Processed my livery.", "Sync complete."}));
  EXPECT_EQ(pm_.GetCurrentProcess().Problems, 0);
  EXPECT_EQ(frontend_.Events("liverySyncItem:put").size(), 1u);
  EXPECT_NE(frontend_.LogText().find("Processing my livery"), std::string::npos);

  // A second run finds everything unchanged and rewrites nothing.
  items = EvaluateAndSync({livery});
  EXPECT_EQ(items[0].Status, "Unchanged");
  EXPECT_NE(frontend_.LogText().find("No items to sync."), std::string::npos);
  auto last = pm_.GetCurrentProcess();
  EXPECT_EQ(last.Message, "All items already up to date.");
  EXPECT_EQ(last.Total, 1);  // the evaluation's record, finished with the message
  EXPECT_TRUE(last.Succeeded);
}

TEST_F(SyncerTest, UpdatesAndRemovals) {
  settings_.UseTrash = false;
  WriteFile(Liveries() / "liv/decals.png", "old");
  WriteFile(Liveries() / "liv/withdrawn.png", "bye");
  WriteFile(Liveries() / "liv/zandrel.txt",
            "a much longer readme than the new one\r\n\r\nDownloaded via Zandrel Desktop Client");
  WriteFile(Liveries() / "liv/same.dds", "same");
  api::Livery livery = MakeLivery(1, "liv",
                                  {Served("decals.png", "new"), MakeFile("withdrawn.png"),
                                   Served("same.dds", "same"), MakeFile("never.png")},
                                  {Served("car.json", "{}")});
  auto items = EvaluateAndSync({livery});
  EXPECT_EQ(items[0].Status, "Updated");
  EXPECT_EQ(items[0].StatusMessage, "Updated livery files");
  std::vector<std::string> statuses;
  for (const auto& file : items[0].LiveryFiles) statuses.push_back(file.Status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"updated", "removed", "unchanged", "empty"}));
  EXPECT_EQ(items[0].LiveryFiles[1].StatusMessage, "Removed file");
  EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "new");
  EXPECT_FALSE(fs::exists(Liveries() / "liv/withdrawn.png"));
  EXPECT_EQ(ReadFile(Liveries() / "liv/zandrel.txt"),
            "\r\n\r\nDownloaded via Zandrel Desktop Client");
  // Car files are never written by a run.
  EXPECT_EQ(items[0].CarFiles[0].Status, "new");
  EXPECT_FALSE(fs::exists(root_ / "docs/Customs/Cars"));
}

#ifndef _WIN32
// Every file a sync removes or replaces can be brought back from the desktop's trash the way
// a file manager does it: move the stored file to the path its record names.
TEST_F(SyncerTest, WhatASyncRemovesOrReplacesCanBeRestoredFromTheTrash) {
  testing::ScopedEnv data("XDG_DATA_HOME", (root_ / "data").string());
  fs::path trash = root_ / "data" / "Trash";
  WriteFile(Liveries() / "liv/zandrel.txt", "\r\n\r\nDownloaded via Zandrel Desktop Client");
  WriteFile(Liveries() / "liv/decals.png", "my paint");
  WriteFile(Liveries() / "liv/withdrawn.png", "bye");
  settings_.UseTrash = true;
  auto items = EvaluateAndSync(
      {MakeLivery(1, "liv", {Served("decals.png", "new paint"), MakeFile("withdrawn.png")})});
  ASSERT_EQ(items[0].Status, "Updated");
  EXPECT_EQ(items[0].LiveryFiles[0].StatusMessage, "Downloaded file");
  EXPECT_EQ(items[0].LiveryFiles[1].Status, "removed");
  EXPECT_EQ(items[0].LiveryFiles[1].StatusMessage, std::string(platform::kMovedToTrash));
  EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "new paint");
  EXPECT_FALSE(fs::exists(Liveries() / "liv/withdrawn.png"));

  fs::remove(Liveries() / "liv/decals.png");
  for (const char* name : {"decals.png", "withdrawn.png"}) {
    fs::path info = trash / "info" / (std::string(name) + ".trashinfo");
    auto original = platform::TrashInfoPath(ReadFile(info));
    ASSERT_TRUE(original) << name;
    fs::rename(trash / "files" / name, *original);
    fs::remove(info);
  }
  EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "my paint");
  EXPECT_EQ(ReadFile(Liveries() / "liv/withdrawn.png"), "bye");
}

// With the trash switched on but unable to take a file, the sync keeps what it would replace
// or remove (the download is discarded) and the livery fails saying why; switched off, the
// same sync replaces and removes.
TEST_F(SyncerTest, WhatTheTrashCannotTakeIsKept) {
  testing::ScopedEnv data("XDG_DATA_HOME", (root_ / "data").string());
  fs::path trash = root_ / "data" / "Trash";
  WriteFile(trash, "a file where the trash should be");
  WriteFile(Liveries() / "liv/zandrel.txt", "\r\n\r\nDownloaded via Zandrel Desktop Client");
  WriteFile(Liveries() / "liv/decals.png", "my paint");
  WriteFile(Liveries() / "liv/withdrawn.png", "bye");
  api::Livery livery =
      MakeLivery(1, "liv", {Served("decals.png", "new paint"), MakeFile("withdrawn.png")});
  settings_.UseTrash = true;
  auto items = EvaluateAndSync({livery});
  EXPECT_EQ(items[0].Status, "Failed");
  std::string why = ": the trash could not take it (" + trash.string() +
                    " is not a folder); it was kept. Switch off \"Move to trash\" in Settings "
                    "to let Zandrel ";
  EXPECT_EQ(items[0].LiveryFiles[0].Status, "failed");
  EXPECT_EQ(items[0].LiveryFiles[0].StatusMessage,
            "Could not update " + (Liveries() / "liv/decals.png").string() + why + "replace it.");
  EXPECT_EQ(items[0].LiveryFiles[1].Status, "failed");
  EXPECT_EQ(
      items[0].LiveryFiles[1].StatusMessage,
      "Could not remove file " + (Liveries() / "liv/withdrawn.png").string() + why + "delete it.");
  EXPECT_EQ(testing::EntryNames(Liveries() / "liv"),
            (std::vector<std::string>{"decals.png", "withdrawn.png", "zandrel.txt"}));
  EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "my paint");
  EXPECT_EQ(ReadFile(Liveries() / "liv/withdrawn.png"), "bye");

  settings_.UseTrash = false;
  items = EvaluateAndSync({livery});
  EXPECT_EQ(items[0].Status, "Updated");
  EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "new paint");
  EXPECT_FALSE(fs::exists(Liveries() / "liv/withdrawn.png"));
}

// A take-over sets the folder's differing files aside into the trash. Where the trash cannot
// take them, the folder is not taken over: it stays a conflict, nothing in it changes, and
// the message says why. Once the trash works, the same take-over goes through.
TEST_F(SyncerTest, ATakeOverWithoutAUsableTrashLeavesTheFolderAsItWas) {
  testing::ScopedEnv data("XDG_DATA_HOME", (root_ / "data").string());
  fs::path trash = root_ / "data" / "Trash";
  fs::create_directories(trash);
  WriteFile(trash / "info", "a file where the trash keeps its records");
  WriteFile(Liveries() / "mine/decals.png", "hand-made paint");
  WriteFile(Liveries() / "mine/withdrawn.png", "bye");
  api::Livery livery =
      MakeLivery(1, "mine", {Served("decals.png", "new paint"), MakeFile("withdrawn.png")});
  settings_.UseTrash = false;  // a take-over uses the trash all the same
  TakeOver take_over{.Ids = {1}};

  auto items = EvaluateAndSync({livery}, nullptr, take_over);
  EXPECT_EQ(items[0].Status, "Conflict");
  EXPECT_EQ(items[0].StatusMessage,
            "The folder " + platform::NativePath((Liveries() / "mine").string()) +
                " was not made by Zandrel and was not taken over: the trash cannot take its "
                "differing files (" +
                (trash / "info").string() + " is not a folder)");
  EXPECT_EQ(testing::EntryNames(Liveries() / "mine"),
            (std::vector<std::string>{"decals.png", "withdrawn.png"}));
  EXPECT_EQ(ReadFile(Liveries() / "mine/decals.png"), "hand-made paint");

  fs::remove(trash / "info");
  items = EvaluateAndSync({livery}, nullptr, take_over);
  EXPECT_EQ(items[0].Status, "Updated");
  EXPECT_EQ(ReadFile(Liveries() / "mine/decals.png"), "new paint");
  EXPECT_TRUE(fs::exists(Liveries() / "mine/zandrel.txt"));
  EXPECT_EQ(ReadFile(trash / "files" / "decals.png"), "hand-made paint");
  EXPECT_EQ(ReadFile(trash / "files" / "withdrawn.png"), "bye");
}
#endif

// A marker of ours with an older readme is rewritten. A "zandrel.txt" that is no marker of ours
// makes the folder one that this program did not make: adopted (the marker written, a link
// replaced, never written through) while its files are the listed ones, left alone once a file
// differs.
TEST_F(SyncerTest, DamagedMarkerIsRepairedAndALinkIsNeverWrittenThrough) {
  if (!testing::CanMakeSymlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  const std::string marker = "Readme\r\n\r\nDownloaded via Zandrel Desktop Client";
  fs::path outside = root_ / "outside.txt";
  struct Case {
    std::string name;
    bool change_decals;  // also a changed file
    std::function<void(const fs::path&)> damage;
    const char* evaluated;
  };
  auto link = [&](const fs::path& path) {
    fs::remove(path);
    fs::create_symlink(outside, path);
  };
  auto cut = [&](const fs::path& p) { WriteFile(p, marker.substr(0, 9)); };
  const Case cases[] = {
      {"intact", false, [](const fs::path&) {}, "Unchanged"},
      {"older readme", false,
       [](const fs::path& p) { WriteFile(p, "Old\r\n\r\nDownloaded via Zandrel Desktop Client"); },
       "UpdatePending"},
      {"older readme, with a changed file", true,
       [](const fs::path& p) { WriteFile(p, "Old\r\n\r\nDownloaded via Zandrel Desktop Client"); },
       "UpdatePending"},
      {"emptied", false, [](const fs::path& p) { WriteFile(p, ""); }, "UpdatePending"},
      {"cut", false, cut, "UpdatePending"},
      {"cut, with a changed file", true, cut, "Conflict"},
      {"same size, other text", false,
       [&](const fs::path& p) { WriteFile(p, std::string(marker.size(), 'x')); }, "UpdatePending"},
      {"link to a file outside", false, link, "UpdatePending"},
      {"link, with a changed file", true, link, "Conflict"},
      // A folder whose files are all as listed is adopted: the marker is written.
      {"missing", false, [](const fs::path& p) { fs::remove(p); }, "UpdatePending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Liveries());
    WriteFile(outside, "not the livery's");
    api::Livery livery = MakeLivery(1, "liv", {Served("decals.png", "png")});
    livery.Readme = "Readme";
    ASSERT_EQ(EvaluateAndSync({livery})[0].Status, "Created");
    fs::path path = Liveries() / "liv/zandrel.txt";
    ASSERT_EQ(ReadFile(path), marker);
    c.damage(path);
    if (c.change_decals) WriteFile(Liveries() / "liv/decals.png", "edited");

    SharedItems items = {Shared(im_.GetItemForLivery(1).first)};
    Evaluator(settings_, pm_, im_).ProcessItems(items);
    EXPECT_EQ(items[0]->Status, c.evaluated);
    if (items[0]->Status == "UpdatePending") {
      EXPECT_EQ(items[0]->StatusMessage, "Changes detected");
    }
    auto synced = EvaluateAndSync({livery});
    EXPECT_EQ(ReadFile(outside), "not the livery's");
    if (c.evaluated == std::string("Conflict")) {
      EXPECT_EQ(synced[0].Status, "Conflict");
      EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "edited");
      continue;
    }
    EXPECT_EQ(synced[0].Status, c.evaluated == std::string("Unchanged") ? "Unchanged" : "Updated");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(ReadFile(path), marker);
  }
}

TEST_F(SyncerTest, LeftoverDownloadsAreRemovedWhenTheLiveryIsSynced) {
  if (!testing::CanMakeSymlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  fs::path folder = Liveries() / "liv";
  WriteFile(root_ / "outside.png.0123abcd.zandrel-download", "not ours to remove");
  const std::vector<std::string> leftovers = {"decals.png.0123abcd.zandrel-download",
                                              "sponsors.json.ffffffff.zandrel-download",
                                              "old name.dds.00000000.zandrel-download"};
  const std::vector<std::string> kept = {
      "decals.png.0123ABCD.zandrel-download",  // not the downloader's spelling
      "decals.png.0123abc.zandrel-download",   // seven digits
      "decals.png0123abcd.zandrel-download",   // no dot before the digits
      ".0123abcd.zandrel-download",            // no file name before them
      "notes.zandrel-download",
      "decals.png.0123abcd.zandrel-download.bak",
      "mine.zandrel-download.txt",
  };
  for (const auto& name : leftovers) WriteFile(folder / name, "partial");
  for (const auto& name : kept) WriteFile(folder / name, "keep");
  fs::create_directories(folder / "dir.0123abcd.zandrel-download");
  fs::create_symlink(root_ / "outside.png.0123abcd.zandrel-download",
                     folder / "link.0123abcd.zandrel-download");
  api::Livery livery = MakeLivery(1, "liv", {Served("decals.png", "png")});

  // Evaluating alone changes nothing on disk.
  SharedItems items = {Shared({.Id = 1, .Livery = livery})};
  Evaluator(settings_, pm_, im_).ProcessItems(items);
  for (const auto& name : leftovers) EXPECT_TRUE(fs::exists(folder / name)) << name;

  auto synced = EvaluateAndSync({livery});
  EXPECT_EQ(synced[0].Status, "Created");
  std::vector<std::string> want = kept;
  want.insert(want.end(), {"decals.png", "dir.0123abcd.zandrel-download",
                           "link.0123abcd.zandrel-download", "zandrel.txt"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testing::EntryNames(folder), want);
  EXPECT_EQ(ReadFile(root_ / "outside.png.0123abcd.zandrel-download"), "not ours to remove");
  EXPECT_NE(frontend_.LogText().find("Removed 3 leftover downloads from " + folder.string()),
            std::string::npos)
      << frontend_.LogText();
}

// A livery folder that is a link leads out of the livery folder: the run writes nothing there,
// not even when told to take every folder over, and not when the link came after the
// evaluation.
TEST_F(SyncerTest, ALinkedLiveryFolderIsNeverWrittenInto) {
  if (!testing::CanMakeSymlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  fs::path elsewhere = root_ / "elsewhere";
  WriteFile(elsewhere / "decals.png.0123abcd.zandrel-download", "partial");
  WriteFile(elsewhere / "decals.png", "someone else's");
  fs::create_directories(Liveries());
  fs::create_directory_symlink(elsewhere, Liveries() / "liv");
  auto before = testing::EntryNames(elsewhere);
  api::Livery livery = MakeLivery(1, "liv", {Served("decals.png", "png"), Served("more.png", "m")});
  auto synced = EvaluateAndSync({livery}, nullptr, TakeOver{.All = true});
  EXPECT_EQ(synced[0].Status, "Conflict");
  EXPECT_EQ(testing::EntryNames(elsewhere), before);
  EXPECT_EQ(ReadFile(elsewhere / "decals.png"), "someone else's");

  // Evaluated while the folder was still missing, a link by the time the run reaches it.
  LiverySyncItem item;
  item.Id = 2;
  item.Livery = MakeLivery(2, "late", {Served("decals.png", "png")});
  item.Status = "New";
  FileSyncItem file;
  file.Name = "decals.png";
  file.Status = "new";
  file.File = item.Livery.Files[0];
  file.LocalFilePath = (Liveries() / "late/decals.png").string();
  item.LiveryFiles = {file};
  fs::create_directory_symlink(elsewhere, Liveries() / "late");
  ASSERT_TRUE(NewSyncer(settings_, log_, pm_, im_).ProcessItems({Shared(item)}));
  auto stored = im_.GetItemForLivery(2).first;
  EXPECT_EQ(stored.Status, "Failed");
  EXPECT_EQ(stored.StatusMessage, "The folder " +
                                      platform::NativePath((Liveries() / "late").string()) +
                                      " is a link; Zandrel never syncs through a link");
  EXPECT_EQ(stored.LiveryFiles[0].Status, "new");
  EXPECT_EQ(testing::EntryNames(elsewhere), before);
}

// A withdrawn or replaced file that is a link goes as a link: what it points to stays where it
// is and never reaches the trash.
TEST_F(SyncerTest, LinksInAFolderOfOursAreRemovedAsLinks) {
  if (!testing::CanMakeSymlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  testing::ScopedEnv data("XDG_DATA_HOME", (root_ / "data").string());
  settings_.UseTrash = true;
  fs::path outside = root_ / "outside";
  WriteFile(outside / "paint.png", "someone else's paint");
  WriteFile(outside / "folder" / "inside.png", "someone else's folder");
  WriteFile(Liveries() / "liv/zandrel.txt", "\r\n\r\nDownloaded via Zandrel Desktop Client");
  fs::create_symlink(outside / "paint.png", Liveries() / "liv/decals.png");
  fs::create_symlink(outside / "paint.png", Liveries() / "liv/withdrawn.png");
  fs::create_directory_symlink(outside / "folder", Liveries() / "liv/withdrawn.dds");
  auto items = EvaluateAndSync({MakeLivery(
      1, "liv",
      {Served("decals.png", "new paint"), MakeFile("withdrawn.png"), MakeFile("withdrawn.dds")})});
  ASSERT_EQ(items[0].Status, "Updated");
  for (size_t i : {1, 2}) {
    EXPECT_EQ(items[0].LiveryFiles[i].Status, "removed") << i;
    EXPECT_EQ(items[0].LiveryFiles[i].StatusMessage, "Removed file") << i;
  }
  EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "new paint");
  EXPECT_FALSE(fs::is_symlink(Liveries() / "liv/decals.png"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Liveries() / "liv/withdrawn.png")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Liveries() / "liv/withdrawn.dds")));
  EXPECT_EQ(ReadFile(outside / "paint.png"), "someone else's paint");
  EXPECT_EQ(ReadFile(outside / "folder" / "inside.png"), "someone else's folder");
  EXPECT_FALSE(fs::exists(root_ / "data" / "Trash" / "files"));
}

// The marker goes in before any file: a folder that cannot be marked gets no files.
TEST_F(SyncerTest, AFolderThatCannotBeMarkedGetsNoFiles) {
  // Made by hand, with a folder where the marker would go.
  fs::create_directories(Liveries() / "liv/zandrel.txt");
  auto items = EvaluateAndSync({MakeLivery(1, "liv", {Served("decals.png", "png")})});
  std::string marker = platform::NativePath((Liveries() / "liv/zandrel.txt").string());
  EXPECT_EQ(items[0].Status, "Failed");
  EXPECT_EQ(items[0].StatusMessage, "Could not write the marker file " + marker);
  EXPECT_EQ(items[0].LiveryFiles[0].Status, "new");
  EXPECT_FALSE(fs::exists(Liveries() / "liv/decals.png"));
  EXPECT_NE(frontend_.LogText().find("Could not write the marker file " + marker + ": "),
            std::string::npos)
      << frontend_.LogText();
}

TEST_F(SyncerTest, FailuresMarkTheFileAndTheLivery) {
  api::Livery livery = MakeLivery(
      1, "liv", {MakeFile("missing.png", server_.Url("/nope")), Served("decals.png", "ok")});
  auto items = EvaluateAndSync({livery});
  EXPECT_EQ(items[0].Status, "Failed");
  EXPECT_EQ(items[0].StatusMessage, "Failed while syncing files");
  const auto& failed = items[0].LiveryFiles[0];
  std::string path = platform::NativePath((Liveries() / "liv/missing.png").string());
  EXPECT_EQ(failed.Status, "failed");
  // The server's refusal is said as such, not as a failure to create the file on the disk.
  EXPECT_EQ(failed.StatusMessage,
            "Could not download " + path + ": the server answered 404 Not Found");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(items[0].LiveryFiles[1].Status, "created");

  // Deleting a file that is already gone fails.
  FileSyncItem gone;
  gone.Name = "gone.png";
  gone.Status = "removal_pending";
  gone.LocalFilePath = (Liveries() / "liv/gone.png").string();
  FileSyncItem removed = RemoveFile(gone, {});
  EXPECT_EQ(removed.Status, "failed");
  EXPECT_TRUE(removed.StatusMessage.starts_with("Could not remove file " +
                                                platform::DisplayPath(gone.LocalFilePath) + ": "))
      << removed.StatusMessage;
}

// A run that could not bring every livery in step ends with the counts, not "Sync complete.",
// and counts the liveries the user should look at; a run with nothing to write likewise.
TEST_F(SyncerTest, ARunWithFailuresOrFoldersLeftAloneSaysSoWithCounts) {
  WriteFile(Liveries() / "theirs/decals.png", "hand-made paint");
  api::Livery good = MakeLivery(1, "good", {Served("good.png", "ok")});
  api::Livery bad = MakeLivery(2, "bad", {MakeFile("missing.png", server_.Url("/nope"))});
  api::Livery theirs = MakeLivery(3, "theirs", {Served("decals.png", "new paint")});
  struct Case {
    const char* name;
    std::vector<api::Livery> liveries;
    std::string message;
    int64_t problems;
  };
  const Case cases[] = {
      {"one of each", {good, bad, theirs}, "Sync finished: 1 updated, 1 failed, 1 left alone", 2},
      {"nothing to write but a folder left alone",
       {good, theirs},
       "Sync finished: 0 updated, 1 left alone",
       1},
      {"all in step", {good}, "All items already up to date.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EvaluateAndSync(c.liveries);
    auto last = pm_.GetCurrentProcess();
    EXPECT_EQ(last.Message, c.message);
    EXPECT_EQ(last.Problems, c.problems);
    EXPECT_TRUE(last.Succeeded);
    EXPECT_FALSE(last.Running);
  }
  EXPECT_EQ(ReadFile(Liveries() / "theirs/decals.png"), "hand-made paint");
}

// Service data that no sync can settle fails once and is left alone: the next run finds the
// same and does the same, instead of syncing one entry over another for ever.
TEST_F(SyncerTest, NamesThatAreOneEntryOnDiskAreNeitherSyncedNorRemoved) {
  settings_.UseTrash = false;
  WriteFile(Liveries() / "mine/own.dds", "the user's");
  WriteFile(Liveries() / "mine/zandrel.txt", "\r\n\r\nDownloaded via Zandrel Desktop Client");
  std::vector<api::Livery> liveries = {
      // One folder on a file system that ignores letter case.
      MakeLivery(1, "acc_same", {Served("decals.png", "one")}),
      MakeLivery(2, "ACC_SAME", {Served("decals.png", "two")}),
      // One file on such a file system.
      MakeLivery(3, "files", {Served("Decals.PNG", "upper"), Served("decals.png", "lower")}),
      // The marker file and a temporary download's name, which every sync rewrites or removes.
      MakeLivery(4, "marker", {Served("ZANDREL.TXT", "theirs")}),
      MakeLivery(5, "temp", {Served("a.png.0123abcd.zandrel-download", "x")}),
      // Withdrawn names that Windows takes for the livery folder itself.
      MakeLivery(6, "mine", {MakeFile("..."), MakeFile(".. "), MakeFile(". ")}),
  };
  for (int run = 0; run < 2; ++run) {
    auto items = EvaluateAndSync(liveries);
    for (const auto& item : items) {
      EXPECT_EQ(item.Status, "Failed") << item.Livery.FolderName << " run " << run;
    }
    EXPECT_EQ(items[0].StatusMessage,
              "The service also lists livery 2 with the folder \"ACC_SAME\", the same folder on "
              "disk; neither is synced");
    EXPECT_EQ(items[1].StatusMessage,
              "The service also lists livery 1 with the folder \"acc_same\", the same folder on "
              "disk; neither is synced");
    EXPECT_EQ(items[2].LiveryFiles[0].StatusMessage,
              "Refused file name \"Decals.PNG\": the same file on disk as \"decals.png\", which "
              "is listed as well");
    EXPECT_EQ(items[2].LiveryFiles[1].StatusMessage,
              "Refused file name \"decals.png\": the same file on disk as \"Decals.PNG\", which "
              "is listed as well");
    EXPECT_EQ(items[3].LiveryFiles[0].StatusMessage,
              "Refused file name \"ZANDREL.TXT\": the name of the marker file Zandrel keeps in "
              "each livery folder");
    EXPECT_EQ(items[4].LiveryFiles[0].StatusMessage,
              "Refused file name \"a.png.0123abcd.zandrel-download\": the name of a temporary "
              "download, which every sync removes");
    for (const auto& file : items[5].LiveryFiles) EXPECT_EQ(file.Status, "failed") << file.Name;
    // Nothing was made, and the user's files are where they were.
    EXPECT_EQ(testing::EntryNames(Liveries()), (std::vector<std::string>{"mine"}));
    EXPECT_EQ(testing::EntryNames(Liveries() / "mine"),
              (std::vector<std::string>{"own.dds", "zandrel.txt"}));
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// A removal takes a file, never a folder: not the livery folder that a name Windows shortens
// ("...") reaches, not a folder of the user's that has a withdrawn file's name.
TEST_F(SyncerTest, ARemovalNeverTakesAFolder) {
  WriteFile(Liveries() / "liv/own.dds", "the user's");
  WriteFile(Liveries() / "liv/withdrawn.png/inside.png", "the user's");
  for (const char* name : {"", "withdrawn.png"}) {
    FileSyncItem file;
    file.Name = "...";
    file.Status = "removal_pending";
    file.LocalFilePath = (Liveries() / "liv" / name).string();
    if (file.LocalFilePath.ends_with('/')) file.LocalFilePath.pop_back();
    FileSyncItem removed = RemoveFile(file, {.use_trash = false});
    EXPECT_EQ(removed.Status, "failed") << name;
    EXPECT_EQ(removed.StatusMessage, "Could not remove file " +
                                         platform::DisplayPath(file.LocalFilePath) +
                                         ": it is a folder, which is left alone");
  }
  EXPECT_EQ(ReadFile(Liveries() / "liv/own.dds"), "the user's");
  EXPECT_EQ(ReadFile(Liveries() / "liv/withdrawn.png/inside.png"), "the user's");
}

TEST_F(SyncerTest, AFolderThatCannotBeCreated) {
  WriteFile(Liveries(), "a file where the livery folder should be");
  auto items = EvaluateAndSync({MakeLivery(1, "liv", {Served("decals.png", "x")})});
  // The existence test already fails under a plain file, so this livery is not synced...
  EXPECT_EQ(items[0].Status, "Failed");

  // ...while a folder that fails only at creation is reported by the folder step, and no file
  // is written for it.
  fs::remove(Liveries());
  fs::create_directories(Liveries());
  LiverySyncItem item;
  item.Id = 2;
  item.Livery = MakeLivery(2, "blocked");
  WriteFile(Liveries() / "blocked", "plain file");
  item.Status = "New";
  FileSyncItem file;
  file.Name = "decals.png";
  file.Status = "new";
  file.File = Served("decals.png", "x");
  file.LocalFilePath = (Liveries() / "blocked/decals.png").string();
  item.LiveryFiles = {file};
  ASSERT_TRUE(NewSyncer(settings_, log_, pm_, im_).ProcessItems({Shared(item)}));
  auto stored = im_.GetItemForLivery(2).first;
  std::string folder = platform::DisplayPath((Liveries() / "blocked").string());
  EXPECT_EQ(stored.Status, "Failed");
  EXPECT_EQ(stored.StatusMessage, "Could not create folder " + folder);
  EXPECT_EQ(stored.LiveryFiles[0].Status, "new");
  EXPECT_NE(frontend_.LogText().find("Could not create folder " + folder), std::string::npos);
}

TEST_F(SyncerTest, HostileNamesWriteNothingOutsideTheGameFolders) {
  // Every file that exists before the run, outside the livery folder.
  WriteFile(root_ / "docs/Customs/secret.png", "keep");
  auto snapshot = [&] {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      if (entry.path().string().starts_with(Liveries().string() + "/")) continue;
      paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  fs::create_directories(Liveries());
  auto before = snapshot();
  auto items = EvaluateAndSync({
      MakeLivery(1, "..", {Served("decals.png", "x")}),
      MakeLivery(2, "../../escape", {Served("decals.png", "x")}),
      MakeLivery(3, (root_ / "abs").string(), {Served("decals.png", "x")}),
      MakeLivery(4, "fine", {Served("decals.png", "x"), Served("../secret.png", "overwritten")}),
  });
  for (const auto& item : items) EXPECT_EQ(item.Status, "Failed") << item.Livery.FolderName;
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(ReadFile(root_ / "docs/Customs/secret.png"), "keep");

  // Handed straight to the syncer, a hostile folder is refused by the folder and marker steps.
  LiverySyncItem item;
  item.Id = 5;
  item.Livery = MakeLivery(5, "../../escape");
  item.Status = "New";
  ASSERT_TRUE(NewSyncer(settings_, log_, pm_, im_).ProcessItems({Shared(item)}));
  EXPECT_EQ(snapshot(), before);
  EXPECT_NE(frontend_.LogText().find("Refused folder name \"../../escape\""), std::string::npos);
}

// A connection closed half-way through a body sent without a length looks complete to HTTP;
// only the listed checksum tells.
TEST_F(SyncerTest, HalfADownloadNeverReplacesTheFile) {
  std::string content(20'000, 'n');
  testing::RawHttpServer cut("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                             content.substr(0, 10'000));
  WriteFile(Liveries() / "one/zandrel.txt", "\r\n\r\nDownloaded via Zandrel Desktop Client");
  WriteFile(Liveries() / "one/decals.png", "old bytes");
  auto items = EvaluateAndSync(
      {MakeLivery(1, "one", {MakeFile("decals.png", cut.Url("/decals.png"), Md5Hex(content))})});
  EXPECT_EQ(items[0].Status, "Failed");
  ASSERT_EQ(items[0].LiveryFiles.size(), 1u);
  EXPECT_EQ(items[0].LiveryFiles[0].Status, "failed");
  EXPECT_NE(items[0].LiveryFiles[0].StatusMessage.find("MD5"), std::string::npos)
      << items[0].LiveryFiles[0].StatusMessage;
  EXPECT_EQ(ReadFile(Liveries() / "one/decals.png"), "old bytes");
  for (const auto& name : testing::EntryNames(Liveries() / "one")) {
    EXPECT_FALSE(name.ends_with(".zandrel-download")) << name;
  }
}

// A download that trickles must not hold a cancel back: the run stops while the file is still
// coming, and the livery is left as a cancelled run leaves every livery it did not finish.
TEST_F(SyncerTest, CancelStopsADownloadInFlight) {
  auto queue = std::make_shared<CancelQueue>();
  pm_.SetCancelChan(queue);
  demo::Reply trickle;
  trickle.body = std::string(60, 't');
  trickle.trickle_bytes = 1;
  trickle.trickle_interval = std::chrono::seconds(1);
  server_.SetReply("/files/slow.png", trickle);
  std::vector<api::Livery> liveries = {
      MakeLivery(1, "one",
                 {Served("a.png", "a"),
                  MakeFile("slow.png", server_.Url("/files/slow.png"), Md5Hex(trickle.body))}),
      MakeLivery(2, "two", {Served("b.png", "b")})};
  // The cancel is sent once the trickle has begun, the other file is in place and the next
  // livery, which the slow one does not hold up, is done; the safety limit only keeps a broken
  // build from hanging here.
  std::future<bool> sent = std::async(std::launch::async, [&] {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server_.Requests("/files/slow.png").empty() || !fs::exists(Liveries() / "one/a.png") ||
           im_.GetItemForLivery(2).first.Status != "Created") {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return testing::SendCancel(*queue).get();
  });
  bool synced = true;
  auto items = EvaluateAndSync(liveries, &synced);
  EXPECT_TRUE(sent.get());
  EXPECT_FALSE(synced);
  EXPECT_EQ(items[0].Status, "New");
  ASSERT_EQ(items[0].LiveryFiles.size(), 2u);
  EXPECT_EQ(items[0].LiveryFiles[1].Status, "new");
  EXPECT_EQ(items[1].Status, "Created");
  EXPECT_EQ(ReadFile(Liveries() / "two/b.png"), "b");
  EXPECT_TRUE(fs::exists(Liveries() / "two/zandrel.txt"));
  EXPECT_FALSE(fs::exists(Liveries() / "one/slow.png"));
  for (const auto& name : testing::EntryNames(Liveries() / "one")) {
    EXPECT_FALSE(name.ends_with(".zandrel-download")) << name;
  }
  EXPECT_TRUE(pm_.GetCurrentProcess().Canceled);

  // The folder the cancelled run began is ours: when the service changes the file it already
  // holds, the next run updates it instead of leaving it alone.
  EXPECT_EQ(ReadFile(Liveries() / "one/a.png"), "a");
  liveries[0].Files[0] = Served("a.png", "a, repainted");
  server_.SetFile("/files/slow.png", trickle.body);
  server_.ClearReply("/files/slow.png");
  pm_.SetCancelChan(std::make_shared<CancelQueue>());
  items = EvaluateAndSync(liveries, &synced);
  EXPECT_TRUE(synced);
  EXPECT_EQ(items[0].Status, "Updated");
  EXPECT_EQ(ReadFile(Liveries() / "one/a.png"), "a, repainted");
  EXPECT_EQ(ReadFile(Liveries() / "one/slow.png"), trickle.body);
}

TEST_F(SyncerTest, CancelBeforeStartAndBetweenItems) {
  auto queue = std::make_shared<CancelQueue>();
  pm_.SetCancelChan(queue);
  // More liveries than go at once, so that some are not reached when the cancel comes.
  std::vector<api::Livery> liveries;
  for (int64_t id = 1; id <= 64; ++id) {
    std::string name = "livery" + std::to_string(id);
    liveries.push_back(MakeLivery(id, name, {Served(name + ".png", name)}));
  }
  // Between items: the request arrives while the first item is stored.
  std::future<bool> sent;
  bool in_sync = false;
  std::mutex sink_mutex;
  frontend_.context().AddSink([&](std::string_view name, const Json& args) {
    std::lock_guard lock(sink_mutex);
    if (in_sync && name == "liverySyncItem:put" && !sent.valid()) {
      sent = testing::SendCancel(*queue);
    }
    if (name == "process:put" && args[0]["Message"] == "Syncing liveries…") in_sync = true;
  });
  bool synced = true;
  auto items = EvaluateAndSync(liveries, &synced);
  EXPECT_FALSE(synced);
  ASSERT_TRUE(sent.valid());
  EXPECT_TRUE(sent.get());
  // Every livery is either done whole (its file, its marker) or untouched with its status.
  size_t untouched = 0;
  for (const auto& item : items) {
    fs::path folder = Liveries() / item.Livery.FolderName;
    if (item.Status == "Created") {
      EXPECT_EQ(ReadFile(folder / (item.Livery.FolderName + ".png")), item.Livery.FolderName);
      EXPECT_TRUE(fs::exists(folder / "zandrel.txt"));
      continue;
    }
    EXPECT_EQ(item.Status, "New") << item.Livery.FolderName;
    if (!fs::exists(folder)) ++untouched;
  }
  EXPECT_GT(untouched, 0u);
  auto record = pm_.GetCurrentProcess();
  EXPECT_TRUE(record.Canceled);
  // The last word is of a livery that ended, or of one that the cancel stopped half-way, which
  // keeps its status.
  if (!record.Message.starts_with("Processed livery")) {
    const std::string syncing = "Syncing ";
    const std::string dots = "…";
    ASSERT_TRUE(record.Message.starts_with(syncing) && record.Message.ends_with(dots))
        << record.Message;
    std::string name =
        record.Message.substr(syncing.size(), record.Message.size() - syncing.size() - dots.size());
    auto stopped = std::find_if(items.begin(), items.end(), [&](const LiverySyncItem& item) {
      return item.Livery.FolderName == name;
    });
    ASSERT_NE(stopped, items.end()) << record.Message;
    EXPECT_EQ(stopped->Status, "New") << record.Message;
  }

  // Before the start: the stage does nothing, not even the "up to date" message.
  pm_.SetCancelChan(queue);
  pm_.StartProcess("SyncLiveries", "Evaluation complete.", 0);
  auto before = testing::SendCancel(*queue);
  EXPECT_FALSE(NewSyncer(settings_, log_, pm_, im_).ProcessItems({}));
  EXPECT_TRUE(before.get());
  EXPECT_EQ(pm_.GetCurrentProcess().Message, "Evaluation complete.");
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Leaves no room for another thread's stack: every std::thread started from here on fails with
// std::system_error, as when a system is out of threads. (The sanitizers' shadow memory does
// not get along with a cap on the address space.)
void LeaveNoRoomForThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  uint64_t kb = 0;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) kb = std::stoull(line.substr(7));
  }
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = (kb + 4096) * 1024;
  ::setrlimit(RLIMIT_AS, &limit);
}

// With no thread to be had, the run does every livery on the thread that called it instead of
// ending the program.
TEST_F(SyncerTest, ARunWithoutThreadsToSpareDoesEveryLiveryItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<api::Livery> liveries;
  for (int id = 1; id <= 4; ++id) {
    std::string n = std::to_string(id);
    liveries.push_back(MakeLivery(
        id, "livery " + n, {Served("a" + n + ".png", "a" + n), Served("b" + n + ".png", "b" + n)}));
  }
  EXPECT_EXIT(
      {
        // The service's threads start with its first answer.
        files::Downloader warm_up;
        if (!warm_up.Download((root_ / "first").string(), server_.Url("/files/a1.png"))) {
          testing::ExitRemovingTempDirs(3);
        }
        LeaveNoRoomForThreads();
        bool threads_fail = false;
        try {
          std::thread([] {}).join();
        } catch (const std::system_error&) {
          threads_fail = true;
        }
        bool synced = false;
        auto items = EvaluateAndSync(liveries, &synced);
        bool whole = threads_fail && synced;
        for (size_t i = 0; i < items.size(); ++i) {
          std::string n = std::to_string(i + 1);
          whole = whole && items[i].Status == "Created" &&
                  ReadFile(Liveries() / ("livery " + n) / ("b" + n + ".png")) == "b" + n;
        }
        testing::ExitRemovingTempDirs(whole ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace zandrel::sync
