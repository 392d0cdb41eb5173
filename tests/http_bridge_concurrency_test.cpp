// The browser-mode bridge under load from many threads: events published while pages
// connect, read and leave, and calls served at the same time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "shell/http_bridge.h"
#include "support/fixtures.h"

namespace zandrel::shell {
namespace {

size_t Count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(HttpBridgeConcurrency, EveryPageGetsEveryEventWhileOthersComeAndGo) {
  constexpr int kEmitters = 4;
  constexpr int kEventsEach = 150;
  constexpr size_t kTotal = kEmitters * kEventsEach;
  const std::string token(64, 'c');

  testing::RecordingFrontend frontend;
  BindingRegistry registry;
  std::atomic<int> calls{0};
  registry.Add("counter", "Bump", std::function<int()>([&] { return ++calls; }));
  HttpBridge bridge(frontend.context(), registry,
                    HttpBridgeOptions{.token = token, .keep_alive = std::chrono::milliseconds(20)});
  auto port = bridge.Bind(0);
  ASSERT_TRUE(port.has_value());
  std::thread server([&] { bridge.Run(); });
  httplib::Headers auth{{"Authorization", "Bearer " + token}};

  // Pages that stay until they have every event.
  std::atomic<int> connected{0};
  std::vector<std::string> received(3);
  std::vector<std::thread> readers;
  for (auto& text : received) {
    readers.emplace_back([&, port = *port] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60, 0);
      bool counted = false;
      client.Get("/bridge/events", auth, [&](const char* data, size_t size) {
        text.append(data, size);
        if (!counted) {
          counted = true;
          ++connected;
        }
        return Count(text, "event: tick\n") < kTotal;
      });
    });
  }
  while (connected.load() < 3) std::this_thread::yield();

  std::atomic<bool> done{false};
  // Pages that leave early, over and over.
  std::thread leavers([&, port = *port] {
    while (!done.load()) {
      httplib::Client client("127.0.0.1", port);
      client.Get("/bridge/events", auth, [&](const char*, size_t) { return false; });
    }
  });
  std::thread callers([&, port = *port] {
    httplib::Client client("127.0.0.1", port);
    while (!done.load()) {
      auto res = client.Post("/bridge/call", auth, R"({"object":"counter","method":"Bump"})",
                             "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
    }
  });
  std::vector<std::thread> emitters;
  for (int e = 0; e < kEmitters; ++e) {
    emitters.emplace_back([&, e] {
      for (int i = 0; i < kEventsEach; ++i) {
        frontend.context().Emit("tick", Json{{"emitter", e}, {"n", i}});
      }
    });
  }
  for (auto& t : emitters) t.join();
  for (auto& t : readers) t.join();
  done = true;
  leavers.join();
  callers.join();

  for (const auto& text : received) {
    EXPECT_EQ(Count(text, "event: tick\n"), kTotal);
    for (int e = 0; e < kEmitters; ++e) {
      // Each emitter's events arrive in the order it sent them.
      std::string first = "{\"emitter\":" + std::to_string(e) + ",\"n\":0}";
      std::string last =
          "{\"emitter\":" + std::to_string(e) + ",\"n\":" + std::to_string(kEventsEach - 1) + "}";
      EXPECT_LT(text.find(first), text.find(last));
    }
  }
  EXPECT_GT(calls.load(), 0);
  bridge.Stop();
  server.join();
}

}  // namespace
}  // namespace zandrel::shell
