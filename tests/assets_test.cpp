#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"

namespace zandrel::shell {
namespace {

TEST(Assets, EmbedsThePageFilesByteForByte) {
  std::filesystem::path root = std::filesystem::path(ZANDREL_SOURCE_DIR) /
                               (AssetsArePlaceholder() ? "assets/placeholder" : "frontend/dist");
  for (const char* name : {"index.html", "assets/index.js", "assets/index.css", "logo.svg"}) {
    SCOPED_TRACE(name);
    auto asset = FindAsset(std::string("/") + name);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->data, testing::ReadFile(root / name));
  }
  for (const auto& asset : Assets()) {
    EXPECT_EQ(asset.data, testing::ReadFile(root / asset.path)) << asset.path;
  }
}

TEST(Assets, FindsByRequestPath) {
  struct Case {
    const char* request;
    const char* path;  // nullptr: not found
  };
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
