/*
 * Runs a real HttpBridge on a loopback port and checks its answers through httplib clients. Most
 * tests share one fixture, whose server thread sits in Run() while the test thread sends requests.
 * A call travels from Post through the bridge and the BindingRegistry to WaitingCounter and comes
 * back as JSON, while events go from the frontend's Emit to EventReader threads. The counter's
 * total carries on from call to call within a test, so expected results depend on order. A test
 * that needs other options must stop the bridge and join the server thread before it calls Start
 * again.
 */
#include "shell/http_bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/fixtures.h"

namespace zandrel::shell {
namespace {

using namespace std::chrono_literals;

// As long as the tokens NewToken makes. Tests that need a wrong token of the right length repeat
// another letter, so only the content differs.
const std::string kToken(64, 'a');

// Bound methods of every kind: with and without a result, failing, and one that waits for
// another call (as CancelSync waits for the sync run).
struct WaitingCounter {
  // Guards released and value, because bound methods can run at the same time on several of the
  // bridge's threads.
  std::mutex mutex;
  std::condition_variable changed;
  // Never set back to false, so a Wait that comes after Release returns at once.
  bool released = false;
  int value = 0;

  // Returns the new total, not the amount added: Add(42) and then Add(1) answer 42 and 43 unless
  // Reset comes between them.
  int Add(int64_t n) {
    std::lock_guard lock(mutex);
    return value += static_cast<int>(n);
  }
  void Reset() {
    std::lock_guard lock(mutex);
    value = 0;
  }
  // Covers a method without a result that can fail. Success is answered with {} and failure with
  // the formatted text under "error", both with status 200.
  Expected<void> Update(bool ok) {
    if (ok) return {};
    return Fail("could not find %s", "zandrel");
  }
  // Blocks until Release has run, giving up the mutex while it sleeps so that Release can take it.
  // After 20 s it returns false, which is sooner than the client's 30 s read timeout, so a bridge
  // that runs calls one by one shows up as a wrong result and not as a lost answer.
  bool Wait() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return released; });
  }
  void Release() {
    {
      // The flag changes under the lock, so a waiter cannot check it, miss the change and then
      // sleep through the notification. The inner scope ends before notify_all, so the woken
      // thread does not run straight into a held mutex.
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

// What is left of an HTTP answer once its body is parsed. A status of 0 means that no answer came
// at all.
struct Reply {
  int status = 0;
  // A discarded value when the body was not valid JSON, so is_object() is then false.
  Json body;
  httplib::Headers headers;
};

// Starts a bridge with default options and the counter's methods for each test, and offers helpers
// for sending requests with and without a session. Requests go over real sockets, so callbacks and
// bound methods run on the bridge's threads and what they share with the test needs a lock or an
// atomic.
class HttpBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The methods are registered before Start, so they are there for the first request. Both
    // object names, "counter" and "update", lead to the same WaitingCounter.
    registry.Add("counter", "Add", &counter, &WaitingCounter::Add);
    registry.Add("counter", "Reset", &counter, &WaitingCounter::Reset);
    registry.Add("counter", "Wait", &counter, &WaitingCounter::Wait);
    registry.Add("counter", "Release", &counter, &WaitingCounter::Release);
    registry.Add("update", "Update", &counter, &WaitingCounter::Update);
    Start(HttpBridgeOptions{});
  }

  // Can be called again within a test, but only after Stop and join: assigning to a std::thread
  // that is still joinable ends the process. A failed ASSERT here leaves only this function, not
  // the test that called it.
  void Start(HttpBridgeOptions options) {
    options.token = kToken;
    // Shortens the default interval so that the keep-alive test need not wait long. The check
    // compares values, so a test that asks for exactly the default gets 100 ms as well.
    if (options.keep_alive == HttpBridgeOptions{}.keep_alive) options.keep_alive = 100ms;
    // Records addresses in place of opening them, so that no browser starts during a test run.
    options.open_url = [this](std::string_view url) -> Expected<void> {
      std::lock_guard lock(opened_mutex);
      opened.emplace_back(url);
      return {};
    };
    // Destroys the bridge of an earlier Start, which is why its Run must have returned by now.
    bridge = std::make_unique<HttpBridge>(frontend.context(), registry, std::move(options));
    // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
    // number is known before the server thread starts, and cookie names, Host and Origin values
    // are built from it.
    auto bound = bridge->Bind(0);
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    port = *bound;
    server = std::thread([this] { bridge->Run(); });
  }

  // Stop comes first because join waits for Run to return. A test that has already stopped the
  // bridge and joined the thread gets a second Stop here, which must do no harm, and the join is
  // skipped.
  void TearDown() override {
    if (bridge) bridge->Stop();
    if (server.joinable()) server.join();
  }

  // Every use makes a new client with a connection of its own, so one request cannot affect the
  // next. Tests about kept-alive connections hold on to one client instead.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    return client;
  }

  httplib::Headers Auth() { return {{"Authorization", "Bearer " + kToken}}; }

  // What a page's first load hands out: the cookie's half and the page's half.
  struct Session {
    std::string cookie;  // NAME=VALUE
    std::string proof;
    httplib::Headers Headers() const { return {{"Cookie", cookie}, {"X-Zandrel-Session", proof}}; }
  };
  // Loads `target` (an address with the token or a code) as a browser's page would.
  Session NewSession(const std::string& target = "/?token=" + kToken) {
    // httplib does not follow redirects unless told to, so the 303 itself arrives here with both
    // halves of the session in its headers.
    auto load = Client().Get(target.c_str());
    if (!load || load->status != 303) {
      // ASSERT macros work only in functions that return void. This one records the failure and
      // hands back an empty session, with which later calls are refused.
      ADD_FAILURE() << "no session from " << target;
      return {};
    }
    std::string set_cookie = load->get_header_value("Set-Cookie");
    std::string location = load->get_header_value("Location");
    // "session=" has 8 characters: in "/?session=ab" it is found at 2, and the proof "ab" starts
    // at 10.
    auto at = location.find("session=");
    // Keeps NAME=VALUE and drops the attributes after the first ';', as a browser does when it
    // sends the cookie back.
    return {set_cookie.substr(0, set_cookie.find(';')),
            at == std::string::npos ? "" : location.substr(at + 8)};
  }

  Reply Post(const std::string& path, const std::string& body, httplib::Headers headers) {
    auto res = Client().Post(path.c_str(), headers, body, "application/json");
    if (!res) return Reply{};
    // The last argument turns exceptions off, so an answer that is not JSON fails the caller's
    // checks and does not throw out of the helper.
    Reply reply{res->status, Json::parse(res->body, nullptr, false), res->headers};
    return reply;
  }
  // Shorthand for a well-formed body sent with the bearer token. Tests of broken bodies or other
  // credentials use the overload above.
  Reply Post(const std::string& path, const Json& body) { return Post(path, body.dump(), Auth()); }

  std::vector<std::string> Opened() {
    // Returns a copy taken under the lock, because the recorder may be called from another thread.
    std::lock_guard lock(opened_mutex);
    return opened;
  }

  testing::RecordingFrontend frontend;
  BindingRegistry registry;
  WaitingCounter counter;
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  // Declared after the frontend, registry, counter and opened list, so it is destroyed before
  // them. The bridge works with the first two, and its callbacks use the others.
  std::unique_ptr<HttpBridge> bridge;
  // Must have been joined before the fixture is destroyed, since destroying a joinable std::thread
  // ends the process.
  std::thread server;
  int port = 0;
};

