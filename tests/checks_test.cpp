/*
 * Runs the version check, the menu settings lookup and the current-user lookup against a local
 * HTTP server that plays both the release host and the livery service. Environment variables point
 * the code at that server, and a recording front end collects the events and log text. Results are
 * therefore checked in several places: the returned value, its JSON form, what was announced, and
 * the requests the server saw. Startup must come before a check that announces its result, since
 * it hands over the front end's context.
 */
#include "checks/checks.h"

#include <gtest/gtest.h>

#include "demo/livery_server.h"
#include "net/http.h"
#include "shell/bindings.h"
#include "support/fixtures.h"

namespace zandrel::checks {
namespace {

using testing::RecordingFrontend;
using testing::ScopedEnv;

// A release host on 127.0.0.1 and a build that runs 1.2.0 / abcdef12.
class ChecksTest : public ::testing::Test {
 protected:
  // The host starts first so that BaseUrl() names a running server. If it cannot start, the fatal
  // assertion ends SetUp and the test body is skipped.
  void SetUp() override {
    ASSERT_TRUE(host_.Start().has_value());
    release_url_.emplace("ZANDREL_RELEASE_URL", host_.BaseUrl());
    SetPreRelease(false);
    checks_.OnStartup(frontend_.ctx());
  }

  // Changes a copy of the current values and stores the whole set back. The API key is set as
  // well, so that its absence from a release request means it was held back, not that there was
  // none.
  void SetPreRelease(bool on) {
    settings::Values values = settings_.Get();
    values.ApiKey = "secret-api-key";
    values.PreRelease = on;
    settings_.Update(values);
  }

  void SetManifest(const Json& manifest, const std::string& path = "/current.json") {
    host_.SetFile(path, manifest.dump(), "application/json");
  }

  demo::LiveryServer host_;
  // Optional so that a test can change the address midway: emplace destroys the old ScopedEnv
  // before it builds the new one, so the old one's cleanup cannot undo the new value.
  std::optional<ScopedEnv> release_url_;
  settings::Settings settings_;
  core::BuildInfo build_{"1.2.0", "abcdef12"};
  // The lambda reads the key when called, so a key stored after construction still reaches the
  // requests. It refers to settings_, and the helper is given &build_, so both must be declared
  // before http_; checks_ takes pointers to all three and comes last.
  net::HttpHelper http_{net::HeadersHelper([&s = settings_] { return s.Get().ApiKey; }, &build_)};
  RecordingFrontend frontend_;
  Checks checks_{&build_, &settings_, &http_};
};

// Newer means different, not higher: 1.1.9 counts as newer than 1.2.0, and so does "1.2.0 " with
// its trailing space. A manifest with a missing or empty version is not newer, even if its commit
// differs.
TEST_F(ChecksTest, ComparesTheManifestWithTheRunningBuild) {
  struct Case {
    Json manifest;
    bool newer;
  };
  const Case cases[] = {
      {{{"version", "1.2.0"}, {"commit", "abcdef12"}}, false},
      {{{"version", "1.2.0"}, {"commit", "abcdef13"}}, true},
      {{{"version", "1.1.9"}, {"commit", "abcdef12"}}, true},
      {{{"version", "1.2.0 "}, {"commit", "abcdef12"}}, true},
      {{{"commit", "0000"}}, false},
      {{{"version", ""}, {"commit", "0000"}}, false},
  };
  for (const auto& c : cases) {
    SetManifest(c.manifest);
    VersionCheck check = CheckForCurrentVersion("1.2.0", "abcdef12", false, http_);
    EXPECT_EQ(check.IsNewer, c.newer) << c.manifest.dump();
    EXPECT_EQ(check.Current.Version, "1.2.0");
    EXPECT_EQ(check.Current.Commit, "abcdef12");
    EXPECT_EQ(check.Remote.Version, c.manifest.value("version", ""));
    Json json = check;
    // The JSON leaves is_newer out when it is false, and error out when there is none. The remote
    // version and commit are written even when they are empty.
    EXPECT_EQ(json.contains("is_newer"), c.newer);
    EXPECT_FALSE(json.contains("error"));
    EXPECT_TRUE(json["remote"].contains("version"));
    EXPECT_TRUE(json["remote"].contains("commit"));
  }
}

TEST_F(ChecksTest, FailedFetchesReadAsNoRelease) {
  // The entry that changes the address must stay last: it leaves the variable pointing away from
  // host_, so an entry after it would fail for that reason and not for its own.
  const std::function<void()> failures[] = {
      [&] { host_.SetFile("/current.json", "not json", "text/plain"); },
      [&] { host_.SetFile("/current.json", R"({"version": 3})"); },
      [&] { host_.SetReply("/current.json", demo::Reply{.status = 404}); },
      [&] { host_.SetReply("/current.json", demo::Reply{.status = 204}); },
      [&] { release_url_.emplace("ZANDREL_RELEASE_URL", "http://127.0.0.1:1"); },
  };
  for (const auto& arrange : failures) {
    arrange();
    VersionCheck check = CheckForCurrentVersion("1.2.0", "abcdef12", false, http_);
    EXPECT_EQ(check.Remote, Release{});
    EXPECT_FALSE(check.IsNewer);
    // Not newer, but not "up to date" either: the page is told why the check failed.
    EXPECT_FALSE(check.Error.empty());
    EXPECT_EQ(Json(check)["error"], check.Error);
    // GetRelease fails the same way but gives no reason; its caller sees just an empty release.
    EXPECT_EQ(GetRelease(false, http_), Release{});
  }
}

// Both manifests are in place at once, so the answer shows which path was asked. The one at
// /current.json equals the running build, so IsNewer must turn false once the setting is off.
TEST_F(ChecksTest, PreReleaseAsksForTheDevelopmentManifestWithoutTheApiKey) {
  SetManifest({{"version", "1.3.0-dev"}, {"commit", "1"}}, "/dev.json");
  SetManifest({{"version", "1.2.0"}, {"commit", "abcdef12"}});
  SetPreRelease(true);
  VersionCheck check = checks_.checkNewVersion();
  EXPECT_TRUE(check.PreRelease);
  EXPECT_TRUE(check.IsNewer);
  EXPECT_EQ(check.Remote.Version, "1.3.0-dev");
  EXPECT_EQ(Json(check)["pre_release"], true);

  SetPreRelease(false);
  check = checks_.checkNewVersion();
  EXPECT_FALSE(check.IsNewer);
  EXPECT_FALSE(Json(check).contains("pre_release"));

  auto requests = host_.Requests();
  // One request per check, and no fallback from one manifest to the other.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/dev.json");
  EXPECT_EQ(requests[1].path, "/current.json");
  for (const auto& r : requests) {
    EXPECT_FALSE(r.HasHeader("Api-Key"));
    EXPECT_EQ(r.Header("User-Agent"), "zandrel-client 1.2.0 abcdef12");
  }
}

TEST_F(ChecksTest, CheckVersionAnnouncesAndLogsTheResult) {
  SetManifest({{"version", "2.0.0"},
               {"commit", "feed"},
               {"files", {{{"name", "zandrel"}, {"path", "https://x/zandrel"}}}}});
  shell::BindingRegistry registry;
  auto bindings = checks_.Bind();
  // The registry gets a raw pointer, so bindings must stay alive for as long as calls are made.
  registry.Add("checks", "CheckVersion", bindings.get(), &Bindings::CheckVersion);
  auto outcome = registry.Call("checks", "CheckVersion", Json::array());
  // There are two levels of success: the outer value says the call could be made, the inner one
  // that the method itself succeeded.
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->result.has_value());
  EXPECT_EQ((*outcome->result)["is_newer"], true);

