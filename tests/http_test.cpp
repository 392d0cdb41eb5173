// Linux only: the libcurl engine; the WinHTTP engine has its own tests in windows/.
#include "net/http.h"

#include <gtest/gtest.h>

#include <array>

#include "api/records.h"
#include "core/settings.h"
#include "demo/livery_server.h"
#include "net/curl_util.h"
#include "support/raw_http_server.h"

namespace zandrel::net {
namespace {

using demo::Reply;

// Gives each test its own running server, settings and helper. The helper gets its key through
// api_key, which reads the settings on demand, so SetApiKey affects the next request without
// rebuilding http. api_key and build must stay declared above http, whose initializer uses them.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(server.Start().has_value());
    SetApiKey("secret-key");
  }

  void SetApiKey(const std::string& key) {
    // Starts from the current values so that only the key changes and the other settings survive
    // the update.
    settings::Values values = settings.Get();
    values.ApiKey = key;
    settings.Update(values);
  }

  demo::LiveryServer server;
  settings::Settings settings;
  core::BuildInfo build{"1.4.2", "0a1b2c3d"};
  ApiKeySource api_key = [this] { return settings.Get().ApiKey; };
  HttpHelper http{HeadersHelper(api_key, &build)};
};

// The first letter and each letter after a hyphen become upper case, the rest lower case. The
// empty segment in "x-a--b" is kept, and a name with a space, which is not a valid header name,
// comes back unchanged.
TEST(HeadersTest, CanonicalNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"api-key", "Api-Key"},
      {"USER-AGENT", "User-Agent"},
      {"accept-encoding", "Accept-Encoding"},
      {"x-a--b", "X-A--B"},
      {"content-md5", "Content-Md5"},
      {"bad header", "bad header"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.out) << c.in;
}

TEST(HeadersTest, HeaderSetsReadTheKeyAtEachCall) {
  settings::Settings settings;
  core::BuildInfo build{"2.0.0", "deadbeef"};
  // Built before the key is set and not rebuilt, so the last check fails if the key is copied at
  // construction.
  HeadersHelper headers([&settings] { return settings.Get().ApiKey; }, &build);
  EXPECT_EQ(headers.GetHeaders(false),
            (HeaderMap{{"User-Agent", "zandrel-client 2.0.0 deadbeef"}}));
  // Asking for authorization adds Api-Key even while the key is empty: the flag decides whether
  // the header is present, not the value.
  EXPECT_EQ(headers.GetHeaders(true),
            (HeaderMap{{"Api-Key", ""}, {"User-Agent", "zandrel-client 2.0.0 deadbeef"}}));
  settings::Values values;
  values.ApiKey = "new";
  settings.Update(values);
  EXPECT_EQ(headers.GetAuthorizedHeaders().at("Api-Key"), "new");
}

TEST_F(HttpTest, SendsExactlyTheClientHeaders) {
  server.SetUser(Json{{"id", 1}});
  api::CurrentUser user;
  ASSERT_TRUE(http.UnmarshalJSONFromHttpGet(server.Url("/api/userme"), true, &user).has_value());
  api::CarList cars;
  ASSERT_TRUE(http.UnmarshalJSONFromHttpGet(server.Url("/api/cars"), false, &cars).has_value());
  SetApiKey("");
  ASSERT_TRUE(http.UnmarshalJSONFromHttpGet(server.Url("/api/userme"), true, &user).has_value());
  // Plain HttpGet, unlike the JSON calls above, adds no Accept-Encoding; the fourth expectation
  // below checks this.
  auto raw = http.HttpGet(server.Url("/api/cars"), false);
  ASSERT_TRUE(raw.has_value());
  // Releases the response, body unread, before the recorded requests are examined.
  raw->reset();

  auto requests = server.Requests();
  // Fatal, because the checks below index the requests in the order they were sent.
  ASSERT_EQ(requests.size(), 4u);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Host holds the server's address and port, which are not part of the client's own header set.
  auto without_host = [](Headers headers) {
    std::erase_if(headers, [](const auto& h) { return h.first == "Host"; });
    return headers;
  };
  // As the server saw them (ordered by name), with canonical names.
  EXPECT_EQ(without_host(requests[0].headers),
            (Headers{{"Accept-Encoding", "application/json"},
                     {"Api-Key", "secret-key"},
                     {"User-Agent", "zandrel-client 1.4.2 0a1b2c3d"}}));
  EXPECT_EQ(without_host(requests[1].headers),
            (Headers{{"Accept-Encoding", "application/json"},
                     {"User-Agent", "zandrel-client 1.4.2 0a1b2c3d"}}));
  // cpp-httplib drops empty header values; the empty key is checked on the raw request below.
  EXPECT_EQ(without_host(requests[2].headers),
            (Headers{{"Accept-Encoding", "application/json"},
                     {"User-Agent", "zandrel-client 1.4.2 0a1b2c3d"}}));
  EXPECT_EQ(without_host(requests[3].headers),
            (Headers{{"User-Agent", "zandrel-client 1.4.2 0a1b2c3d"}}));
}