// Reads an event stream in the background until `until` matches what has arrived.
class EventReader {
 public:
  // The condition gets all the text received so far, not just the newest piece, so a match split
  // over two network reads is still found. It runs on the reader's thread with mutex_ held.
  EventReader(int port, httplib::Headers headers, std::function<bool(const std::string&)> until)
      : until_(std::move(until)) {
    // The thread starts in the constructor's body and uses the members through this, so they must
    // all be initialized by then. Keep thread_ the last member.
    thread_ = std::thread([this, port, headers = std::move(headers)] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(30, 0);
      auto res = client.Get("/bridge/events", headers, [&](const char* data, size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        changed_.notify_all();
        // Returning false makes httplib give up the request and close the connection, which the
        // bridge sees as a page that leaves.
        return !until_(text_);
      });
      // Reached however the request ends, including when the connection failed, so the waiting
      // methods do not sit out their full 30 s.
      std::lock_guard lock(mutex_);
      ended_ = true;
      if (res) status_ = res->status;
      changed_.notify_all();
    });
  }
  // Waits for the stream to end. A reader whose condition never matches therefore needs the bridge
  // stopped before it goes out of scope, or the test waits here for as long as the stream stays
  // alive.
  ~EventReader() { thread_.join(); }

  // Waits until the stream has ended (the condition matched, or the server closed it).
  std::string Finish() {
    // After 30 s it returns whatever has arrived, so callers must check the text and not take its
    // return as success.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return ended_; });
    return text_;
  }
  // Stops waiting as soon as the stream ends, then searches again, so a stream that closed without
  // the text gives false. Waiting for ": connected" before emitting makes sure that the stream is
  // open and will get the event.
  bool WaitForText(std::string_view part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] {
      return ended_ || text_.find(part) != std::string::npos;
    }) && text_.find(part) != std::string::npos;
  }

 private:
  std::function<bool(const std::string&)> until_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
  int status_ = 0;
  std::thread thread_;
};

