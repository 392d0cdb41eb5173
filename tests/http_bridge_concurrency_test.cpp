// Linux only: raw POSIX sockets against the bridge; the Windows window's use of the bridge is
// tested end to end under Wine.
// The browser-mode bridge under load from many threads: events published while pages
// connect, read and leave, calls served at the same time, and clients that would hold the
// server's threads (many open pages, requests sent one byte at a time).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "shell/http_bridge.h"
#include "support/fixtures.h"

namespace zandrel::shell {
namespace {

using namespace std::chrono_literals;

// A plain TCP connection to the bridge, for clients that no HTTP library would be.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Reads what has arrived within `wait`; false once the server has closed the connection.
  bool Receive(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    text_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  // Reads until `part` has arrived; false when the connection closed or 30 s passed first.
  bool ReceiveUntil(std::string_view part) {
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (text_.find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up || !Receive(100ms)) return false;
    }
    return true;
  }

  const std::string& text() const { return text_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string text_;
};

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

class HttpBridgeLoadTest : public ::testing::Test {
 protected:
  void Start(HttpBridgeOptions options) {
    options.token = token;
    bridge = std::make_unique<HttpBridge>(frontend.context(), registry, std::move(options));
    auto bound = bridge->Bind(0);
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    port = *bound;
    server = std::thread([this] { bridge->Run(); });
  }

  void TearDown() override {
    if (bridge) bridge->Stop();
    if (server.joinable()) server.join();
  }

  // A call on a fresh connection; the status, or 0 when no answer came within 30 s.
  int Call() {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto res = client.Post("/bridge/call", {{"Authorization", "Bearer " + token}},
                           R"({"object":"counter","method":"Bump"})", "application/json");
    return res ? res->status : 0;
  }

  std::string EventsRequest() const {
    return "GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + token +
           "\r\nAccept: text/event-stream\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n";
  }

  const std::string token = std::string(64, 'd');
  testing::RecordingFrontend frontend;
  BindingRegistry registry;
  std::unique_ptr<HttpBridge> bridge;
  std::thread server;
  int port = 0;
};

TEST_F(HttpBridgeLoadTest, RequestsTrickledInAreCutOffAndCallsStillServed) {
  registry.Add("counter", "Bump", std::function<int()>([] { return 1; }));
  Start(HttpBridgeOptions{.request_timeout = 1s});

  // More such clients than the server has request workers, each sending its request head
  // one byte at a time, well within the per-read timeout of a plain HTTP server.
  constexpr int kClients = 40;
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nX-Padding: " + std::string(200, 'x') + "\r\n\r\n";
  std::atomic<bool> call_done{false};
  std::atomic<int> started{0};
  std::atomic<int> cut_off{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      RawConnection connection(port);
      EXPECT_TRUE(connection.connected());
      auto give_up = std::chrono::steady_clock::now() + 60s;
      bool counted = false;
      auto count_started = [&] {
        if (!counted) ++started;
        counted = true;
      };
      bool open = true;
      for (size_t at = 0; open && at < head.size() && !call_done.load(); ++at) {
        open = connection.Send(head.substr(at, 1)) && connection.Receive(200ms);
        if (at >= 2) count_started();
        if (std::chrono::steady_clock::now() > give_up) break;
      }
      count_started();
      // Once the call is through, the server must still cut off those it has not yet.
      while (open && std::chrono::steady_clock::now() < give_up) {
        open = connection.Receive(200ms) && connection.Send("x");
      }
      if (!open) ++cut_off;
      EXPECT_EQ(connection.text().find("200 OK"), std::string::npos) << connection.text();
    });
  }
  while (started.load() < kClients) std::this_thread::sleep_for(10ms);

  EXPECT_EQ(Call(), 200);
  call_done = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(cut_off.load(), kClients);
}