// libcurl treats a custom header written as "Name:" with nothing after it as an order to remove
// that header; sending it empty needs the form "Name;". The raw server is used here because it
// keeps the request head as it arrived.
TEST_F(HttpTest, EmptyApiKeyIsSentAsEmptyHeader) {
  SetApiKey("");
  testing::RawHttpServer capture(
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  api::CurrentUser user;
  ASSERT_TRUE(http.UnmarshalJSONFromHttpGet(capture.Url("/api/userme"), true, &user).has_value());
  std::string head = capture.Head();
  EXPECT_NE(head.find("\r\nApi-Key:\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Accept:"), std::string::npos) << head;
}

// A CR LF inside the key would end the Api-Key line and start a second header. The call must fail
// before anything is sent, hence the empty request list at the end.
TEST_F(HttpTest, HeaderValuesCannotInjectLines) {
  SetApiKey("key\r\nX-Injected: 1");
  api::CurrentUser user;
  auto result = http.UnmarshalJSONFromHttpGet(server.Url("/api/userme"), true, &user);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("invalid header field value for \"Api-Key\""),
            std::string::npos);
  // The message names the header but must not repeat its value, since that value is the user's
  // key.
  EXPECT_EQ(result.error().message.find("key\r\n"), std::string::npos);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpTest, OnlyStatus200IsAccepted) {
  // 201 and 204 count as success in HTTP but are refused here too. The body "[]" would decode into
  // a CarList, so the status is the only reason for these calls to fail.
  for (int status : {201, 204, 304, 403, 404, 500}) {
    Reply reply;
    reply.status = status;
    // HTTP allows no body with 204 and 304.
    reply.body = status == 304 || status == 204 ? "" : "[]";
    server.SetReply("/api/cars", reply);
    api::CarList cars;
    auto result = http.UnmarshalJSONFromHttpGet(server.Url("/api/cars"), false, &cars);
    ASSERT_FALSE(result.has_value()) << status;
    EXPECT_EQ(result.error().message, "invalid status code " + std::to_string(status));
  }
}

TEST_F(HttpTest, FollowsRedirects) {
  Reply redirect;
  redirect.status = 302;
  // The target is relative, so the client has to resolve it against the URL it just requested.
  redirect.headers = {{"Location", "/api/cars"}};
  server.SetReply("/old", redirect);
  server.SetCars(Json::array({{{"id", 3}}}));
  api::CarList cars;
  auto result = http.UnmarshalJSONFromHttpGet(server.Url("/old"), false, &cars);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(cars.size(), 1u);
  EXPECT_EQ(server.Requests("/api/cars").size(), 1u);
}

// The key is the user's credential for the service: a redirect elsewhere must not carry it.
TEST_F(HttpTest, ApiKeyGoesOnlyToTheServiceOrigin) {
  demo::LiveryServer other;
  ASSERT_TRUE(other.Start().has_value());
  other.SetCars(Json::array());
  server.SetCars(Json::array());
  // An origin is scheme, host and port together. The last row reaches the same server through the
  // name localhost, yet gets no key: host names are compared as written, not by the address they
  // resolve to.
  struct Case {
    std::string name;
    std::string location;
    demo::LiveryServer* target;
    bool gets_key;
  } cases[] = {
      {"same origin", server.Url("/api/cars"), &server, true},
      {"relative", "/api/cars", &server, true},
      {"another port", other.Url("/api/cars"), &other, false},
      {"another host name", "http://localhost:" + std::to_string(server.port()) + "/api/cars",
       &server, false},
  };
  for (const auto& c : cases) {
    // Both logs are emptied for each row, so the counts and at(0) below refer to this row's
    // requests alone.
    server.ClearRequests();
    other.ClearRequests();
    Reply redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", c.location}};
    server.SetReply("/moved", redirect);
    api::CarList cars;
    auto result = http.UnmarshalJSONFromHttpGet(server.Url("/moved"), true, &cars);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    // The first request goes to the address the caller chose and carries the key in every row;
    // only the second hop differs.
    EXPECT_EQ(server.Requests("/moved").at(0).Header("Api-Key"), "secret-key") << c.name;
    auto arrived = c.target->Requests("/api/cars");
    ASSERT_EQ(arrived.size(), 1u) << c.name;
    EXPECT_EQ(arrived[0].HasHeader("Api-Key"), c.gets_key) << c.name;
    // Losing the key must not cost the other headers: User-Agent still goes to a foreign origin.
    EXPECT_EQ(arrived[0].Header("User-Agent"), "zandrel-client 1.4.2 0a1b2c3d") << c.name;
  }
}

