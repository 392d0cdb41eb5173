/*
 * Drives whole runs of the sync service against a demo server and checks the files on disk, the
 * stored records, the process record and the log. A test sets what the server answers, starts a
 * run through the bindings or the service, waits for it to end and then reads the results. The run
 * goes on beside the test's own thread. Tests that need to act in the middle of it therefore delay
 * a server reply or react to a process event, so that the moment is known.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "files/checksum_cache.h"
#include "support/sync_service_fixture.h"
#include "sync/sync.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::MakeFile;
using testing::MakeLivery;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class SyncServiceTest : public ::testing::Test, public testing::SyncServiceFixture {
 protected:
  // One followed collection with the given liveries.
  void Follow(const std::vector<api::Livery>& liveries) {
    // Each call replaces what the server answered before, so calling Follow again with a shorter
    // list stands for a livery that is no longer followed.
    api::Collection collection;
    collection.Id = 1;
    collection.Title = "Mine";
    server.SetFollowedCollections(Json::array({collection}));
    server.SetCollectionLiveries(1, Json(liveries));
  }

  std::string StatusOf(int64_t id) { return bindings->GetSyncItem(id).Status; }
};

TEST_F(SyncServiceTest, FullRunsThroughTheBindings) {
  api::Livery livery = MakeLivery(1, "liv", {Served("decals.png", "v1"), Served("extra.png", "e")});
  api::Livery broken =
      MakeLivery(2, "broken", {MakeFile("gone.png", server.Url("/404")), Served("fine.png", "f")});
  Follow({livery, broken});
  RunToEnd();
  EXPECT_EQ(StatusOf(1), "Created");
  EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "v1");
  EXPECT_TRUE(fs::exists(Liveries() / "liv/zandrel.txt"));
  EXPECT_EQ(StatusOf(2), "Failed");
  // Files keep the order in which the livery lists them, so index 0 is gone.png.
  EXPECT_EQ(bindings->GetSyncItem(2).LiveryFiles[0].Status, "failed");
  // One failed file does not stop the others: the rest of the livery is still downloaded.
  EXPECT_EQ(ReadFile(Liveries() / "broken/fine.png"), "f");
  // The failed livery is counted, not hidden behind "Sync complete.".
  EXPECT_EQ(bindings->GetCurrentProcess().Message, "Sync finished: 1 updated, 1 failed");
  EXPECT_EQ(bindings->GetCurrentProcess().Problems, 1);
  EXPECT_NE(frontend.LogText().find("Start sync"), std::string::npos);

  // A second run finds the synced livery unchanged.
  Follow({livery});
  RunToEnd();
  EXPECT_EQ(StatusOf(1), "Unchanged");
  EXPECT_EQ(bindings->GetCurrentProcess().Message, "All items already up to date.");

  // A changed checksum upstream updates the file; a withdrawn file is removed.
  livery.Files = {Served("decals.png", "v2"), MakeFile("extra.png")};
  Follow({livery});
  RunToEnd();
  EXPECT_EQ(StatusOf(1), "Updated");
  EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "v2");
  EXPECT_FALSE(fs::exists(Liveries() / "liv/extra.png"));

  // The broken livery is no longer followed since the second run: it left the list.
  EXPECT_EQ(bindings->GetSyncItemsCount(), 1);
  EXPECT_EQ(Json(bindings->GetStatusMap()).dump(), R"({"Updated":1})");
  // An id the store does not know gives a record with Id 0 instead of an error.
  EXPECT_EQ(bindings->GetSyncItem(2).Id, 0);
  EXPECT_EQ(bindings->GetSyncItem(99).Id, 0);
  EXPECT_EQ(Json(bindings->ModelLiverySyncItem())["LiveryFiles"], nullptr);
  ItemFilter filter;
  filter.StatusDisabled["Updated"] = true;
  EXPECT_EQ(bindings->GetSyncItemsFiltered(filter).size(), 0u);
  // An entry set to false hides nothing, the same as having no entry.
  filter.StatusDisabled["Updated"] = false;
  EXPECT_EQ(bindings->GetSyncItemsFiltered(filter).size(), 1u);

  // The service refuses the key: the list stays as the last complete load left it, and says so.
  ListState listed = bindings->GetListState();
  EXPECT_GT(listed.ListedAt, 0);
  EXPECT_FALSE(listed.Stale);
  server.RequireApiKey("another key");
  RunToEnd();
  // ListedAt still holds the time of the last complete load; only Stale changes.
  EXPECT_EQ(bindings->GetListState(), (ListState{.ListedAt = listed.ListedAt, .Stale = true}));
  EXPECT_EQ(bindings->GetSyncItemsCount(), 1);
  EXPECT_EQ(StatusOf(1), "Updated");
}

// Each file a sync downloads was checked against its checksum while it streamed in: the cache
// keeps that checksum, so the next run reads none of the files again.
TEST_F(SyncServiceTest, DownloadedFilesAreInTheChecksumCache) {
  TempDir cache_dir;
  fs::path cache_file = cache_dir.path() / "checksums";
  sync->SetChecksumCacheFile(cache_file, std::chrono::nanoseconds(0));
  Follow({MakeLivery(1, "liv", {Served("decals.png", "d"), Served("sponsors.png", "s")})});
  RunToEnd();
  ASSERT_EQ(StatusOf(1), "Created");

  // A separate cache object that knows only what the run saved to the file, so a hit below proves
  // that the checksum was written out.
  files::ChecksumCache cache(cache_file, std::chrono::nanoseconds(0));
  ASSERT_TRUE(cache.Load());
  for (const auto& file : bindings->GetSyncItem(1).LiveryFiles) {
    EXPECT_EQ(cache.Md5(file.LocalFilePath), file.File->Checksums.Md5) << file.Name;
  }
  // One hit for each of the two files. A miss would mean that a file had to be read again for its
  // checksum.
  EXPECT_EQ(cache.hits(), 2u);
  EXPECT_EQ(cache.misses(), 0u);
}
TEST_F(SyncServiceTest, AppReadySyncsOnlyWhenAskedTo) {
  Follow({MakeLivery(1, "liv", {Served("decals.png", "v1")})});
  sync->OnAppReady();
  sync->WaitForRun();
  // The first start only compares: the livery is found to be New, and no folder is made for it.
  EXPECT_EQ(StatusOf(1), "New");
  EXPECT_FALSE(fs::exists(Liveries() / "liv"));
  EXPECT_EQ(bindings->GetCurrentProcess().Message, "Evaluation complete.");
  EXPECT_TRUE(bindings->GetCurrentProcess().CheckOnly);

  // The values are read, changed and stored as a whole, so the other settings stay as they were.
  settings::Values values = settings.Get();
  values.SyncOnStart = true;
  settings.Update(values);
  sync->OnAppReady();
  sync->WaitForRun();
  EXPECT_EQ(StatusOf(1), "Created");
  EXPECT_FALSE(bindings->GetCurrentProcess().CheckOnly);
}

TEST_F(SyncServiceTest, SyncAskedForDuringTheStartUpCheckSyncsThatRun) {
  api::Collection collection;
  collection.Id = 1;
  collection.Title = "Mine";
  Follow({MakeLivery(1, "liv", {Served("decals.png", "v1")})});
  // The collection list answers slowly, so the check is still loading when the user asks.
  server.SetReply("/api/livery-collections/followed",
                  demo::Reply{.body = Json::array({collection}).dump(),
                              .header_delay = std::chrono::milliseconds(800)});
  sync->OnAppReady();
  // The check's first record is out before the user asks.
  while (!sync->process_manager().GetCurrentProcess().Running) std::this_thread::yield();
  EXPECT_TRUE(sync->process_manager().GetCurrentProcess().CheckOnly);
  // Asked for during a check, the sync is accepted and turns the running check into a sync.
  EXPECT_TRUE(sync->StartSync(true));
  // Once the run syncs, a further ask is the usual "already running".
  EXPECT_FALSE(sync->StartSync(true));
  sync->WaitForRun();
  EXPECT_EQ(StatusOf(1), "Created");
  EXPECT_EQ(ReadFile(Liveries() / "liv/decals.png"), "v1");
  // A single request for the collections shows that the sync joined the run and did not start a
  // second one.
  EXPECT_EQ(server.Requests("/api/livery-collections/followed").size(), 1u);
  auto puts = testing::ProcessPuts(frontend);
  ASSERT_FALSE(puts.empty());
  EXPECT_TRUE(puts.front().CheckOnly);
  EXPECT_FALSE(puts.back().CheckOnly);
  for (const auto& p : puts) {
    // Records from before the ask may still say CheckOnly, but by the time files are written it
    // must be off.
    if (p.Message == "Syncing liveries…") EXPECT_FALSE(p.CheckOnly);
  }
}

TEST_F(SyncServiceTest, OneRunAtATime) {
  Follow({MakeLivery(1, "liv")});
  // The collection list answers slowly, so the first run is still loading.
  server.SetReply("/api/livery-collections/followed",
                  demo::Reply{.body = "[]", .header_delay = std::chrono::milliseconds(800)});
  bindings->StartSync();
  bindings->StartSync();
  sync->OnAppReady();
  sync->WaitForRun();
  std::string log = frontend.LogText();
  size_t already = 0;
  // Each search starts one character past the last match, so every occurrence is counted once.
  for (size_t at = log.find("Sync already running."); at != std::string::npos;
       at = log.find("Sync already running.", at + 1)) {
    ++already;
  }
  // Of the three starts the first one runs. The second and the one from OnAppReady are each turned
  // away with this message.
  EXPECT_EQ(already, 2u);
  EXPECT_EQ(server.Requests("/api/livery-collections/followed").size(), 1u);
}

TEST_F(SyncServiceTest, CancelWithoutARunReturnsAtOnce) {
  bindings->CancelSync();
  // With no run to stop, the process record stays at its default and nothing is announced.
  EXPECT_EQ(bindings->GetCurrentProcess(), CurrentProcess{});
  EXPECT_TRUE(frontend.Events().empty());
}

TEST_F(SyncServiceTest, CancelDuringTheCollectionScan) {
  Follow({MakeLivery(1, "liv", {Served("decals.png", "v1")})});
  std::future<void> cancelled;
  frontend.context().AddSink([&](std::string_view name, const Json& args) {
    // The check on cancelled lets only the first matching event send a cancel.
    if (name == "process:put" && args[0]["Message"] == "Reading followed collections…" &&
        !cancelled.valid()) {
      cancelled = CancelFromThePage();
    }
  });
  RunToEnd();
  cancelled.get();
  auto record = bindings->GetCurrentProcess();
  EXPECT_TRUE(record.Canceled);
  // The scan's record is spelled with a small s, while the evaluation's in the next test has a
  // capital one, so the name shows which stage was stopped.
  EXPECT_EQ(record.Name, "syncLiveries");
  EXPECT_EQ(bindings->GetSyncItemsCount(), 0);
}

TEST_F(SyncServiceTest, CancelDuringEvaluationStopsTheRun) {
  Follow(
      {MakeLivery(1, "one", {Served("a.png", "a")}), MakeLivery(2, "two", {Served("b.png", "b")})});
  std::future<void> cancelled;
  frontend.context().AddSink([&](std::string_view name, const Json& args) {
    if (name == "process:put" && args[0]["Message"] == "Evaluated one." && !cancelled.valid()) {
      cancelled = CancelFromThePage();
    }
  });
  RunToEnd();
  cancelled.get();
  auto record = bindings->GetCurrentProcess();
  EXPECT_TRUE(record.Canceled);
  EXPECT_EQ(record.Name, "SyncLiveries");
  EXPECT_EQ(record.Message, "Evaluated one.");
  EXPECT_EQ(StatusOf(1), "New");
  // Both liveries are in the store before the evaluation starts, so the one it never reached is
  // still there with its first status.
  EXPECT_EQ(StatusOf(2), "Unknown");
  EXPECT_FALSE(fs::exists(Liveries()));
  for (const auto& p : testing::ProcessPuts(frontend)) EXPECT_NE(p.Message, "Syncing liveries…");
}

TEST_F(SyncServiceTest, CarListIsFetchedUntilItHasCars) {
  server.SetReply("/api/cars", demo::Reply{.status = 500, .body = "{}"});
  // The length is given because the text contains zero bytes; without it the string would end at
  // the first one.
  WriteFile(Cars() / "car.json", std::string("{\0}\0", 4));
  auto garage = bindings->GetGarage();
  ASSERT_EQ(garage.size(), 1u);
  EXPECT_EQ(garage[0].Car.Title, "Unknown car 0");
  EXPECT_NE(frontend.LogText().find("Error retreiving car infos"), std::string::npos);

  server.ClearReply("/api/cars");
  api::Car car;
  car.GameId = 0;
  car.Title = "Known";
  server.SetCars(Json::array({car}));
  EXPECT_EQ(bindings->GetGarage()[0].Car.Title, "Known");
  bindings->GetGarage();
  // Three garage calls make two requests: the first one fails, the second gets the cars, and the
  // third uses the list already fetched.
  EXPECT_EQ(server.Requests("/api/cars").size(), 2u);
}

TEST_F(SyncServiceTest, CarFileOperationsLogTheirName) {
  WriteFile(Cars() / "loose.json", "x");
  bindings->RemoveCarFile("loose.json");
  EXPECT_FALSE(fs::exists(Cars() / "loose.json"));
  bindings->SyncCarFile("unknown.json");
  std::string log = frontend.LogText();
  // Removing a car file is logged with the same words as syncing one.
  EXPECT_NE(log.find("Sync car file loose.json"), std::string::npos);
  EXPECT_NE(log.find("Sync car file unknown.json"), std::string::npos);
  // The removal and the sync of an unknown name raise one garage event between them.
  EXPECT_EQ(frontend.Events("garage:update").size(), 1u);
}

}  // namespace
}  // namespace zandrel::sync