// Clients without the token that start requests and never finish them: far more than the
// server has request workers, each left to wait far longer than the page waits for its call.
TEST_F(HttpBridgeLoadTest, UnfinishedRequestsDoNotHoldUpThePage) {
  registry.Add("counter", "Bump", std::function<int()>([] { return 1; }));
  Start(HttpBridgeOptions{.request_timeout = 120s});

  // The page's session, from its first load.
  httplib::Client loader("127.0.0.1", port);
  auto load = loader.Get(("/?token=" + token).c_str());
  ASSERT_TRUE(load);
  ASSERT_EQ(load->status, 303);
  std::string cookie = load->get_header_value("Set-Cookie");
  std::string location = load->get_header_value("Location");
  const httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                                    {"X-Zandrel-Session", location.substr(location.find('=') + 1)}};

  std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(port);
  struct Kind {
    std::string name;
    std::string sent;
    std::string answer;  // what the client gets at once; "" for nothing
  };
  const std::vector<Kind> kinds = {
      {"nothing", "", ""},
      {"half a head", "POST /bridge/call HTTP/1.1" + host + "\r\nContent-Le", ""},
      {"a page's head without its body",
       "POST / HTTP/1.1" + host + "\r\nContent-Length: 100\r\n\r\n", "HTTP/1.1 405"},
      {"a hand-off without the secret or its body",
       "POST /window/open HTTP/1.1" + host + "\r\nContent-Length: 100\r\n\r\n", "HTTP/1.1 404"},
      {"a call without the token or its body",
       "POST /bridge/call HTTP/1.1" + host + "\r\nContent-Length: 100\r\n\r\n", "HTTP/1.1 401"},
  };
  constexpr int kStalled = 64;
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    auto& connection = stalled.emplace_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(connection->connected());
    ASSERT_TRUE(connection->Send(kinds[i % kinds.size()].sent));
  }

  // Answered well before any of them could have been cut off (which would free a worker).
  auto started = std::chrono::steady_clock::now();
  httplib::Client page("127.0.0.1", port);
  page.set_read_timeout(30, 0);
  page.set_connection_timeout(30, 0);
  auto res = page.Post("/bridge/call", session, R"({"object":"counter","method":"Bump"})",
                       "application/json");
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(res) << "no answer within 30 s";
  EXPECT_EQ(res->status, 200);
  std::cout << "the page's call with " << kStalled << " unfinished requests open took "
            << took.count() << " ms\n";

  for (int i = 0; i < kStalled; ++i) {
    const Kind& kind = kinds[i % kinds.size()];
    SCOPED_TRACE(kind.name);
    if (kind.answer.empty()) {
      stalled[i]->Receive(0ms);
      EXPECT_EQ(stalled[i]->text(), "");
    } else {
      EXPECT_TRUE(stalled[i]->ReceiveUntil("\r\n\r\n")) << stalled[i]->text();
      EXPECT_EQ(stalled[i]->text().rfind(kind.answer, 0), 0u) << stalled[i]->text();
      // And closed: the body it never sent must not be waited for, nor read as a request.
      auto give_up = std::chrono::steady_clock::now() + 30s;
      bool open = true;
      while (open && std::chrono::steady_clock::now() < give_up) open = stalled[i]->Receive(100ms);
      EXPECT_FALSE(open);
    }
  }
}

TEST_F(HttpBridgeLoadTest, HundredOpenPagesLeaveCallsAndEventsWorking) {
  registry.Add("counter", "Bump", std::function<int()>([] { return 1; }));
  Start(HttpBridgeOptions{});

  // Far more open event streams than the server has request workers.
  constexpr int kPages = 100;
  std::vector<std::unique_ptr<RawConnection>> pages;
  for (int i = 0; i < kPages; ++i) {
    auto& page = pages.emplace_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(page->connected());
    ASSERT_TRUE(page->Send(EventsRequest()));
  }
  for (int i = 0; i < kPages; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(pages[i]->ReceiveUntil(": connected\n\n")) << pages[i]->text();
    // Streamed as it is, never compressed, whatever the page accepts.
    EXPECT_NE(pages[i]->text().find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_EQ(pages[i]->text().find("Content-Encoding"), std::string::npos);
  }

  for (int i = 0; i < 5; ++i) EXPECT_EQ(Call(), 200);

  RawConnection fresh(port);
  ASSERT_TRUE(fresh.Send(EventsRequest()));
  ASSERT_TRUE(fresh.ReceiveUntil(": connected\n\n")) << fresh.text();
  frontend.context().Emit("garage:update");
  EXPECT_TRUE(fresh.ReceiveUntil("event: garage:update\ndata: []\n\n")) << fresh.text();
  for (auto& page : pages) EXPECT_TRUE(page->ReceiveUntil("event: garage:update\n"));
}

TEST_F(HttpBridgeLoadTest, StreamsAboveTheLimitAreRefusedUntilOneCloses) {
  registry.Add("counter", "Bump", std::function<int()>([] { return 1; }));
  Start(HttpBridgeOptions{.max_event_streams = 3});

  std::vector<std::unique_ptr<RawConnection>> pages;
  for (int i = 0; i < 3; ++i) {
    auto& page = pages.emplace_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(page->Send(EventsRequest()));
    ASSERT_TRUE(page->ReceiveUntil(": connected\n\n")) << page->text();
  }
  RawConnection refused(port);
  ASSERT_TRUE(refused.Send(EventsRequest()));
  refused.ReceiveUntil("too many open event streams");
  EXPECT_EQ(refused.text().rfind("HTTP/1.1 503", 0), 0u) << refused.text();
  EXPECT_EQ(Call(), 200);

  // A page that leaves frees its place.
  pages.pop_back();
  auto give_up = std::chrono::steady_clock::now() + 30s;
  bool accepted = false;
  while (!accepted && std::chrono::steady_clock::now() < give_up) {
    RawConnection again(port);
    ASSERT_TRUE(again.Send(EventsRequest()));
    again.ReceiveUntil("\r\n\r\n");
    accepted = again.text().rfind("HTTP/1.1 200", 0) == 0;
    if (!accepted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(accepted);
}

}  // namespace
}  // namespace zandrel::shell