TEST_F(HttpTest, RedirectChainsAreBounded) {
  Reply loop;
  loop.status = 302;
  loop.headers = {{"Location", "/loop"}};
  server.SetReply("/loop", loop);
  api::CarList cars;
  auto result = http.UnmarshalJSONFromHttpGet(server.Url("/loop"), true, &cars);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("stopped after 10 redirects"), std::string::npos)
      << result.error().message;
  // The first request plus ten followed redirects make eleven; the redirect in the eleventh answer
  // is the one refused.
  EXPECT_EQ(server.Requests("/loop").size(), 11u);

  Reply elsewhere;
  elsewhere.status = 301;
  // A server's answer must not be able to turn a web request into a read of a local file.
  elsewhere.headers = {{"Location", "file:///etc/hostname"}};
  server.SetReply("/file", elsewhere);
  auto refused = http.UnmarshalJSONFromHttpGet(server.Url("/file"), true, &cars);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("refused redirect"), std::string::npos)
      << refused.error().message;
}

// NextRedirect takes the chain's first URL, the current one, the target and the number of
// redirects already followed. It returns no value when the hop is refused; otherwise same_origin
// tells whether the target still has the origin of the first URL.
TEST(RedirectRulesTest, NextHop) {
  // Host case and an explicit default port make no difference, so "API.example:443" matches
  // "api.example" under https, while port 8443 does not. Going from https to http is refused, also
  // from another host in mid-chain. With 9 redirects followed one more is allowed; with 10 it is
  // refused.
  struct Case {
    std::string current;
    std::string target;
    int followed;
    bool allowed;
    bool same_origin;
  } cases[] = {
      {"https://api.example/a", "https://api.example/b", 0, true, true},
      {"https://api.example/a", "https://API.example:443/b", 0, true, true},
      {"https://api.example/a", "https://api.example:8443/b", 0, true, false},
      {"https://api.example/a", "https://cdn.example/b", 0, true, false},
      {"https://api.example/a", "http://api.example/b", 0, false, false},
      {"https://cdn.example/a", "http://api.example/b", 3, false, false},
      {"http://127.0.0.1:8080/a", "http://localhost:8080/b", 0, true, false},
      {"https://api.example/a", "ftp://api.example/b", 0, false, false},
      {"https://api.example/a", "https://api.example/b", 9, true, true},
      {"https://api.example/a", "https://api.example/b", 10, false, false},
  };
  const std::string original =
      "https://api.example/first";  // the chain began here, except for the loopback case
  for (const auto& c : cases) {
    std::string start = c.current.starts_with("http://127") ? c.current : original;
    auto hop = NextRedirect(start, c.current, c.target, c.followed);
    ASSERT_EQ(hop.has_value(), c.allowed) << c.current << " -> " << c.target;
    // A refused hop was already checked by the assertion above and has no URL to compare.
    if (!hop) continue;
    // The URL is passed on as written, without lowering the host or dropping ":443".
    EXPECT_EQ(hop->url, c.target);
    EXPECT_EQ(hop->same_origin, c.same_origin) << c.current << " -> " << c.target;
  }
}