TEST_F(HttpBridgeTest, CallsAnswerResultsErrorsAndBadCalls) {
  struct Case {
    std::string body;
    int status;
    std::string answer;  // the exact JSON answer, or "" to check only the error key
  };
  // A call that cannot be made (unknown object or method, wrong arguments, bad JSON) is a 400,
  // while a method's own failure is a 200 with an error. "add" is refused because names are
  // case-sensitive. Add comes first so that its total is exactly 42.
  const std::vector<Case> cases = {
      {R"({"object":"counter","method":"Add","args":[42]})", 200, R"({"result":42})"},
      {R"({"object":"counter","method":"Reset","args":[]})", 200, R"({})"},
      {R"({"object":"counter","method":"Reset"})", 200, R"({})"},
      {R"({"object":"update","method":"Update","args":[true]})", 200, R"({})"},
      {R"({"object":"update","method":"Update","args":[false]})", 200,
       R"({"error":"could not find zandrel"})"},
      {R"({"object":"nothing","method":"Add","args":[1]})", 400, ""},
      {R"({"object":"counter","method":"add","args":[1]})", 400, ""},
      {R"({"object":"counter","method":"Add","args":["x"]})", 400, ""},
      {R"({"object":"counter","method":"Add","args":[]})", 400, ""},
      {R"({"object":"counter","method":"Add","args":7})", 400, ""},
      {R"({"object":"counter"})", 400, ""},
      {R"([1,2])", 400, ""},
      {R"(not json)", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = Post("/bridge/call", c.body, Auth());
    EXPECT_EQ(reply.status, c.status);
    if (!c.answer.empty()) {
      // Compares parsed values, so spacing and key order in the answer do not matter.
      EXPECT_EQ(reply.body, Json::parse(c.answer));
    } else {
      // Indexing a JSON array or string by key throws, so the test stops here if the answer is not
      // an object.
      ASSERT_TRUE(reply.body.is_object());
      EXPECT_TRUE(reply.body["error"].is_string());
      EXPECT_FALSE(reply.body.contains("result"));
    }
  }
}

TEST_F(HttpBridgeTest, HostileBodiesAreRefusedOrReadAndTheServerLives) {
  // Enough levels to overflow the stack of a parser that calls itself for each bracket, which
  // would take the whole process down.
  std::string deep = std::string(70'000, '[') + std::string(70'000, ']');
  std::string many_keys = "{";
  // The keys that count come after 100,000 others, so the body is only understood if it is read to
  // its end.
  for (int i = 0; i < 100'000; ++i) many_keys += "\"k" + std::to_string(i) + "\":1,";
  many_keys += R"("object":"counter","method":"Add","args":[5]})";
  struct Case {
    std::string path, body;
    int status;
  };
  // Only the case with many keys runs its method and adds 5. 1e999 is beyond the range of a
  // double, and the string with the stray byte is refused because Add wants a number.
  const Case cases[] = {
      {"/bridge/call", R"({"object":"counter","method":"Add","args":)" + deep + "}", 400},
      {"/bridge/emit", R"({"name":"x","data":)" + deep + "}", 400},
      {"/bridge/call", R"({"object":"counter","method":"Add","args":[1e999]})", 400},
      {"/bridge/call", many_keys, 200},
      // Bytes that are not UTF-8 are read as U+FFFD; the answer is valid JSON.
      {"/bridge/call", "{\"object\":\"counter\",\"method\":\"Add\",\"args\":[\"Caf\xE9\"]}", 400},
  };
  for (const auto& c : cases) {
    // The start of the body is enough to tell the cases apart; some of them are over 100 kB long.
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 60));
    Reply reply = Post(c.path, c.body, Auth());
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.is_object());  // strict parsing: valid UTF-8
  }
  // Shows that the server still answers after all of that: 5 from the case with many keys, plus 1,
  // is 6.
  EXPECT_EQ(Post("/bridge/call", R"({"object":"counter","method":"Add","args":[1]})", Auth()).body,
            Json::parse(R"({"result":6})"));
}

TEST_F(HttpBridgeTest, CallsRunAtTheSameTime) {
  // The two calls may arrive in either order. If Wait is first, it must be let go by a Release
  // running beside it; if Release is first, the flag is already set. Only a bridge that holds
  // Release back until Wait has ended gives false, after 20 s.
  std::thread waiting([this] {
    Reply reply = Post("/bridge/call", Json{{"object", "counter"}, {"method", "Wait"}});
    EXPECT_EQ(reply.body, Json::parse(R"({"result":true})"));
  });
  // Answers only while the first call is still inside its method.
  Reply released = Post("/bridge/call", Json{{"object", "counter"}, {"method", "Release"}});
  EXPECT_EQ(released.status, 200);
  waiting.join();
}

TEST_F(HttpBridgeTest, GuardsTokenHostAndOrigin) {
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string origin = "http://" + host;
  std::string cookie = "zandrel_session_" + std::to_string(port);
  // Two sessions from the same token, needed to show that the halves of different sessions do not
  // fit together.
  Session session = NewSession();
  Session other = NewSession();
  // Skips the cookie's name and its '=', leaving the bare value to be tried in places where it
  // must not work.
  std::string value = session.cookie.substr(cookie.size() + 1);
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  };
  // A page of another origin can send the cookie (the browser adds it to requests to any port
  // of 127.0.0.1), and a server on another port receives it; nothing made of it alone opens.
  const std::vector<Case> cases = {
      {"no token", {}, 401},
      {"wrong bearer", {{"Authorization", "Bearer " + std::string(64, 'b')}}, 401},
      {"token without Bearer", {{"Authorization", kToken}}, 401},
      {"bearer", {{"Authorization", "Bearer " + kToken}}, 200},
      {"session", session.Headers(), 200},
      {"session among other cookies",
       {{"Cookie", "other=1; " + session.cookie + "; more=2"},
        {"X-Zandrel-Session", session.proof}},
       200},
      {"session cookie alone", {{"Cookie", session.cookie}}, 401},
      {"proof alone", {{"X-Zandrel-Session", session.proof}}, 401},
      {"cookie's value as bearer", {{"Authorization", "Bearer " + value}}, 401},
      {"cookie's value as proof", {{"Cookie", session.cookie}, {"X-Zandrel-Session", value}}, 401},
      {"proof as bearer", {{"Authorization", "Bearer " + session.proof}}, 401},
      {"proof of another session",
       {{"Cookie", session.cookie}, {"X-Zandrel-Session", other.proof}},
       401},
      {"session cookie of another port",
       {{"Cookie", "zandrel_session_1=" + value}, {"X-Zandrel-Session", session.proof}},
       401},
      {"the token as cookie and proof",
       {{"Cookie", cookie + "=" + kToken}, {"X-Zandrel-Session", kToken}},
       401},
      {"the token in the cookie of earlier versions",
       {{"Cookie", "zandrel_token_" + std::to_string(port) + "=" + kToken}},
       401},
      {"foreign host",
       {{"Authorization", "Bearer " + kToken}, {"Host", "evil.example:" + std::to_string(port)}},
       403},
      {"loopback host on another port",
       {{"Authorization", "Bearer " + kToken}, {"Host", "127.0.0.1:1"}},
       403},
      {"localhost",
       {{"Authorization", "Bearer " + kToken}, {"Host", "localhost:" + std::to_string(port)}},
       200},
      {"ipv6 loopback",
       {{"Authorization", "Bearer " + kToken}, {"Host", "[::1]:" + std::to_string(port)}},
       200},
      {"our origin", {{"Authorization", "Bearer " + kToken}, {"Origin", origin}}, 200},
      {"foreign origin",
       {{"Authorization", "Bearer " + kToken}, {"Origin", "http://evil.example"}},
       403},
      {"another port's origin with the session",
       {{"Cookie", session.cookie},
        {"X-Zandrel-Session", session.proof},
        {"Origin", "http://127.0.0.1:1"}},
       403},
      {"null origin", {{"Authorization", "Bearer " + kToken}, {"Origin", "null"}}, 403},
      {"foreign origin without token", {{"Origin", "http://evil.example"}}, 403},
  };
  // A request with both a foreign origin and no token must get 403, not 401, so the origin is
  // judged before the credentials.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply =
        Post("/bridge/call", R"({"object":"counter","method":"Add","args":[1]})", c.headers);
    EXPECT_EQ(reply.status, c.status);
  }
  // Every call adds 1 and six cases expect a 200, so a refused call that ran anyway would show
  // here. A new accepted case raises this number.
  EXPECT_EQ(counter.value, 6) << "only the accepted calls ran";

  // The guards hold for the page and the event stream too.
  auto page = Client().Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 403);
  // Neither no credentials at all nor the cookie alone may open the event stream.
  for (const auto& headers : {httplib::Headers{}, httplib::Headers{{"Cookie", session.cookie}}}) {
    auto events = Client().Get("/bridge/events", headers);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->status, 401);
  }
}

