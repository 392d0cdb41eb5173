/*
 * Checks the embedded page files from lookup to delivery: FindAsset turns a request path into an
 * asset, ServedContent gives the text to send, and ContentTypeFor names its type. Embedded bytes
 * are compared with the files on disk. The start page is the one whose served content differs,
 * since it gets a script with the configured addresses.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/build_paths.h"
#include "support/fixtures.h"

namespace zandrel::shell {
namespace {

TEST(Assets, EmbedsThePageFilesByteForByte) {
  // The folder must be the one this build embedded, the placeholder page or the built frontend, or
  // the bytes would not match.
  std::filesystem::path root = std::filesystem::path(zandrel::testing::SourceDir()) /
                               (AssetsArePlaceholder() ? "assets/placeholder" : "frontend/dist");
  for (const char* name : {"index.html", "assets/index.js", "assets/index.css", "logo.svg"}) {
    SCOPED_TRACE(name);
    auto asset = FindAsset(std::string("/") + name);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->data, testing::ReadFile(root / name));
  }
  // The loop above proves that the needed files are there; this one compares whatever else is
  // embedded.
  for (const auto& asset : Assets()) {
    EXPECT_EQ(asset.data, testing::ReadFile(root / asset.path)) << asset.path;
  }
}

// The links of the page lead where this run's settings say, and no address can end the
// script element it is written into.
TEST(Assets, StartPageCarriesTheConfiguredAddresses) {
  testing::ScopedEnv service("ZANDREL_SERVICE_URL", "http://127.0.0.1:4321/");
  testing::ScopedEnv website("ZANDREL_WEBSITE_URL", "https://example.test/</script><b>x");
  auto index = FindAsset("/");
  ASSERT_TRUE(index.has_value());
  std::string page = ServedContent(*index);
  // The service address has lost its trailing slash here.
  std::string config = R"(<script>window.zandrelConfig={"serviceUrl":"http://127.0.0.1:4321",)"
                       R"("websiteUrl":"https://example.test/\u003c/script>\u003cb>x"};</script>)";
  auto at = page.find(config);
  ASSERT_NE(at, std::string::npos) << page.substr(0, 400);
  EXPECT_LT(at, page.find("<script", at + 1));
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  // The config comes first; the rest is the embedded page as it is.
  std::string rest = page;
  rest.erase(at, config.size());
  EXPECT_EQ(rest, index->data);

  auto script = FindAsset("/assets/index.js");
  ASSERT_TRUE(script.has_value());
  // Assets other than the start page are served without the config.
  EXPECT_EQ(ServedContent(*script), script->data);
}

TEST(Assets, FindsByRequestPath) {
  struct Case {
    const char* request;
    const char* path;  // nullptr: not found
  };
  // Queries, fragments and extra leading slashes are dropped, and an empty path means the index.
  // Folders, ".." segments and names in another case are not resolved; they are simply not found.
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/?token=abc", "index.html"},
      {"/index.html#/settings", "index.html"},
      {"//assets/index.js", "assets/index.js"},
      {"/assets/index.css?v=1", "assets/index.css"},
      {"/assets/", nullptr},
      {"/assets/../index.html", nullptr},
      {"/ASSETS/index.js", nullptr},
      {"/missing.png", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto asset = FindAsset(c.request);
    if (c.path == nullptr) {
      EXPECT_FALSE(asset.has_value());
    } else {
      ASSERT_TRUE(asset.has_value());
      EXPECT_EQ(asset->path, c.path);
    }
  }
}

TEST(Assets, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension is matched without regard to case, so LOGO.PNG is a PNG. In "assets.d/noext" the
  // dot belongs to the folder, so the file has no extension and gets the general binary type.
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index.js", "text/javascript; charset=utf-8"},
      {"assets/index.css", "text/css; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"assets/LOGO.PNG", "image/png"},
      {"assets/font.woff2", "font/woff2"},
      {"assets.d/noext", "application/octet-stream"},
      {"README", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeFor(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace zandrel::shell