// The limit counts bytes of the body, and the ellipsis comes on top of it. In "ab" + euro + "cd"
// the euro sign fills bytes 2 to 4, so limits 3 and 4 fall inside it and the cut moves back to
// "ab", while 5 keeps it whole. Four stray continuation bytes offer no character start, so the cut
// moves back to zero and the ellipsis alone remains.
TEST(BodyExcerptTest, LongBodiesAreCutBetweenCharacters) {
  std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string body;
    size_t max;
    std::string excerpt;
  } cases[] = {
      {"short", 200, "short"},
      {std::string(200, 'a'), 200, std::string(200, 'a')},
      {std::string(201, 'a'), 200, std::string(200, 'a') + "\u2026"},
      {"ab" + euro + "cd", 3, "ab\u2026"},
      {"ab" + euro + "cd", 4, "ab\u2026"},
      {"ab" + euro + "cd", 5, "ab" + euro + "\u2026"},
      {"\x80\x80\x80\x80", 2, "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(BodyExcerpt(c.body, c.max), c.excerpt) << c.body;
}

TEST_F(HttpTest, DecodeFailuresQuoteAShortenedBody) {
  Reply reply;
  // 100,013 bytes, of which the message may quote the first 200.
  reply.body = "<html>" + std::string(100'000, 'x') + "</html>";
  server.SetReply("/api/cars", reply);
  api::CarList cars;
  auto result = http.UnmarshalJSONFromHttpGet(server.Url("/api/cars"), false, &cars);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message.starts_with("error unmarshaling " + reply.body.substr(0, 200) +
                                                 "\u2026 : "))
      << result.error().message.substr(0, 300);
  // Also bounds the decoder's own text after the colon, which could otherwise bring the long body
  // back in.
  EXPECT_LT(result.error().message.size(), 1000u);
}

TEST_F(HttpTest, DecodeFailuresCarryTheWholeBody) {
  // Four ways to fail: no JSON at all, a field of the wrong type, a list that breaks off inside
  // its second object, and an object where a list is expected. These bodies are short enough to be
  // quoted whole, without an ellipsis.
  struct Case {
    std::string body;
    std::string decoder_text;
  } cases[] = {
      {"<html>Service down</html>", "parse error"},
      {R"([{"id": "seven"}])", "cannot unmarshal string into field \"id\" of type int"},
      {R"([{"id": 1}, {"id": 2)", "parse error"},
      {R"({"id": 1})", "cannot unmarshal object"},
  };
  for (const auto& c : cases) {
    Reply reply;
    reply.body = c.body;
    server.SetReply("/api/cars", reply);
    api::CarList cars;
    auto result = http.UnmarshalJSONFromHttpGet(server.Url("/api/cars"), false, &cars);
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_TRUE(result.error().message.starts_with("error unmarshaling " + c.body + " : "))
        << result.error().message;
    EXPECT_NE(result.error().message.find(c.decoder_text), std::string::npos)
        << result.error().message;
  }
}

// JSON null counts as an empty list, not as a type mismatch, unlike the object in the test above.
TEST_F(HttpTest, NullAnswerLeavesTargetEmpty) {
  Reply reply;
  reply.body = "null";
  server.SetReply("/api/cars", reply);
  api::CarList cars;
  EXPECT_TRUE(http.UnmarshalJSONFromHttpGet(server.Url("/api/cars"), false, &cars).has_value());
  EXPECT_TRUE(cars.empty());
}

TEST_F(HttpTest, OversizedBodyIsRefused) {
  HttpHelper small(HeadersHelper(api_key, &build), HttpOptions{.max_json_body = 1024});
  Reply reply;
  // 4,002 bytes of valid JSON, an empty array padded with spaces, so that the size limit is the
  // only thing that can refuse it.
  reply.body = "[" + std::string(4000, ' ') + "]";
  server.SetReply("/api/cars", reply);
  api::CarList cars;
  auto result = small.UnmarshalJSONFromHttpGet(server.Url("/api/cars"), false, &cars);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "response body is larger than 1024 bytes");
}

TEST_F(HttpTest, ClientErrorsArePassedOn) {
  demo::LiveryServer stopped;
  ASSERT_TRUE(stopped.Start().has_value());
  // Taken while the server runs, because the URL needs its port; after Stop nothing should be
  // listening there and the connection fails.
  std::string closed_url = stopped.Url("/api/cars");
  stopped.Stop();

  // Covers a failed connection, text that is no URL, and two schemes other than http and https.
  // libcurl can be built to handle ftp and file itself, so being no web address does not make them
  // fail on its own.
  for (std::string url : {closed_url, std::string("not a url"), std::string("ftp://127.0.0.1/x"),
                          std::string("file:///etc/passwd")}) {
    api::CarList cars;
    auto result = http.UnmarshalJSONFromHttpGet(url, false, &cars);
    ASSERT_FALSE(result.has_value()) << url;
    // The prefix marks a failure of the request itself, as opposed to a bad status or an
    // undecodable body, and quotes the URL as the caller gave it.
    EXPECT_TRUE(result.error().message.starts_with("Get \"" + url + "\": "))
        << result.error().message;
  }
}

