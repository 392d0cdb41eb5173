/*
 * Runs one HttpHelper from several threads at once against a local server: four tasks fetch JSON
 * lists and download a file while a fifth keeps replacing the settings that the helper's key
 * callback reads. Failures go into an atomic counter, compared after the joins, when no task is
 * still using the locals captured by reference.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/endpoints.h"
#include "core/settings.h"
#include "demo/livery_server.h"
#include "files/files.h"
#include "net/http.h"
#include "support/fixtures.h"

namespace zandrel {
namespace {

// One helper shared by several tasks while the API key changes underneath.
TEST(HttpConcurrencyTest, SharedHelperServesParallelTasks) {
  demo::LiveryServer server;
  ASSERT_TRUE(server.Start().has_value());
  server.SetCars(Json::parse(R"([{"id": 1, "game_id": 3}])"));
  server.SetFollowedCollections(Json::parse(R"([{"id": 4}])"));
  server.SetFile("/f.bin", std::string(100'000, 'f'));

  settings::Settings settings;
  core::BuildInfo build{"1.0.0", "12345678"};
  net::HttpHelper http{net::HeadersHelper([&s = settings] { return s.Get().ApiKey; }, &build)};
  api::Endpoints endpoints(&http, server.BaseUrl());
  testing::TempDir dir;

  std::atomic<int> failures{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier tasks run; it also gives
    // each task its own download path.
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (!endpoints.GetCars().has_value()) ++failures;
        if (!endpoints.GetFollowedCollections().has_value()) ++failures;
        auto path = (dir / ("f" + std::to_string(t))).string();
        if (!files::DownloadFile(path, server.Url("/f.bin")).has_value()) ++failures;
      }
    });
  }
  tasks.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      settings::Values values;
      values.ApiKey = "key-" + std::to_string(i);
      settings.Update(values);
    }
  });
  for (auto& task : tasks) task.join();
  EXPECT_EQ(failures.load(), 0);
  // Four tasks times ten rounds.
  EXPECT_EQ(server.Requests("/api/cars").size(), 40u);
  for (const auto& request : server.Requests("/api/livery-collections/followed")) {
    // A request sent before the first update has an empty key, which the server sees as no header.
    EXPECT_TRUE(request.Header("Api-Key").starts_with("key-") || !request.HasHeader("Api-Key"));
  }
}

}  // namespace
}  // namespace zandrel
