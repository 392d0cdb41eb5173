/*
 * Checks how a remote release is compared with a running build, where its manifest is looked up,
 * how the program's binary is picked from its file list, and how these values are written as JSON
 * and debug text. Each test builds its own values in memory and compares results with literals, so
 * the tests need no order among themselves. The JSON and debug forms are compared as whole
 * strings, which makes field order and the treatment of empty values part of the check.
 */
#include "checks/release.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace zandrel::checks {
namespace {

TEST(ReleaseTest, IsNewerComparesWholeStringsByteForByte) {
  struct Case {
    const char* remote_version;
    const char* remote_commit;
    bool newer;
  };
  // The running build is 1.2.0 / abcdef12.
  const Case cases[] = {
      {"1.2.0", "abcdef12", false},  // the running build itself
      {"1.2.0", "abcdef13", true},   // one character of the commit differs
      {"1.1.0", "abcdef12", true},   // lower versions count too: no ordering
      {"1.3.0", "abcdef12", true},
      {"1.2.0 ", "abcdef12", true},  // a trailing blank is a difference
      {"1.2.0", "ABCDEF12", true},   // letter case is a difference
      {"1.2.0", "", true},
      {"", "abcdef12", false},  // no version: never newer
      {"", "other", false},
  };
  for (const auto& c : cases) {
    // Filled by position: Version, then Commit. The remaining fields stay empty and must not
    // affect the answer.
    Release remote{c.remote_version, c.remote_commit};
    EXPECT_EQ(IsNewerRelease(remote, "1.2.0", "abcdef12"), c.newer)
        << "'" << c.remote_version << "' '" << c.remote_commit << "'";
  }
}

TEST(ReleaseTest, ManifestPathFollowsThePreReleaseFlag) {
  EXPECT_EQ(ManifestUrl("https://releases.example", false),
            "https://releases.example/current.json");
  EXPECT_EQ(ManifestUrl("https://releases.example", true), "https://releases.example/dev.json");
}

TEST(ReleaseTest, GetBinaryTakesTheFirstExactName) {
  const std::string exe = build::kExecutableName;
  std::string upper = exe;
  // toupper is undefined for negative values, so each char passes through unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  Release release;
  // Two entries share the name but not the URL, so the URL tells which one was taken.
  release.Files = {{"readme.txt", "u0"}, {exe, "u1"}, {exe, "u2"}};
  auto found = release.GetBinary();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Url, "u1");

  // An empty list and a list of near misses must give the same error. The upper-case entry is a
  // near miss only while kExecutableName holds a lower-case letter.
  for (const auto& files :
       {std::vector<ReleaseFile>{}, std::vector<ReleaseFile>{{upper, "u"}, {exe + " ", "u"}}}) {
    Release other;
    other.Files = files;
    auto missing = other.GetBinary();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "no suitable binary found with name '" + exe + "'");
  }
}

TEST(ReleaseTest, JsonFormsKeepKeysAndOmitEmptyValues) {
  VersionCheck check;
  check.Current = {"1.0.0", "abc"};
  EXPECT_EQ(
      Json(check).dump(),
      R"({"current":{"version":"1.0.0","commit":"abc"},"remote":{"version":"","commit":""}})");

  // An empty Version becomes {}, whereas an empty Release above still writes its version and
  // commit. An empty file entry also becomes {} and keeps its place in the array.
  check.Current = {};
  check.Remote = {
      "2.0.0", "def", "notes", "https://x/a.zip", {{"zandrel", "https://x/zandrel"}, {"", ""}}};
  check.IsNewer = true;
  check.PreRelease = true;
  EXPECT_EQ(
      Json(check).dump(),
      R"({"current":{},"remote":{"version":"2.0.0","commit":"def","description":"notes",)"
      R"("archive":"https://x/a.zip","files":[{"name":"zandrel","path":"https://x/zandrel"},{}]},)"
      R"("is_newer":true,"pre_release":true})");

  // The way back must turn the omitted keys into empty values again.
  auto decoded = json_util::Decode<VersionCheck>(Json(check));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, check);
}

TEST(ReleaseTest, ManifestDecodingIgnoresUnknownKeys) {
  auto release = json_util::DecodeText<Release>(
      R"({"version":"2.0","files":[{"name":"zandrel","path":"https://x/z","size":12,"sha":"x"}],
          "channel":"stable"})");
  ASSERT_TRUE(release.has_value()) << release.error().message;
  EXPECT_EQ(release->Version, "2.0");
  EXPECT_EQ(release->Commit, "");
  ASSERT_EQ(release->Files.size(), 1u);
  EXPECT_EQ(release->Files[0], (ReleaseFile{"zandrel", "https://x/z"}));

  // A known key of the wrong type fails the whole decode, as does a top-level array.
  EXPECT_FALSE(json_util::DecodeText<Release>(R"({"version":2})").has_value());
  EXPECT_FALSE(json_util::DecodeText<Release>(R"({"files":{"name":"x"}})").has_value());
  EXPECT_FALSE(json_util::DecodeText<Release>(R"(["version"])").has_value());
}

TEST(ReleaseTest, DebugStringNamesTypesAndFields) {
  VersionCheck check;
  check.Current = {"1.0", "abc"};
  // Quotes inside a value must come out escaped. Empty fields are written here, unlike in JSON.
  check.Remote.Version = "say \"hi\"";
  check.Remote.Files = {{"zandrel", "u"}};
  check.IsNewer = true;
  EXPECT_EQ(DebugString(check),
            "checks.VersionCheck{Current:checks.Version{Version:\"1.0\", Commit:\"abc\"}, "
            "Remote:checks.Release{Version:\"say \\\"hi\\\"\", Commit:\"\", Description:\"\", "
            "Archive:\"\", Files:[]checks.ReleaseFile{checks.ReleaseFile{Name:\"zandrel\", "
            "Url:\"u\"}}}, IsNewer:true, PreRelease:false}");
}

}  // namespace
}  // namespace zandrel::checks
