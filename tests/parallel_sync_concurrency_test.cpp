// Many liveries synced at once through the sync service against a loopback service: some
// slow, one failing, and a cancel half-way. Run under ThreadSanitizer with the other
// concurrency tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/sync_fixtures.h"
#include "support/sync_service_fixture.h"
#include "sync/sync_processors.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::MakeLivery;

constexpr int kLiveries = 40;
constexpr int kFilesPerLivery = 3;
// The livery whose second file arrives with another checksum than the listed one.
constexpr int kFailing = 13;

class ParallelSyncTest : public ::testing::Test, public testing::SyncServiceFixture {
 protected:
  static std::string FolderOf(int id) { return "liv" + std::to_string(id); }
  static std::string FileName(int id, int file) {
    return "f" + std::to_string(id) + "_" + std::to_string(file) + ".png";
  }
  static std::string Content(int id, int file) {
    return std::string(4096 + 97 * id + file, static_cast<char>('a' + (id + file) % 26));
  }

  // Follows kLiveries liveries. Liveries with an id in `slow` trickle each file over about
  // `slow_time`; the others come at once.
  void Follow(const std::set<int>& slow, std::chrono::milliseconds slow_time) {
    api::Collection collection;
    collection.Id = 1;
    server.SetFollowedCollections(Json::array({collection}));
    std::vector<api::Livery> liveries;
    for (int id = 1; id <= kLiveries; ++id) {
      std::vector<api::File> files;
      for (int f = 0; f < kFilesPerLivery; ++f) {
        std::string name = FileName(id, f);
        server.SetFile("/files/" + name, Content(id, f));
        std::string md5 = testing::Md5Hex(id == kFailing && f == 1 ? "other" : Content(id, f));
        api::File file = testing::MakeFile(name, server.Url("/files/" + name), md5);
        if (slow.contains(id)) {
          constexpr size_t kPieces = 8;
          demo::Reply reply;
          reply.content_type = "application/octet-stream";
          reply.body = Content(id, f);
          reply.trickle_bytes = reply.body.size() / kPieces + 1;
          reply.trickle_interval = slow_time / kPieces;
          server.SetReply("/files/" + name, reply);
        }
        files.push_back(file);
      }
      api::Livery livery = MakeLivery(id, FolderOf(id), files);
      liveries.push_back(livery);
      liveries_[id] = livery;
    }
    server.SetCollectionLiveries(1, Json(liveries));
  }

