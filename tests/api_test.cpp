/*
 * Runs the endpoint calls over HTTP against a local demo server, so that URLs, headers, decoding
 * and error texts are checked together. A test loads replies into the server, makes a call through
 * the shared HttpHelper, then compares the result with the server's request log. The current-user
 * tests also read the events and log text that GetCurrentUser leaves in a recording frontend. The
 * API key flows from the fixture's settings through a callback into the request headers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "api/endpoints.h"
#include "core/settings.h"
#include "demo/livery_server.h"
#include "support/fixtures.h"

namespace zandrel::api {
namespace {

class EndpointsTest : public ::testing::Test {
 protected:
  // The server has to run before a test asks for its BaseUrl. ASSERT stops the test here when it
  // can't start, instead of letting later calls fail for a less clear reason.
  void SetUp() override {
    ASSERT_TRUE(server.Start().has_value());
    settings::Values values;
    values.ApiKey = "good-key";
    settings.Update(values);
  }

  // Counts lines that hold the needle, not occurrences: "Error: a Error: b\nok" gives 1 for
  // "Error:". Empty text gives 0.
  int CountLines(const std::string& text, const std::string& needle) {
    int count = 0;
    size_t line_start = 0;
    while (line_start < text.size()) {
      size_t end = text.find('\n', line_start);
      // A last line without a newline ends at the text's end; line_start then becomes size + 1 and
      // the loop stops.
      if (end == std::string::npos) end = text.size();
      if (text.substr(line_start, end - line_start).find(needle) != std::string::npos) ++count;
      line_start = end + 1;
    }
    return count;
  }

  demo::LiveryServer server;
  settings::Settings settings;
  core::BuildInfo build{"1.0.0", "12345678"};
  // Holds a reference to settings and a pointer to build, so both are declared above it and are
  // destroyed after it. The callback reads the key when it is called, which lets SetUp fill it in
  // later.
  net::HttpHelper http{net::HeadersHelper([&s = settings] { return s.Get().ApiKey; }, &build)};
  Endpoints endpoints() { return Endpoints(&http, server.BaseUrl()); }
};

TEST_F(EndpointsTest, LiveriesPathCarriesTheCollectionId) {
  EXPECT_EQ(LiveriesOfCollectionPath(42), "/api/livery-collection/42/liveries");
  // The id is written as it is, with no range check, so a negative one keeps its sign.
  EXPECT_EQ(LiveriesOfCollectionPath(-7), "/api/livery-collection/-7/liveries");

  server.SetCollectionLiveries(42, Json::parse(R"([{"id": 9, "title": "Red", "files": [
      {"id": "decals.png", "checksums": {"md5": "abc"}, "url": "https://x/d"}]}])"));
  Collection collection;
  collection.Id = 42;
  collection.Title = "ignored";
  auto liveries = endpoints().GetLiveriesOfCollection(collection);
  ASSERT_TRUE(liveries.has_value()) << liveries.error().message;
  ASSERT_EQ(liveries->size(), 1u);
  EXPECT_EQ((*liveries)[0].GetLiveryFileForName("decals.png")->Checksums.Md5, "abc");

  auto requests = server.Requests();
  // One call must cost one request; the path below carries the id 42 and nothing of the title.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/livery-collection/42/liveries");
  EXPECT_EQ(requests[0].Header("Api-Key"), "good-key");
}

TEST_F(EndpointsTest, ListCallsDecodeAndChooseHeaders) {
  // The second collection has an id and nothing else: missing keys must not fail the list.
  server.SetFollowedCollections(Json::parse(
      R"([{"id": 1, "title": "Season 3", "community": {"title": "GT Club"}}, {"id": 2}])"));
  server.SetCars(Json::parse(R"([{"id": 5, "title": "BMW M4", "game_id": 30}])"));

  auto collections = endpoints().GetFollowedCollections();
  ASSERT_TRUE(collections.has_value()) << collections.error().message;
  ASSERT_EQ(collections->size(), 2u);
  EXPECT_EQ((*collections)[0].Label(), "[GT Club] Season 3");

  auto cars = endpoints().GetCars();
  ASSERT_TRUE(cars.has_value()) << cars.error().message;
  // Looked up by game_id 30, not by the record's own id 5.
  EXPECT_EQ(cars->GetCar(30).Title, "BMW M4");

  auto followed = server.Requests("/api/livery-collections/followed");
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_TRUE(followed[0].HasHeader("Api-Key"));
  auto car_requests = server.Requests("/api/cars");
  ASSERT_EQ(car_requests.size(), 1u);
  // The same helper and key served both calls, so leaving the header out is the choice of the cars
  // call.
  EXPECT_FALSE(car_requests[0].HasHeader("Api-Key"));
}

TEST_F(EndpointsTest, ListCallErrorsArePassedOnUnchanged) {
  demo::Reply forbidden;
  forbidden.status = 403;
  server.SetReply("/api/livery-collections/followed", forbidden);
  auto collections = endpoints().GetFollowedCollections();
  ASSERT_FALSE(collections.has_value());
  EXPECT_EQ(collections.error().message, "invalid status code 403");

  demo::Reply broken;
  // The first element is valid and the second has a string for its id. One bad element fails the
  // whole list, and the error quotes the full body.
  broken.body = "[{\"id\": 1}, {\"id\": \"two\"}]";
  server.SetReply("/api/cars", broken);
  auto cars = endpoints().GetCars();
  ASSERT_FALSE(cars.has_value());
  EXPECT_TRUE(cars.error().message.starts_with("error unmarshaling " + broken.body + " : "));
}

TEST_F(EndpointsTest, BaseUrlComesFromTheEnvironment) {
  server.SetCars(Json::parse(R"([{"id": 1}])"));
  // The added slash must not double up with the path: the request is still logged as "/api/cars".
  // The variable is set before NewEndpoints is called.
  testing::ScopedEnv env("ZANDREL_SERVICE_URL", server.BaseUrl() + "/");
  auto from_env = NewEndpoints(&http);
  auto cars = from_env->GetCars();
  ASSERT_TRUE(cars.has_value()) << cars.error().message;
  EXPECT_EQ(server.Requests("/api/cars").size(), 1u);
}

TEST_F(EndpointsTest, CurrentUserSucceedsWhateverTheSuccessKeySays) {
  server.SetUser(Json::parse(
      R"({"id": 17, "name": "ann", "displayName": "Ann", "success": false,
          "autoFollowCollections": "yes"})"));
  testing::RecordingFrontend frontend;
  CurrentUser user = GetCurrentUser(frontend.ctx(), http, server.BaseUrl());
  // The reply says success false, yet the user comes back with true: a decoded reply is what
  // counts as success.
  EXPECT_EQ(user, (CurrentUser{17, "ann", "Ann", true, "yes"}));

  auto events = frontend.Events("currentUser:loaded");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].args, Json::array({Json(user)}));
  EXPECT_EQ(CountLines(frontend.LogText(), "Error:"), 0);
}

TEST_F(EndpointsTest, RejectedKeyGivesEmptyUserAndOneErrorLine) {
  server.SetUser(Json::parse(R"({"id": 17, "name": "ann"})"));
  server.RequireApiKey("other-key");
  testing::RecordingFrontend frontend;
  CurrentUser user = GetCurrentUser(frontend.ctx(), http, server.BaseUrl());
  // Built from defaults plus two fields, so the comparison also fails if the id 17 or the name
  // "ann" gets through.
  CurrentUser refused;
  refused.Error = "invalid status code 403";
  refused.KeyRefused = true;
  EXPECT_EQ(user, refused);

  auto events = frontend.Events("currentUser:loaded");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].args[0]["success"], false);
  EXPECT_EQ(events[0].args[0]["id"], 0);
  EXPECT_EQ(events[0].args[0]["key_refused"], true);
  EXPECT_EQ(events[0].args[0]["error"], "invalid status code 403");
  std::string log = frontend.LogText();
  EXPECT_EQ(CountLines(log, "Error: invalid status code 403"), 1) << log;
}

TEST_F(EndpointsTest, PartlyDecodedUserIsNotPassedOn) {
  demo::Reply reply;
  // The id and name are valid and displayName has the wrong type, so this catches a decoder that
  // leaves the fields it had already filled.
  reply.body = R"({"id": 17, "name": "ann", "displayName": 5})";
  server.SetReply("/api/userme", reply);
  testing::RecordingFrontend frontend;
  CurrentUser user = GetCurrentUser(frontend.ctx(), http, server.BaseUrl());
  EXPECT_EQ(user.ID, 0);
  EXPECT_EQ(user.Name, "");
  EXPECT_FALSE(user.KeyRefused);
  EXPECT_EQ(user.Error.rfind("error unmarshaling", 0), 0u) << user.Error;
  ASSERT_EQ(frontend.Events("currentUser:loaded").size(), 1u);
  EXPECT_EQ(frontend.Events("currentUser:loaded")[0].args[0], Json(user));
}

TEST_F(EndpointsTest, UnreachableServiceIsNotARefusedKey) {
  // Copied before Stop, so the call goes to an address where the server used to listen.
  std::string gone = server.BaseUrl();
  server.Stop();
  testing::RecordingFrontend frontend;
  CurrentUser user = GetCurrentUser(frontend.ctx(), http, gone);
  EXPECT_FALSE(user.Success);
  EXPECT_FALSE(user.KeyRefused);
  EXPECT_FALSE(user.Error.empty());
  Json sent = frontend.Events("currentUser:loaded").at(0).args[0];
  // The key is left out of the JSON when false, rather than sent as false; the refused case above
  // sends true.
  EXPECT_FALSE(sent.contains("key_refused"));
  EXPECT_EQ(sent["error"], user.Error);
}

}  // namespace
}  // namespace zandrel::api
