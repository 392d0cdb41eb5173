#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "sync/process.h"
#include "sync/sync_item.h"

namespace zandrel::sync {
namespace {

// A context that only counts events by name; safe from any thread.
class CountingContext : public core::Context {
 public:
  void Emit(std::string_view name, std::optional<Json> data) override {
    if (name == "GetItemsFiltered:update") ++list_updates;
    if (name == "liverySyncItem:put") ++puts;
    if (name == "process:put" && data) {
      auto record = json_util::Decode<CurrentProcess>(*data).value();
      // Every record sent is one whole operation's: these fields always move together.
      if (record.Message != "step " + std::to_string(record.Current)) ++torn;
    }
  }
  void Log(core::LogLevel, std::string_view) override {}

  std::atomic<int> list_updates{0};
  std::atomic<int> puts{0};
  std::atomic<int> torn{0};
};

// An item whose fields all derive from `version`, so a torn copy shows.
LiverySyncItem Versioned(int64_t id, int version) {
  LiverySyncItem item;
  item.Id = id;
  item.Livery.Id = id;
  item.Livery.FolderName = "folder_" + std::to_string(id);
  item.Status = "S";
  item.StatusMessage = std::to_string(version);
  item.LiveryFiles.resize(version % 5);
  for (auto& file : item.LiveryFiles) file.Name = item.StatusMessage;
  FileSyncItem car;
  car.Name = "car_" + std::to_string(id) + ".json";
  car.StatusMessage = item.StatusMessage;
  item.CarFiles = {car};
  return item;
}

bool Whole(const LiverySyncItem& item) {
  if (item.Livery.Id != item.Id || item.CarFiles.size() != 1) return false;
  int version = std::stoi(item.StatusMessage);
  if (item.LiveryFiles.size() != static_cast<size_t>(version % 5)) return false;
  for (const auto& file : item.LiveryFiles) {
    if (file.Name != item.StatusMessage) return false;
  }
  return true;
}

TEST(ItemManagerConcurrencyTest, NoLostCountNoTornItemWholeFilters) {
  CountingContext ctx;
  ItemManager im(&ctx);
  // Two filters that each keep nothing; only a mix of them (empty name, no status map) would
  // keep items, so a list event shows that UpdateItem saw a torn filter.
  ItemFilter by_name{"no-such-folder", {}};
  ItemFilter by_status{"", {{"S", true}}};
  im.GetItemsFiltered(by_name);

  constexpr int kWriters = 4;
  constexpr int kIds = 200;
  constexpr int kRounds = 3;
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};

  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    for (int i = 0; !stop; ++i) im.GetItemsFiltered(i % 2 ? by_name : by_status);
  });
  readers.emplace_back([&] {
    while (!stop) {
      for (int64_t id = 0; id < kIds; id += 7) {
        auto [item, found] = im.GetItemForLivery(id);
        if (found && !Whole(item)) ++bad_reads;
      }
      auto [file, item, found] = im.GetCarFile("car_3.json");
      if (found && (!Whole(item) || file != item.CarFiles[0])) ++bad_reads;
      for (const auto& [status, count] : im.GetStatusMap()) {
        if (status != "S" || count > kIds) ++bad_reads;
      }
      if (im.GetItemsCount() > kIds) ++bad_reads;
    }
  });

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        for (int64_t id = 0; id < kIds; ++id) {
          im.UpdateItem(Versioned(id, w * 1000 + round * kIds + static_cast<int>(id)));
        }
        FileSyncItem car;
        car.Name = "car_3.json";
        car.StatusMessage = "not whole";  // makes the item's car file differ: a later store wins
        im.UpdateCarFile(car);
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(im.GetItemsCount(), kIds);
  EXPECT_EQ(im.GetStatusMap().at("S"), kIds);
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(ctx.list_updates.load(), 0);
  EXPECT_EQ(ctx.puts.load(), kWriters * kRounds * (kIds + 1));
}

TEST(ProcessManagerConcurrencyTest, ReadersSeeWholeRecords) {
  CountingContext ctx;
  ProcessManager pm(&ctx);
  auto queue = std::make_shared<CancelQueue>();
  pm.SetCancelChan(queue);
  pm.StartProcess("SyncLiveries", "step 0", 1000);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      CurrentProcess record = pm.GetCurrentProcess();
      if (record.Message != "step " + std::to_string(record.Current)) ++torn;
      pm.IsRunning();
    }
  });
  // A canceller that waits for the run to take its request while the run goes on.
  auto cancelled = std::async(std::launch::async, [&] { return queue->Send(); });
  int steps = 0;
  while (!pm.WasCancelled()) pm.ProceedWithMessage("step " + std::to_string(++steps));
  EXPECT_TRUE(cancelled.get());
  // A request after the run ended never waits.
  queue->Close();
  EXPECT_FALSE(queue->Send());
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(ctx.torn.load(), 0);
  EXPECT_TRUE(pm.GetCurrentProcess().Canceled);
}

}  // namespace
}  // namespace zandrel::sync