  auto events = frontend_.Events("versionCheck:processed");
  ASSERT_EQ(events.size(), 1u);
  // The page gets the same JSON by both routes, as the return value and as the event's single
  // argument.
  EXPECT_EQ(events[0].args, Json::array({*outcome->result}));
  EXPECT_NE(frontend_.LogText().find(
                "Version Check checks.VersionCheck{Current:checks.Version{Version:\"1.2.0\", "
                "Commit:\"abcdef12\"}, Remote:checks.Release{Version:\"2.0.0\""),
            std::string::npos)
      << frontend_.LogText();

  // An unreachable host still announces a result: the running version, not newer, and why
  // the release is unknown.
  release_url_.emplace("ZANDREL_RELEASE_URL", "http://127.0.0.1:1");
  VersionCheck check = checks_.checkNewVersion();
  EXPECT_FALSE(check.IsNewer);
  events = frontend_.Events("versionCheck:processed");
  // The recorded events add up over the test, so the second check's event is at index 1.
  ASSERT_EQ(events.size(), 2u);
  Json announced = events[1].args[0];
  EXPECT_EQ(announced["error"], check.Error);
  EXPECT_NE(check.Error.find("127.0.0.1"), std::string::npos) << check.Error;
  // The error text is compared above and then taken out, so the rest can be matched as exact text.
  // That match also fixes the key order and shows that is_newer is absent.
  announced.erase("error");
  EXPECT_EQ(
      announced.dump(),
      R"({"current":{"version":"1.2.0","commit":"abcdef12"},"remote":{"version":"","commit":""}})");
}

TEST_F(ChecksTest, BindingsReadTheMenuSettingsAndAskForTheCurrentUser) {
  testing::TempDir documents;
  testing::WriteFile(documents / "Assetto Corsa Competizione" / "Config" / "menuSettings.json",
                     R"({"texCap": 1, "texDDS": 1})");
  // Leads the lookup to the temporary folder, so the file written above is found in place of a
  // real one.
  ScopedEnv documents_dir("XDG_DOCUMENTS_DIR", documents.path().string());

  ScopedEnv service("ZANDREL_SERVICE_URL", host_.BaseUrl());
  host_.SetUser({{"id", 7}, {"name", "driver"}, {"displayName", "Driver Seven"}});

  shell::BindingRegistry registry;
  auto bindings = checks_.Bind();
  registry.Add("checks", "CheckMenuSettings", bindings.get(), &Bindings::CheckMenuSettings);
  registry.Add("checks", "GetCurrentUser", bindings.get(), &Bindings::GetCurrentUser);

  auto menu = registry.Call("checks", "CheckMenuSettings", Json::array());
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(*menu->result, Json::parse(R"({"texCap": 1, "texDDS": 1})"));

  auto user = registry.Call("checks", "GetCurrentUser", Json::array());
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ((*user->result)["id"], 7);
  EXPECT_EQ(frontend_.Events("currentUser:loaded").size(), 1u);
  auto requests = host_.Requests("/api/userme");
  ASSERT_EQ(requests.size(), 1u);
  // Unlike a release request, a request to the livery service carries the API key.
  EXPECT_EQ(requests[0].Header("Api-Key"), "secret-api-key");
}

}  // namespace
}  // namespace zandrel::checks
