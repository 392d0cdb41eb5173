/*
 * Checks which addresses are accepted for the browser and how an accepted one is passed on. A
 * table runs through the check alone, and the refused entries also through the opening call, which
 * must fail by itself without relying on its caller. Outside Windows a script takes the place of
 * xdg-open and writes down its argument and the token variable, and the test waits for that file
 * and compares it.
 */
#include "platform/open_url.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fixtures.h"

namespace zandrel::platform {
namespace {

TEST(OpenUrl, AcceptsOnlyWebAddresses) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"https://zandrel.app/livery/12", true},
      {"http://127.0.0.1:8080/?token=x", true},
      {"HTTPS://Example.com", true},
      {"https://user@example.com/", true},
      {"", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"zandrel://app/", false},
      {"mailto:someone@example.com", false},
      {"--version", false},
      {"https://", false},
      {"https:///path", false},
      {"http://:80/", false},
      {"https://example.com/a b", false},
      {" https://example.com", false},
      {"https://example.com/\n", false},
      {"https://example.com/" + std::string(9000, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60));
    EXPECT_EQ(CheckBrowserUrl(c.url).has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_FALSE(OpenUrl(c.url).has_value()) << "refused before anything runs";
    }
  }
}

// A stand-in xdg-open on PATH records what it was asked to open.
TEST(OpenUrl, HandsTheAddressToXdgOpen) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows opens addresses through the shell, not xdg-open";
#endif
  testing::TempDir dir;
  auto record = dir / "opened.txt";
  auto script = dir / "xdg-open";
  testing::WriteFile(script,
                     "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"${ZANDREL_SERVE_TOKEN:-none}\" >> \"" +
                         record.string() + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  testing::ScopedEnv env_path("PATH", dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  // The token is set here so that "none" in the record can only mean that it was removed for the
  // started program.
  testing::ScopedEnv token("ZANDREL_SERVE_TOKEN", std::string(64, 'f'));

  ASSERT_TRUE(OpenUrl("https://zandrel.app/x?a=1&b=2").has_value());
  // The opening call may return before the script has run, so the test polls for up to 2000 times
  // 10 ms, about 20 seconds.
  for (int i = 0; i < 2000 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The shell creates the file for the redirection before printf fills it, so the file can exist
  // while still empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::ReadFile(record), "https://zandrel.app/x?a=1&b=2|none\n")
      << "the address arrives as one argument, and the browser never sees the serve token";
}

}  // namespace
}  // namespace zandrel::platform