TEST_F(HttpBridgeTest, FirstLoadWithTokenStartsASessionInTwoHalves) {
  auto page = Client().Get(("/?token=" + kToken).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 303);
  std::string prefix = "zandrel_session_" + std::to_string(port) + "=";
  std::string cookie = page->get_header_value("Set-Cookie");
  // rfind with position 0 can only match at the very start, so this is a starts-with check. The
  // same form is used throughout these tests.
  ASSERT_EQ(cookie.rfind(prefix, 0), 0u) << cookie;
  std::string value = cookie.substr(prefix.size(), cookie.find(';') - prefix.size());
  EXPECT_EQ(cookie.substr(cookie.find(';')), "; Path=/; HttpOnly; SameSite=Strict");
  // On to the page without the token, with the page's half for the page alone.
  std::string location = page->get_header_value("Location");
  ASSERT_EQ(location.rfind("/?session=", 0), 0u) << location;
  // The length of "/?session=".
  std::string proof = location.substr(10);
  for (const std::string& half : {value, proof}) {
    EXPECT_EQ(half.size(), 64u);
    EXPECT_EQ(half.find_first_not_of("0123456789abcdef"), std::string::npos) << half;
  }
  EXPECT_NE(value, proof);
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer")
      << "the address with the token must not leak to linked sites";

  // The page it is sent on to, as often as it is reloaded.
  for (int i = 0; i < 2; ++i) {
    auto landed = Client().Get(location.c_str());
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->status, 200);
    EXPECT_FALSE(landed->has_header("Set-Cookie"));
  }
  // The two halves taken from the headers by hand open a call together.
  EXPECT_EQ(Post("/bridge/call", R"({"object":"counter","method":"Add","args":[1]})",
                 {{"Cookie", prefix + value}, {"X-Zandrel-Session", proof}})
                .status,
            200);
  EXPECT_NE(NewSession().cookie, prefix + value) << "every load gets a session of its own";

  // Without a token the page itself is still served, but no session comes with it. A wrong token,
  // in contrast, is refused outright.
  auto plain = Client().Get("/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->has_header("Set-Cookie"));

  auto wrong = Client().Get("/?token=deadbeef");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
}

// Earlier versions kept the token in a cookie, which the browser sends to every port of
// 127.0.0.1; a restart after an update keeps the token, so the next load expires the cookie.
TEST_F(HttpBridgeTest, APageLoadExpiresTheTokenCookieOfEarlierVersions) {
  std::string old = "zandrel_token_" + std::to_string(port);
  // A browser removes a cookie only when name and path match those it was stored with, so the path
  // has to be the old one. Max-Age=0 makes it expire at once.
  std::string expired = old + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
  struct Case {
    std::string name;
    std::string target;
    httplib::Headers headers;
    std::vector<std::string> set_cookies;
  };
  // The last case sends two cookies whose names merely contain the old name, one with a letter
  // after it and one with a letter before. A plain text search would take them for the old cookie.
  for (const Case& c : std::vector<Case>{
           {"a reload", "/", {{"Cookie", "a=1; " + old + "=" + kToken}}, {expired}},
           {"a load with the token",
            "/?token=" + kToken,
            {{"Cookie", old + "=" + kToken}},
            {expired}},
           {"no such cookie", "/", {{"Cookie", old + "x=1; x" + old + "=1"}}, {}},
       }) {
    SCOPED_TRACE(c.name);
    auto page = Client().Get(c.target.c_str(), c.headers);
    ASSERT_TRUE(page);
    std::vector<std::string> set_cookies;
    // A load with the token also sets the session cookie, so the answer can carry several
    // Set-Cookie headers. Only those for the old name are compared.
    for (size_t i = 0; i < page->get_header_value_count("Set-Cookie"); ++i) {
      std::string value = page->get_header_value("Set-Cookie", i);
      if (value.rfind("zandrel_token_", 0) == 0) set_cookies.push_back(value);
    }
    EXPECT_EQ(set_cookies, c.set_cookies);
  }
}