// A 404 is a successful result here: HttpGet reports an error when no response arrives, and
// judging the status is left to the caller, unlike in UnmarshalJSONFromHttpGet.
TEST_F(HttpTest, HttpGetLeavesStatusAndBodyToTheCaller) {
  Reply reply;
  reply.status = 404;
  reply.content_type = "text/plain";
  reply.body = "missing";
  server.SetReply("/file", reply);
  auto response = http.HttpGet(server.Url("/file"), false);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ((*response)->StatusCode(), 404);
  EXPECT_EQ((*response)->Status(), "404 Not Found");
  // The lower-case name shows that the lookup does not depend on case.
  EXPECT_EQ((*response)->Header("content-type"), "text/plain");
  auto body = (*response)->ReadAll(100);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "missing");
}

TEST_F(HttpTest, HttpGetBodyIsReadInPieces) {
  std::string content(300'000, '\0');
  // Multiplying by 7 runs through all 256 byte values, zero included, before repeating. The
  // 1,000-byte piece is no multiple of 256, so a lost or swapped piece would shift the pattern and
  // show in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  server.SetFile("/big.bin", content);
  auto response = http.HttpGet(server.Url("/big.bin"), false);
  ASSERT_TRUE(response.has_value());
  std::string got;
  std::array<char, 1000> piece;
  while (true) {
    auto n = (*response)->Read(piece);
    ASSERT_TRUE(n.has_value()) << n.error().message;
    // Zero bytes means the end of the body; a broken transfer arrives as an error instead and is
    // caught by the line above.
    if (*n == 0) break;
    // A read may fill less than the whole array, so just the first *n bytes are taken.
    got.append(piece.data(), *n);
  }
  EXPECT_EQ(got, content);
}

TEST_F(HttpTest, DroppedConnectionFailsTheRead) {
  Reply reply;
  reply.body = R"([{"id": 1}, {"id": 2}, {"id": 3}])";
  // Less than the 33-byte body, so the connection ends before the announced content is complete.
  reply.drop_after = 10;
  server.SetReply("/api/cars", reply);
  api::CarList cars;
  auto result = http.UnmarshalJSONFromHttpGet(server.Url("/api/cars"), false, &cars);
  ASSERT_FALSE(result.has_value());
  // The "Get" prefix, not "error unmarshaling", shows that a cut-off body is reported as a
  // transport failure rather than handed to the decoder.
  EXPECT_TRUE(result.error().message.starts_with("Get \"")) << result.error().message;
}

// A body that keeps coming but too slowly fails at the time limit, also when the caller
// reads it after HttpGet returned.
TEST_F(HttpTest, SlowBodyHitsTheTimeLimit) {
  Reply reply;
  reply.body = std::string(400, 'x');
  reply.trickle_bytes = 10;
  reply.trickle_interval = std::chrono::milliseconds(500);  // 20 s for the whole body
  server.SetReply("/slow", reply);

  // HttpGet returns once the headers are in, so the status is known while the body is still
  // trickling; the limit goes on running and ends the later ReadAll.
  auto response = http.HttpGet(server.Url("/slow"), false);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ((*response)->StatusCode(), 200);
  // The 1 MiB cap is far above the 400 bytes sent, so size cannot be what makes the read fail.
  auto body = (*response)->ReadAll(1 << 20);
  ASSERT_FALSE(body.has_value());
  EXPECT_NE(body.error().message.find("timed out"), std::string::npos) << body.error().message;
}

TEST_F(HttpTest, SlowHeadersHitTheTimeLimit) {
  // A separate helper with a 500 ms limit; the server holds its headers back for 5 s, so the call
  // must give up before any status arrives. The fixture's helper keeps its own limit.
  HttpHelper quick(HeadersHelper(api_key, &build),
                   HttpOptions{.time_limit = std::chrono::milliseconds(500)});
  Reply reply;
  reply.header_delay = std::chrono::seconds(5);
  server.SetReply("/api/cars", reply);
  api::CarList cars;
  auto result = quick.UnmarshalJSONFromHttpGet(server.Url("/api/cars"), false, &cars);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("timed out"), std::string::npos) << result.error().message;
}

}  // namespace
}  // namespace zandrel::net
