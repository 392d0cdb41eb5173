// The item store at scale: GetItemsFiltered over 10,000 items against the floor of copying
// those 10,000 items (it hands out copies).
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <vector>

#include "sync/sync_item.h"

namespace {

using zandrel::sync::FileSyncItem;
using zandrel::sync::ItemFilter;
using zandrel::sync::ItemManager;
using zandrel::sync::LiverySyncItem;

// Both benchmarks use this size, so that their times compare; it is also the count the filter has
// to return.
constexpr int kItems = 10000;

// Builds an item from its index alone, so both benchmarks work on equal data. Ids are unique while
// team numbers repeat after 97: i = 100 gives Id 100100, folder Team_3_Racing_100 and status
// "Unchanged".
LiverySyncItem MakeItem(int i) {
  LiverySyncItem item;
  item.Id = 100000 + i;
  item.Livery.Id = item.Id;
  item.Livery.Uuid = fmt::format("livery-{}", item.Id);
  item.Livery.FolderName = fmt::format("Team_{}_Racing_{}", i % 97, i);
  item.Livery.Title = fmt::format("Team {} Racing #{}", i % 97, i);
  item.Livery.Description = "A livery of the benchmark library, painted for the item store.";
  item.Livery.Url = fmt::format("https://example.invalid/liveries/{}", item.Id);
  item.Livery.Car = "Porsche 911 GT3 R (992)";
  item.Status = i % 3 == 0 ? "New" : "Unchanged";
  // Each file goes into both the livery record and the sync list, so copying one item copies eight
  // file entries with their strings, which is most of what the floor measures.
  for (const char* name : {"decals.png", "sponsors.png", "decals_1.dds", "sponsors_1.dds"}) {
    zandrel::api::File f;
    f.Id = name;
    f.Name = name;
    f.Filename = name;
    f.Checksums.Md5 = "0123456789abcdef0123456789abcdef";
    f.Url = fmt::format("https://example.invalid/files/{}/{}", item.Id, name);
    item.Livery.Files.push_back(f);
    FileSyncItem file;
    file.Name = name;
    file.LocalFilePath =
        fmt::format("/home/racer/Documents/Liveries/{}/{}", item.Livery.FolderName, name);
    item.LiveryFiles.push_back(file);
  }
  return item;
}

std::vector<LiverySyncItem> MakeItems() {
  std::vector<LiverySyncItem> items;
  items.reserve(kItems);
  for (int i = 0; i < kItems; ++i) items.push_back(MakeItem(i));
  return items;
}

// Building the items stays outside the timed loop; each pass times one copy of the vector and its
// destruction.
void BM_CopyItems(benchmark::State& state) {
  auto items = MakeItems();
  for (auto _ : state) {
    std::vector<LiverySyncItem> copy(items);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyItems)->Unit(benchmark::kMillisecond);

void BM_GetItemsFiltered(benchmark::State& state) {
  ItemManager im(nullptr);
  // The temporary vector lives until the loop ends, so its items can be moved into the store.
  for (auto& item : MakeItems()) im.UpdateItem(std::move(item));
  ItemFilter all;  // no text, no status hidden: all 10,000 pass
  for (auto _ : state) {
    auto result = im.GetItemsFiltered(all);
    // A store or filter that lost items would look fast; this reports it as an error instead.
    if (result.size() != kItems) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(result.data());
  }
}
BENCHMARK(BM_GetItemsFiltered)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