// The backend of "zandrel serve" restarts itself with the same token (after an update or a
// change of the debug mode); its page reloads and must still be let in.
TEST_F(HttpBridgeTest, SessionsHoldAcrossARestartWithTheSameTokenOnly) {
  Session session = NewSession();
  // Replaces the bridge by a new object that is given the token to use. The assignment destroys
  // the old bridge before the new one binds, which frees the port for it.
  auto restart = [&](const std::string& token) {
    bridge->Stop();
    server.join();
    bridge = std::make_unique<HttpBridge>(frontend.context(), registry,
                                          HttpBridgeOptions{.token = token});
    // Binds the same port again, because the session cookie's name contains the port and a page
    // would look for its backend there.
    auto bound = bridge->Bind(port);
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    server = std::thread([this] { bridge->Run(); });
  };
  const std::string call = R"({"object":"counter","method":"Add","args":[1]})";
  // The new bridge did not hand out this session, yet must accept it because the token is the
  // same. With another token the same two halves are worthless.
  restart(kToken);
  EXPECT_EQ(Post("/bridge/call", call, session.Headers()).status, 200);
  restart(std::string(64, 'c'));
  EXPECT_EQ(Post("/bridge/call", call, session.Headers()).status, 401);
}

TEST_F(HttpBridgeTest, OneTimeCodeGivesTheCookieOnceAndNeverShowsTheToken) {
  std::string url = bridge->CodeUrl();
  std::string prefix = "http://127.0.0.1:" + std::to_string(port) + "/?code=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  std::string code = url.substr(prefix.size());
  EXPECT_EQ(code.size(), 64u);
  EXPECT_EQ(url.find(kToken), std::string::npos) << "the token never leaves in an address";
  // This second code stays unspent, so several codes can be open at once.
  EXPECT_NE(bridge->CodeUrl(), url) << "every address gets a code of its own";

  // The first load starts a session and is sent on to the page without the code, so that a
  // reload does not spend it again.
  auto first = Client().Get(("/?code=" + code).c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  std::string location = first->get_header_value("Location");
  std::string set_cookie = first->get_header_value("Set-Cookie");
  EXPECT_EQ(location.rfind("/?session=", 0), 0u) << location;
  EXPECT_EQ(set_cookie.rfind("zandrel_session_" + std::to_string(port) + "=", 0), 0u);
  EXPECT_EQ(set_cookie.find(kToken), std::string::npos);
  EXPECT_EQ(location.find(kToken), std::string::npos);

  struct Case {
    const char* name;
    std::string code;
  };
  // The last case cuts one character off a fresh, unspent code, so a comparison of prefixes would
  // let it in. Each case must get the same message, whatever the reason for the refusal.
  for (const Case& c : std::vector<Case>{
           {"spent", code},
           {"unknown", std::string(64, 'b')},
           {"empty", ""},
           {"the token itself", kToken},
           {"one character short", bridge->CodeUrl().substr(prefix.size(), 63)},
       }) {
    SCOPED_TRACE(c.name);
    auto again = Client().Get(("/?code=" + c.code).c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 401);
    EXPECT_FALSE(again->has_header("Set-Cookie"));
    EXPECT_NE(again->body.find("already been used or has expired"), std::string::npos);
  }

  // Codes are spent one by one, in any order, each for a session that opens calls.
  std::string a = bridge->CodeUrl().substr(prefix.size());
  std::string b = bridge->CodeUrl().substr(prefix.size());
  for (const std::string& c : {b, a}) {
    Session session = NewSession("/?code=" + c);
    EXPECT_EQ(
        Post("/bridge/call", R"({"object":"counter","method":"Add","args":[1]})", session.Headers())
            .status,
        200);
  }
}

TEST_F(HttpBridgeTest, TheWindowsTitleReplacesThePagesOwn) {
  // SetUp has already started a bridge with default options; it has to end before Start can put
  // another in its place.
  bridge->Stop();
  server.join();
  // Holds the characters that HTML gives a meaning, so the title only comes out right if it is
  // escaped.
  Start(HttpBridgeOptions{.page_title = "zandrel <&>"});
  for (const char* path : {"/", "/index.html"}) {
    auto page = Client().Get(path);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<title>zandrel &lt;&amp;&gt;</title>"), std::string::npos)
        << page->body;
  }
}

TEST_F(HttpBridgeTest, ExpiredCodesAreRefused) {
  bridge->Stop();
  server.join();
  // With a lifetime of zero the code is too old by the time the request arrives, so the test needs
  // no waiting.
  Start(HttpBridgeOptions{.code_lifetime = 0ms});
  std::string url = bridge->CodeUrl();
  // The first "/?" is where path and query begin, since the slashes after "http:" are not followed
  // by a question mark.
  auto load = Client().Get(url.substr(url.find("/?")).c_str());
  ASSERT_TRUE(load);
  EXPECT_EQ(load->status, 401);
  EXPECT_FALSE(load->has_header("Set-Cookie"));
}

TEST_F(HttpBridgeTest, ReportsTheNumberOfOpenEventStreams) {
  bridge->Stop();
  server.join();
  // The callback below refers to these locals, while the bridge belongs to the fixture and lives
  // longer. The wait for the final 0 at the end lets the last stream's report come in before they
  // go.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<size_t> counts;
  Start(HttpBridgeOptions{.streams_changed = [&](size_t open) {
    std::lock_guard lock(mutex);
    counts.push_back(open);
    changed.notify_all();
  }});
  // Compares the whole history and not just the latest count, so a report that is missing, doubled
  // or out of order fails. After 30 s the check below prints what did arrive.
  auto wait_for = [&](std::vector<size_t> expected) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 30s, [&] { return counts == expected; });
    EXPECT_EQ(counts, expected);
  };
  {
    EventReader first(port, Auth(), [](const std::string&) { return false; });
    ASSERT_TRUE(first.WaitForText(": connected"));
    // The first stream must have been counted before the second opens, or the order of the reports
    // would not be certain.
    wait_for({1});
    {
      // Leaves by itself as soon as it is connected, which brings the count from 2 back to 1.
      EventReader second(port, Auth(), [](const std::string& text) {
        return text.find(": connected") != std::string::npos;
      });
      second.Finish();
    }
    wait_for({1, 2, 1});
    // Has to happen inside this scope: the first reader's condition never matches, so its
    // destructor would wait for a stream that nobody ends.
    bridge->Stop();
    first.Finish();
  }
  wait_for({1, 2, 1, 0});
}

