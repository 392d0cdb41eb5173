/*
 * Checks that the per-user folders follow the XDG variables or fall back to HOME, and that the
 * file lookups make the parent folder of the path they return. Each test points the variables into
 * its own temporary folder first, so the expected paths can be built from that folder. A plain
 * file placed where a folder is needed makes creation fail. The tests of folder choice and of
 * Exists skip themselves on Windows.
 */
#include "platform/dirs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"

namespace zandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

TEST(DirsTest, BaseFoldersFromXdgVariablesOrHome) {
#ifdef _WIN32
  GTEST_SKIP() << "the XDG folders of Linux; Windows's known folders are tested in windows/";
#endif
  TempDir dir;
  ScopedEnv home("HOME", (dir / "home").string());
  struct Case {
    const char* variable;
    fs::path (*lookup)();
    const char* fallback;
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME", ConfigHome, ".config"},
      {"XDG_DATA_HOME", DataHome, ".local/share"},
      {"XDG_CACHE_HOME", CacheHome, ".cache"},
  };
  for (const auto& c : cases) {
    {
      ScopedEnv set(c.variable, (dir / "xdg").string());
      EXPECT_EQ(c.lookup(), dir / "xdg") << c.variable;
    }
    // These values count as unset: the XDG folders must be absolute, and no shell expands the
    // tilde here. With "~/x" the config lookup still gives home/.config.
    for (const char* ignored : {"", "relative/path", "~/x"}) {
      ScopedEnv set(c.variable, ignored);
      EXPECT_EQ(c.lookup(), dir / "home" / c.fallback) << c.variable << "=" << ignored;
    }
    // An absent variable is a case of its own, apart from the empty value above.
    ScopedEnv unset(c.variable, std::nullopt);
    EXPECT_EQ(c.lookup(), dir / "home" / c.fallback) << c.variable;
  }
  // Nothing is created by the lookups themselves.
  EXPECT_FALSE(fs::exists(dir / "home"));
}

TEST(DirsTest, ConfigFileTakesTheFirstFolderThatCanBeMade) {
#ifdef _WIN32
  GTEST_SKIP() << "the XDG folders of Linux; Windows's known folders are tested in windows/";
#endif
  TempDir dir;
  ScopedEnv home("HOME", (dir / "home").string());
  // Creating a folder below a plain file fails even for root, which a test based on permissions
  // could not promise.
  WriteFile(dir / "blocked", "a file where a folder should be");
  // Three candidates in search order: a relative entry to pass over, one that cannot hold a
  // folder, and one that can.
  ScopedEnv dirs("XDG_CONFIG_DIRS",
                 "relative:" + (dir / "blocked").string() + ":" + (dir / "system").string());
  {
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    auto path = SearchConfigFile("zandrel/settings.ini");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, dir / "home" / ".config" / "zandrel" / "settings.ini");
    EXPECT_TRUE(fs::is_directory(dir / "home" / ".config" / "zandrel"));
    // Only the parent folder is made; the file itself is left to the caller.
    EXPECT_FALSE(fs::exists(*path));
  }
  {
    // The user's own folder fails now, so the search moves on through the list and ends at its
    // third entry.
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "blocked").string());
    auto path = SearchConfigFile("zandrel/settings.ini");
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, dir / "system" / "zandrel" / "settings.ini");
  }
}

TEST(DirsTest, ConfigFileFailsWhenNoFolderCanBeMade) {
  TempDir dir;
  WriteFile(dir / "a", "file");
  WriteFile(dir / "b", "file");
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "a").string());
  ScopedEnv dirs("XDG_CONFIG_DIRS", (dir / "b").string());
  auto path = SearchConfigFile("zandrel/settings.ini");
  ASSERT_FALSE(path);
  // The message names the folders that were tried, not the file, in search order.
  EXPECT_EQ(path.error().message,
            "could not create any of the following paths: " + (dir / "a" / "zandrel").string() +
                ", " + (dir / "b" / "zandrel").string());
}

TEST(DirsTest, DataAndCacheFilesMakeTheirFolders) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
  auto data_file = DataFile("zandrel/secret.key");
  auto cache_file = CacheFile("zandrel/cars.json");
  ASSERT_TRUE(data_file && cache_file);
  EXPECT_EQ(*data_file, dir / "data" / "zandrel" / "secret.key");
  EXPECT_EQ(*cache_file, dir / "cache" / "zandrel" / "cars.json");
  EXPECT_TRUE(fs::is_directory(dir / "data" / "zandrel"));
  EXPECT_TRUE(fs::is_directory(dir / "cache" / "zandrel"));
}

TEST(DirsTest, ExistsTellsMissingFromFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reports a path through a plain file as missing, not as an error";
#endif
  TempDir dir;
  WriteFile(dir / "file", "x");
  fs::create_directory(dir / "folder");
  // A link to itself cannot be resolved, so the answer is neither "there" nor "missing".
  fs::create_symlink(dir / "loop", dir / "loop");
  // Each fallback is the opposite of the expected answer, so an error cannot pass for a result.
  EXPECT_EQ(Exists(dir / "file").value_or(false), true);
  EXPECT_EQ(Exists(dir / "folder").value_or(false), true);
  EXPECT_EQ(Exists(dir / "missing").value_or(true), false);
  auto loop = Exists(dir / "loop");
  ASSERT_FALSE(loop);
  EXPECT_NE(loop.error().message.find("Too many levels of symbolic links"), std::string::npos)
      << loop.error().message;
}

}  // namespace
}  // namespace zandrel::platform