  // Temporary files of downloads anywhere in the livery folder.
  std::vector<std::string> LeftoverDownloads() const {
    std::vector<std::string> found;
    if (!fs::exists(Liveries())) return found;
    for (const auto& entry : fs::recursive_directory_iterator(Liveries())) {
      if (entry.path().filename().string().ends_with(".zandrel-download")) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // A livery synced whole: every file with its content and the marker with the readme.
  void ExpectWhole(int id) {
    fs::path folder = Liveries() / FolderOf(id);
    for (int f = 0; f < kFilesPerLivery; ++f) {
      if (id == kFailing && f == 1) continue;
      ASSERT_TRUE(fs::exists(folder / FileName(id, f))) << FolderOf(id) << " " << f;
      EXPECT_EQ(testing::ReadFile(folder / FileName(id, f)), Content(id, f)) << FolderOf(id);
    }
    ASSERT_TRUE(fs::exists(folder / kMarkerFileName)) << FolderOf(id);
    EXPECT_EQ(testing::ReadFile(folder / kMarkerFileName), MarkerContent(liveries_[id]));
  }

  // A livery the run did not finish keeps its status; each of its files is there whole, as
  // its record says, or not there at all, never in part.
  void ExpectWholeFilesOnly(const LiverySyncItem& item) {
    int id = static_cast<int>(item.Id);
    ASSERT_EQ(item.LiveryFiles.size(), static_cast<size_t>(kFilesPerLivery));
    for (int f = 0; f < kFilesPerLivery; ++f) {
      fs::path path = Liveries() / FolderOf(id) / FileName(id, f);
      const std::string& status = item.LiveryFiles[f].Status;
      if (status == file_status::kCreated) {
        EXPECT_EQ(testing::ReadFile(path), Content(id, f)) << FolderOf(id) << " " << f;
      } else {
        // Not reached, or (the failing livery's) refused for its checksum.
        EXPECT_TRUE(status == file_status::kNew || status == file_status::kFailed)
            << FolderOf(id) << " " << f << ": " << status;
        EXPECT_FALSE(fs::exists(path)) << FolderOf(id) << " " << f;
      }
    }
  }

  std::map<int64_t, LiverySyncItem> Stored() {
    std::map<int64_t, LiverySyncItem> stored;
    for (auto& item : bindings->GetSyncItemsFiltered(ItemFilter{})) stored[item.Id] = item;
    return stored;
  }

  // The last "liverySyncItem:put" of every livery tells the status the store holds, and the
  // progress of the writing stage only goes forward and never past its total.
  void ExpectEventsConsistent() {
    std::map<int64_t, std::string> last_put;
    for (const auto& event : frontend.Events("liverySyncItem:put")) {
      last_put[event.args[0]["Id"].get<int64_t>()] = event.args[0]["Status"].get<std::string>();
    }
    for (const auto& [id, item] : Stored()) {
      EXPECT_EQ(last_put[id], item.Status) << item.Livery.FolderName;
    }
    int64_t current = 0;
    for (const auto& record : testing::ProcessPuts(frontend)) {
      // The checking and the writing stage count from 0 each.
      if (record.Name != "SyncLiveries" || record.Message == "Checking liveries…" ||
          record.Message == "Syncing liveries…") {
        current = 0;
        continue;
      }
      EXPECT_GE(record.Current, current);
      EXPECT_LE(record.Current, record.Total);
      current = record.Current;
    }
  }

  std::map<int, api::Livery> liveries_;
};

TEST_F(ParallelSyncTest, EveryLiveryEndsWholeWithSlowAndFailingOnes) {
  Follow({2, 7, 21, 33, 40}, std::chrono::milliseconds(400));
  RunToEnd();

  std::map<int64_t, LiverySyncItem> stored = Stored();
  ASSERT_EQ(stored.size(), static_cast<size_t>(kLiveries));
  for (int id = 1; id <= kLiveries; ++id) {
    const LiverySyncItem& item = stored[id];
    EXPECT_EQ(item.Status, id == kFailing ? livery_status::kFailed : livery_status::kCreated)
        << FolderOf(id) << ": " << item.StatusMessage;
    ExpectWhole(id);
  }
  EXPECT_FALSE(fs::exists(Liveries() / FolderOf(kFailing) / FileName(kFailing, 1)));
  EXPECT_TRUE(LeftoverDownloads().empty());

  CurrentProcess process = bindings->GetCurrentProcess();
  EXPECT_FALSE(process.Running);
  EXPECT_TRUE(process.Succeeded);
  EXPECT_EQ(process.Message, "Sync finished: 39 updated, 1 failed");
  EXPECT_EQ(process.Problems, 1);
  EXPECT_EQ(process.Current, kLiveries);
  EXPECT_EQ(process.Total, kLiveries);
  ExpectEventsConsistent();
}

TEST_F(ParallelSyncTest, ACancelHalfWayLeavesEachLiveryWholeOrUntouched) {
  // The quick liveries come first; the slow ones are still coming when the cancel arrives.
  std::set<int> slow;
  for (int id = 20; id <= kLiveries; ++id) slow.insert(id);
  Follow(slow, std::chrono::milliseconds(3000));
  bindings->StartSync();
  while (bindings->GetStatusMap()[livery_status::kCreated] < 10) {
    ASSERT_TRUE(sync->IsRunning()) << "the run ended before the cancel";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  CancelFromThePage().wait();
  sync->WaitForRun();

  CurrentProcess process = bindings->GetCurrentProcess();
  EXPECT_FALSE(process.Running);
  EXPECT_TRUE(process.Canceled);
  std::map<int64_t, LiverySyncItem> stored = Stored();
  ASSERT_EQ(stored.size(), static_cast<size_t>(kLiveries));
  int64_t done = 0;
  int64_t untouched = 0;
  for (int id = 1; id <= kLiveries; ++id) {
    const LiverySyncItem& item = stored[id];
    if (item.Status == livery_status::kCreated || item.Status == livery_status::kFailed) {
      EXPECT_EQ(item.Status == livery_status::kFailed, id == kFailing) << FolderOf(id);
      ExpectWhole(id);
      ++done;
    } else {
      EXPECT_EQ(item.Status, livery_status::kNew) << FolderOf(id);
      ExpectWholeFilesOnly(item);
      ++untouched;
    }
  }
  EXPECT_GE(done, 10);
  EXPECT_GT(untouched, 0);
  EXPECT_EQ(process.Current, done);
  EXPECT_TRUE(LeftoverDownloads().empty());
  ExpectEventsConsistent();

  // The next run brings in what the cancelled one left, and leaves the rest as it is.
  for (int id : slow) {
    for (int f = 0; f < kFilesPerLivery; ++f) server.ClearReply("/files/" + FileName(id, f));
  }
  RunToEnd();
  stored = Stored();
  for (int id = 1; id <= kLiveries; ++id) {
    ExpectWhole(id);
    EXPECT_NE(stored[id].Status, livery_status::kNew) << FolderOf(id);
  }
  EXPECT_TRUE(LeftoverDownloads().empty());
  ExpectEventsConsistent();
}

}  // namespace
}  // namespace zandrel::sync