TEST_F(HttpBridgeTest, HandOffOpensAWindowWithTheSecretOnly) {
  const std::string secret(64, 'h');
  auto handoff = [&](httplib::Headers headers) {
    auto res = Client().Post("/window/open", headers, "", "application/json");
    return res ? res->status : 0;
  };
  // The default options name no secret, and the route then answers as if it did not exist, even to
  // a request that carries one.
  EXPECT_EQ(handoff({{"X-Zandrel-Handoff", secret}}), 404) << "no hand-off when none was set up";

  bridge->Stop();
  server.join();
  // Atomic because the callback may run on one of the bridge's threads while the test reads the
  // count.
  std::atomic<int> windows = 0;
  Start(HttpBridgeOptions{.handoff_secret = secret, .on_handoff = [&]() -> Expected<void> {
                            ++windows;
                            return {};
                          }});
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"no secret", {}, 401},
           {"wrong secret", {{"X-Zandrel-Handoff", std::string(64, 'x')}}, 401},
           {"the page's token", {{"X-Zandrel-Handoff", kToken}}, 401},
           {"right secret", {{"X-Zandrel-Handoff", secret}}, 200},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handoff(c.headers), c.status);
  }
  // Only the request with the right secret reached the callback.
  EXPECT_EQ(windows, 1);

  // The secret opens no bridge call, no event stream and no page.
  auto call = Post("/bridge/call", R"({"object":"counter","method":"Add","args":[1]})",
                   {{"Authorization", "Bearer " + secret}});
  EXPECT_EQ(call.status, 401);
  auto page = Client().Get(("/?token=" + secret).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 401);
  auto code = Client().Get(("/?code=" + secret).c_str());
  ASSERT_TRUE(code);
  EXPECT_EQ(code->status, 401);
}

TEST_F(HttpBridgeTest, ServesTheEmbeddedFilesWithTheirTypes) {
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  // "/assets/../index.html" is refused although "/index.html" exists, so paths are not resolved
  // before the lookup. "%2e%2e" is ".." in encoded form. An empty type goes with the 404 cases,
  // where it is not checked.
  const std::vector<Case> cases = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/assets/index.js", 200, "text/javascript; charset=utf-8"},
      {"/assets/index.css", 200, "text/css; charset=utf-8"},
      {"/logo.svg", 200, "image/svg+xml"},
      {"/missing.js", 404, ""},
      {"/assets/../index.html", 404, ""},
      {"/%2e%2e/etc/passwd", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = Client().Get(c.path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
      EXPECT_FALSE(res->body.empty());
    }
  }
}

// A browser asks for brotli and gzip; on loopback, compressing a list of thousands of
// liveries costs far more than sending it.
TEST_F(HttpBridgeTest, AnswersAreSentUncompressed) {
  const std::string big(64 * 1024, 'x');
  // Added while the server runs, but before any request has been sent. The function holds its own
  // copy of the text, because the registry outlives this test's local variables.
  registry.Add("echo", "Text", std::function<std::string()>([big] { return big; }));
  httplib::Headers wants = Auth();
  wants.emplace("Accept-Encoding", "gzip, deflate, br");
  for (const std::string path : {"/", "/assets/index.js", "/assets/index.css"}) {
    SCOPED_TRACE(path);
    auto res = Client().Get(path.c_str(), wants);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // get_header_value gives "" for a header that is absent, which is what is wanted here.
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
  }
  auto res = Client().Post("/bridge/call", wants, R"({"object":"echo","method":"Text"})",
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
  // Shows that the long text came through whole, not merely without the header.
  EXPECT_EQ(Json::parse(res->body)["result"], big);
}

TEST_F(HttpBridgeTest, EveryPageReceivesEveryEvent) {
  auto has_both = [](const std::string& text) {
    return text.find("event: process:put") != std::string::npos &&
           text.find("event: garage:update") != std::string::npos;
  };
  EventReader first(port, Auth(), has_both);
  // One reader uses the bearer token and the other a session, so both ways in are shown to receive
  // events.
  EventReader second(port, NewSession().Headers(), has_both);
  // An event emitted before a stream is open may not reach it, so both must be connected first.
  ASSERT_TRUE(first.WaitForText(": connected"));
  ASSERT_TRUE(second.WaitForText(": connected"));

  // A line break would end the data line of an event stream. JSON writes it as a backslash and an
  // n, so the payload stays on one line. The data is the list of arguments: one object gives
  // [{...}], and no argument gives [].
  frontend.context().Emit("process:put", Json{{"Name", "syncLiveries"}, {"Note", "a\nb"}});
  frontend.context().Emit("garage:update");
  for (auto* reader : {&first, &second}) {
    std::string text = reader->Finish();
    EXPECT_NE(
        text.find("event: process:put\ndata: [{\"Name\":\"syncLiveries\",\"Note\":\"a\\nb\"}]\n\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("event: garage:update\ndata: []\n\n"), std::string::npos) << text;
  }
}

TEST_F(HttpBridgeTest, IdleStreamsGetKeepAliveComments) {
  // No event is emitted, so the comment can only come from the idle interval, which Start has set
  // to 100 ms.
  EventReader reader(port, Auth(), [](const std::string& text) {
    return text.find(": keep-alive\n\n") != std::string::npos;
  });
  EXPECT_NE(reader.Finish().find(": keep-alive\n\n"), std::string::npos);
}

TEST_F(HttpBridgeTest, StopEndsOpenStreams) {
  EventReader reader(port, Auth(), [](const std::string&) { return false; });
  ASSERT_TRUE(reader.WaitForText(": connected"));
  bridge->Stop();
  server.join();  // returns only once every stream has been closed
  reader.Finish();
}

TEST_F(HttpBridgeTest, StopBeforeRunReturnsAtOnce) {
  bridge->Stop();
  server.join();
  // A separate bridge, so that Run can be called on the test's own thread with no other thread
  // involved.
  HttpBridge idle(frontend.context(), registry, HttpBridgeOptions{.token = kToken});
  ASSERT_TRUE(idle.Bind(0).has_value());
  // A Stop that only woke a running server would be lost here, and the Run that follows would then
  // block the test for good.
  idle.Stop();
  idle.Run();  // must not block
}

TEST_F(HttpBridgeTest, EmitReachesBackendListeners) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> received;
  frontend.context().On("app:ready", [&](const Json& args) {
    std::lock_guard lock(mutex);
    received.push_back(args);
    changed.notify_all();
  });
  // The listener gets a list each time: an array is passed as it is, missing data becomes [], and
  // 5 becomes [5]. Without a name the request is refused and nothing is delivered.
  EXPECT_EQ(Post("/bridge/emit", Json{{"name", "app:ready"}, {"data", Json::array()}}).status, 200);
  EXPECT_EQ(Post("/bridge/emit", Json{{"name", "app:ready"}}).status, 200);
  EXPECT_EQ(Post("/bridge/emit", Json{{"name", "app:ready"}, {"data", 5}}).status, 200);
  EXPECT_EQ(Post("/bridge/emit", Json{{"data", Json::array()}}).status, 400);

  std::unique_lock lock(mutex);
  // An answer to the request does not prove that the listener has run, so the test waits for all
  // three deliveries.
  ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return received.size() == 3; }));
  // The order of the deliveries is not part of the check. Sorting puts both empty lists before
  // [5].
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<Json>{Json::array(), Json::array(), Json::array({5})}));
}

