#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/sync_service_fixture.h"

namespace zandrel::sync {
namespace {

using testing::MakeLivery;

class SyncConcurrencyTest : public ::testing::Test, public testing::SyncServiceFixture {
 protected:
  void FollowMany(int count) {
    api::Collection collection;
    collection.Id = 1;
    server.SetFollowedCollections(Json::array({collection}));
    std::vector<api::Livery> liveries;
    for (int i = 1; i <= count; ++i) {
      api::Livery livery =
          MakeLivery(i, "liv" + std::to_string(i), {Served("f" + std::to_string(i) + ".png", "x")},
                     {Served("car" + std::to_string(i) + ".json", "{}")});
      liveries.push_back(livery);
    }
    server.SetCollectionLiveries(1, Json(liveries));
  }
};

TEST_F(SyncConcurrencyTest, StartsCancelsCarFilesAndQueriesDuringRuns) {
  FollowMany(12);
  std::atomic<bool> stop{false};
  std::vector<std::thread> page;
  // Queries of the page.
  page.emplace_back([&] {
    while (!stop) {
      bindings->GetSyncItemsFiltered(ItemFilter{});
      bindings->GetStatusMap();
      bindings->GetSyncItemsCount();
      bindings->GetSyncItem(3);
      bindings->GetCurrentProcess();
    }
  });
  page.emplace_back([&] {
    while (!stop) {
      bindings->GetGarage();
      bindings->SyncCarFile("car2.json");
      bindings->RemoveCarFile("car5.json");
    }
  });
  // Starts and cancels arriving at any moment of the runs.
  page.emplace_back([&] {
    for (int i = 0; i < 40 && !stop; ++i) {
      bindings->StartSync();
      sync->OnAppReady();
      bindings->CancelSync();
    }
  });
  for (int run = 0; run < 5; ++run) {
    bindings->StartSync();
    bindings->CancelSync();
    sync->WaitForRun();
  }
  page.back().join();
  page.pop_back();
  sync->WaitForRun();
  stop = true;
  for (auto& t : page) t.join();

  // A last undisturbed run ends with every livery in its final state.
  RunToEnd();
  EXPECT_FALSE(bindings->GetCurrentProcess().Running);
  EXPECT_EQ(bindings->GetSyncItemsCount(), 12);
  for (const auto& item : bindings->GetSyncItemsFiltered(ItemFilter{})) {
    EXPECT_TRUE(item.Status == "Unchanged" || item.Status == "Created" || item.Status == "Updated")
        << item.Livery.FolderName << ": " << item.Status;
  }
}

TEST_F(SyncConcurrencyTest, CancelAfterTheRunNeverWaits) {
  FollowMany(3);
  std::vector<std::thread> cancellers;
  bindings->StartSync();
  for (int i = 0; i < 8; ++i) cancellers.emplace_back([&] { bindings->CancelSync(); });
  sync->WaitForRun();
  // Every canceller returns, whether its request was taken or the run ended first.
  for (auto& t : cancellers) t.join();
  bindings->CancelSync();
  EXPECT_FALSE(bindings->GetCurrentProcess().Running);
}

}  // namespace
}  // namespace zandrel::sync
