#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

namespace zandrel::sync {
namespace {

// The page measures the livery folder and removes folders no longer followed while runs start
// and end: a removal never overlaps a run, and nothing followed is ever removed.
TEST_F(SyncConcurrencyTest, CleanUpAndMeasuringDuringRuns) {
  settings::Values values = settings.Get();
  values.UseTrash = false;
  settings.Update(values);
  FollowMany(6);
  RunToEnd();
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    std::string name = "gone" + std::to_string(i);
    testing::WriteFile(Liveries() / name / "zandrel.txt",
                       testing::ReadFile(Liveries() / "liv1" / "zandrel.txt"));
    names.push_back(name);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> page;
  page.emplace_back([&] {
    while (!stop) bindings->GetLibrary();
  });
  // A removal is refused while a run goes on, and tried again; a folder that stays past the
  // deadline fails the test below rather than holding it up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  page.emplace_back([&] {
    for (const auto& name : names) {
      while (!bindings->RemoveUnfollowedFolders({name, "liv1"})[0].Removed &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
  });
  for (int run = 0; run < 5; ++run) {
    bindings->StartSync();
    sync->WaitForRun();
  }
  page.back().join();
  stop = true;
  page.front().join();
  sync->WaitForRun();

  for (const auto& name : names) EXPECT_FALSE(std::filesystem::exists(Liveries() / name)) << name;
  LibraryReport report = bindings->GetLibrary();
  EXPECT_TRUE(report.Unfollowed.empty());
  ASSERT_EQ(report.Collections.size(), 1u);
  EXPECT_EQ(report.Collections[0].OnDisk, 6);
}

}  // namespace
}  // namespace zandrel::sync