TEST_F(HttpBridgeTest, LogWritesOneUnlevelledLine) {
  EXPECT_EQ(Post("/bridge/log", Json{{"message", "Settings page opened"}}).status, 200);
  EXPECT_EQ(Post("/bridge/log", Json{{"message", "two\nlines\r\nhere"}}).status, 200);
  EXPECT_EQ(Post("/bridge/log", Json{{"text", "wrong key"}}).status, 400);
  // Each line break character becomes one space, so "\r\n" leaves two and a message cannot forge a
  // second log line. The request with the wrong key adds nothing.
  EXPECT_EQ(frontend.LogText(), "Settings page opened\ntwo lines  here\n");
}

TEST_F(HttpBridgeTest, OpenUrlOpensOnlyWebAddresses) {
  struct Case {
    std::string url;
    int status;
  };
  // Only http and https pass. "--help" stands for text that a command-line program would take as
  // an option and not as an address.
  const std::vector<Case> cases = {
      {"https://zandrel.app/collections/7", 200},
      {"http://127.0.0.1:8080/", 200},
      {"file:///etc/passwd", 400},
      {"javascript:alert(1)", 400},
      {"zandrel://app/", 400},
      {"--help", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Post("/bridge/open-url", Json{{"url", c.url}}).status, c.status);
  }
  // The refused addresses never reached the open_url callback, and the accepted ones arrived
  // unchanged and in order.
  EXPECT_EQ(Opened(), (std::vector<std::string>{"https://zandrel.app/collections/7",
                                                "http://127.0.0.1:8080/"}));
  std::string log = frontend.LogText();
  EXPECT_NE(log.find("ERROR | refused to open \"file:///etc/passwd\""), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR | refused to open \"javascript:alert(1)\""), std::string::npos) << log;
}

TEST_F(HttpBridgeTest, NoAnswerMayBeFramedByAnotherPage) {
  httplib::Headers bearer = Auth();
  struct Case {
    // Kept as a function so that each request is sent inside the loop, under the trace that names
    // its case.
    std::string name;
    std::function<httplib::Result()> request;
  };
  // Refusals and missing files are included because they are answered on other paths than a page
  // is, and a header set only for successful answers would be absent there.
  const std::vector<Case> cases = {
      {"page", [&] { return Client().Get(("/?token=" + kToken).c_str()); }},
      {"asset", [&] { return Client().Get("/assets/index.js"); }},
      {"missing asset", [&] { return Client().Get("/missing.js"); }},
      {"bridge answer",
       [&] {
         return Client().Post("/bridge/call", bearer, R"({"object":"counter","method":"Reset"})",
                              "application/json");
       }},
      {"refused call", [&] { return Client().Post("/bridge/call", "{}", "application/json"); }},
      {"foreign host",
       [&] {
         return Client().Get("/", {{"Host", "evil.example"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = c.request();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    // get_header_value looks at the first value only, so a header added twice would pass the
    // checks above without this count.
    EXPECT_EQ(res->get_header_value_count("Content-Security-Policy"), 1u);
  }
}

TEST_F(HttpBridgeTest, BodiesNestedTooDeeplyAreRefused) {
  // nested(2, "1") gives [[1]].
  auto nested = [](size_t depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  struct Case {
    std::string path;
    std::string body;
  };
  // The body's own object counts as a level too: the log case has 513 arrays inside it, so 514
  // levels against a limit of 512. The excess also counts in a field that the route has no use
  // for, such as "extra".
  const std::vector<Case> cases = {
      {"/bridge/call", R"({"object":"counter","method":"Add","args":)" + nested(70000, "1") + "}"},
      {"/bridge/call",
       R"({"object":"counter","method":"Add","args":[)" + nested(600, R"({"a":1})") + "]}"},
      {"/bridge/emit", R"({"name":"page:deep","data":)" + nested(70000, "") + "}"},
      {"/bridge/log", R"({"message":"x","extra":)" + nested(513, "") + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 60));
    Reply reply = Post(c.path, c.body, Auth());
    EXPECT_EQ(reply.status, 400);
    EXPECT_NE(reply.body["error"].get<std::string>().find("nested deeper than 512 levels"),
              std::string::npos)
        << reply.body;
  }
  // At the limit the body is read as usual: here the argument has the wrong type.
  Reply deepest =
      Post("/bridge/call", R"({"object":"counter","method":"Add","args":)" + nested(511, "1") + "}",
           Auth());
  // 511 arrays and the object around them make exactly 512 levels. The complaint about argument 1
  // shows that the body was parsed and that only turning it into a number failed.
  EXPECT_EQ(deepest.status, 400);
  EXPECT_NE(deepest.body["error"].get<std::string>().find("argument 1"), std::string::npos)
      << deepest.body;
  // A total of 2 shows that none of the refused calls had changed the counter.
  EXPECT_EQ(
      Post("/bridge/call", Json{{"object", "counter"}, {"method", "Add"}, {"args", {2}}}).body,
      Json::parse(R"({"result":2})"));
  EXPECT_EQ(frontend.LogText(), "") << "nothing of the refused bodies was logged";
}

TEST_F(HttpBridgeTest, KeptAliveConnectionsServeOneRequestAfterAnother) {
  httplib::Client client = Client();
  // All requests below go over one connection while the server keeps it open, so each must be read
  // to its exact end for the next to be understood.
  client.set_keep_alive(true);
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    auto res = client.Post("/bridge/call", Auth(),
                           R"({"object":"counter","method":"Add","args":[1]})", "application/json");
    ASSERT_TRUE(res);
    // The total equals the round's number, so every call ran exactly once. The page load that
    // follows mixes a request without a body into the sequence.
    EXPECT_EQ(Json::parse(res->body), (Json{{"result", i}}));
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }
}

TEST_F(HttpBridgeTest, RefusedRequestsLeaveNoUnreadBodyOnTheirConnection) {
  // A page without its token keeps its connection and goes on asking: a refused
  // call's body must not be read as the start of the next request.
  httplib::Client client = Client();
  client.set_keep_alive(true);
  const std::string call = R"({"object":"counter","method":"Add","args":[1]})";
  struct Case {
    std::string name;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", {}, 401},
      {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent twice because leftover bytes of the first body would only show when the next request is
    // read: its first line would then begin with the JSON text.
    for (int i = 0; i < 2; ++i) {
      auto refused = client.Post("/bridge/call", c.headers, call, "application/json");
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, c.status);
    }
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto wrong = client.Get("/?token=deadbeef");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
  }
  // None of the refused calls reached the method.
  EXPECT_EQ(counter.value, 0);
}

TEST(HttpBridgeAddress, ListenAddressIsLoopbackOnly) {
  struct Case {
    std::string address;
    // Empty when the address must be refused.
    std::optional<int> port;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8080", 8080}, {"localhost:0", 0},     {"127.0.0.1:65535", 65535},
      {"0.0.0.0:8080", {}},     {"192.168.1.2:80", {}}, {"[::1]:8080", {}},
      {"example.com:80", {}},   {"127.0.0.1", {}},      {"127.0.0.1:65536", {}},
      {"127.0.0.1:-1", {}},     {"127.0.0.1:", {}},     {"127.0.0.2:80", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto port = ParseListenAddress(c.address);
    // Asks whether a port is expected at all, not whether it is nonzero, so "localhost:0" is
    // checked as an accepted address.
    if (c.port) {
      ASSERT_TRUE(port.has_value()) << port.error().message;
      EXPECT_EQ(*port, *c.port);
    } else {
      EXPECT_FALSE(port.has_value());
    }
  }
  EXPECT_NE(ParseListenAddress("0.0.0.0:8080").error().message.find("only listens on 127.0.0.1"),
            std::string::npos);
}

TEST(HttpBridgeToken, FreshTokensAreRandomHex) {
  std::string a = NewToken();
  std::string b = NewToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsUsableToken(a));
  // Too short, too long, or with a character that does not belong: a ';' would end a cookie's
  // value, and a space would split a header's.
  for (const std::string& bad :
       std::vector<std::string>{"", "short", std::string(200, 'a'), std::string(40, 'a') + ";",
                                std::string(40, 'a') + " x"}) {
    EXPECT_FALSE(IsUsableToken(bad)) << bad;
  }
}

TEST(HttpBridgeBind, RefusesAPortInUse) {
  testing::RecordingFrontend frontend;
  BindingRegistry registry;
  HttpBridge first(frontend.context(), registry, HttpBridgeOptions{.token = kToken});
  // Bind alone takes the port, so the first bridge need not run for the second to be turned away.
  auto port = first.Bind(0);
  ASSERT_TRUE(port.has_value());
  HttpBridge second(frontend.context(), registry, HttpBridgeOptions{.token = kToken});
  // Must fail here and not later in Run. A socket option that lets two sockets share a port could
  // make this succeed and split the requests between two bridges.
  auto taken = second.Bind(*port);
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().message.find("cannot listen on 127.0.0.1:"), std::string::npos);
}

}  // namespace
}  // namespace zandrel::shell
