#include "files/checksum_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/sync_fixtures.h"

namespace zandrel::files {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;
using testing::Md5Hex;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Files in these tests are remembered at once; the settle time has a test of its own.
constexpr nanoseconds kNoSettle{0};

class ChecksumCacheTest : public ::testing::Test {
 protected:
  fs::path CacheFile() const { return dir_.path() / "cache" / "checksums"; }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // One run: loads the cache, asks for the files, saves; returns the run's cache for its counts.
  std::unique_ptr<ChecksumCache> Run(const std::vector<std::string>& names, bool complete = true,
                                     nanoseconds settle = kNoSettle) {
    auto cache = std::make_unique<ChecksumCache>(CacheFile(), settle);
    cache->Load();
    for (const auto& name : names) {
      auto md5 = cache->Md5(Path(name));
      EXPECT_TRUE(md5.has_value()) << name;
      if (md5) {
        EXPECT_EQ(*md5, Md5Hex(ReadFile(Path(name)))) << name;
      }
    }
    EXPECT_TRUE(cache->Save(complete).has_value());
    return cache;
  }

  TempDir dir_;
};

TEST_F(ChecksumCacheTest, UnchangedFilesAreNotReadAgain) {
  WriteFile(Path("decals.png"), "decals");
  WriteFile(Path("sponsors.dds"), std::string(200'000, 's'));
  auto first = Run({"decals.png", "sponsors.dds"});
  EXPECT_EQ(first->misses(), 2u);
  auto second = Run({"decals.png", "sponsors.dds"});
  EXPECT_EQ(second->hits(), 2u);
  EXPECT_EQ(second->misses(), 0u);

  // The remembered checksum is what is answered: a cache entry that matches the file's identity
  // is trusted without reading the file.
  auto identity = StatFileIdentity(Path("decals.png"));
  ASSERT_TRUE(identity.has_value());
  WriteFile(CacheFile(),
            fmt::format("zandrel checksums 1\n{} {} {} {} {} {} {}\n", std::string(32, 'a'),
                        identity->Device, identity->Inode, identity->Size, identity->ModifiedNs,
                        identity->ChangedNs, Path("decals.png")));
  ChecksumCache cache(CacheFile(), kNoSettle);
  EXPECT_TRUE(cache.Load());
  EXPECT_EQ(cache.Md5(Path("decals.png")), std::string(32, 'a'));
}

TEST_F(ChecksumCacheTest, OnlyARunThatChangesSomethingWritesTheCacheFile) {
  WriteFile(Path("decals.png"), "decals");
  WriteFile(Path("sponsors.dds"), "sponsors");
  Run({"decals.png", "sponsors.dds"});
  auto identity = [&] { return StatFileIdentity(CacheFile().string()).value(); };
  FileIdentity saved = identity();
  // Every file known and unchanged: the file is left as it is, not replaced by a copy.
  EXPECT_EQ(Run({"decals.png", "sponsors.dds"})->hits(), 2u);
  EXPECT_EQ(identity(), saved);

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> asked;
  };
  const Step steps[] = {
      {"a file changed",
       [&] { WriteFile(Path("decals.png"), "decals, second edition"); },
       {"decals.png", "sponsors.dds"}},
      {"a file gone from the library", [] {}, {"decals.png"}},
      {"a file new to the library", [] {}, {"decals.png", "sponsors.dds"}},
  };
  for (const auto& step : steps) {
    step.change();
    Run(step.asked);
    EXPECT_NE(identity(), saved) << step.what;
    saved = identity();
    // What the run wrote is what the next one finds, which then writes nothing.
    auto next = Run(step.asked);
    EXPECT_EQ(next->hits(), step.asked.size()) << step.what;
    EXPECT_EQ(next->misses(), 0u) << step.what;
    EXPECT_EQ(identity(), saved) << step.what;
  }
}

TEST_F(ChecksumCacheTest, AnyChangeToTheFileIsHashedAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  auto set_mtime = [](const std::string& path, int hours_ago) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours_ago));
  };
  const Case cases[] = {
      {"grown", [](const std::string& p) { WriteFile(p, "original+"); }},
      {"same size, other bytes, other time",
       [&](const std::string& p) {
         WriteFile(p, "ORIGINAL");
         set_mtime(p, 5);
       }},
      {"replaced by another file",
       [](const std::string& p) {
         WriteFile(p + ".new", "replaced");
         fs::rename(p + ".new", p);
       }},
      {"only the modification time", [&](const std::string& p) { set_mtime(p, 3); }},
#ifndef _WIN32
      // Only the change time moves; give the clock a moment to tick past the first one.
      {"only the permissions",
       [](const std::string& p) {
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         ::chmod(p.c_str(), 0640);
       }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(CacheFile());
    WriteFile(Path("livery.dds"), "original");
    set_mtime(Path("livery.dds"), 1);
    Run({"livery.dds"});
    c.change(Path("livery.dds"));
    auto again = Run({"livery.dds"});  // checks the checksum against the content
    EXPECT_EQ(again->hits(), 0u);
    EXPECT_EQ(again->misses(), 1u);
    EXPECT_EQ(Run({"livery.dds"})->hits(), 1u);  // and the new state is remembered
  }
}

TEST_F(ChecksumCacheTest, MissingOrDamagedCacheIsRebuilt) {
  WriteFile(Path("decals.png"), "decals");
  auto identity = StatFileIdentity(Path("decals.png"));
  ASSERT_TRUE(identity.has_value());
  std::string md5 = Md5Hex("decals");
  std::string numbers = fmt::format("{} {} {} {} {}", identity->Device, identity->Inode,
                                    identity->Size, identity->ModifiedNs, identity->ChangedNs);
  std::string good = fmt::format("{} {} {}\n", md5, numbers, Path("decals.png"));
  const std::pair<const char*, std::string> cases[] = {
      {"empty file", ""},
      {"another header", "checksums 0\n" + good},
      {"checksum not hex", fmt::format("zandrel checksums 1\n{} {} {}\n", std::string(32, 'z'),
                                       numbers, Path("decals.png"))},
      {"short checksum", fmt::format("zandrel checksums 1\nabc {} {}\n", numbers, Path("x"))},
      {"no path", fmt::format("zandrel checksums 1\n{} {}\n", md5, numbers)},
      {"number too large",
       fmt::format("zandrel checksums 1\n{} 99999999999999999999999 1 1 1 1 {}\n", md5, Path("x"))},
      {"negative size", fmt::format("zandrel checksums 1\n{} 1 1 -6 1 1 {}\n", md5, Path("x"))},
      {"cut off after a good line", "zandrel checksums 1\n" + good + md5 + " 12"},
      {"cut off inside the path", "zandrel checksums 1\n" + good.substr(0, good.size() - 4)},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    WriteFile(CacheFile(), content);
    ChecksumCache damaged(CacheFile(), kNoSettle);
    EXPECT_FALSE(damaged.Load());
    EXPECT_EQ(damaged.Md5(Path("decals.png")), md5);
    EXPECT_EQ(damaged.misses(), 1u);
    ASSERT_TRUE(damaged.Save(true).has_value());
    EXPECT_EQ(ReadFile(CacheFile()), "zandrel checksums 1\n" + good);
  }
  fs::remove_all(CacheFile().parent_path());
  ChecksumCache missing(CacheFile(), kNoSettle);
  EXPECT_FALSE(missing.Load());
  EXPECT_EQ(missing.Md5(Path("decals.png")), md5);
  ASSERT_TRUE(missing.Save(true).has_value());  // creates its folder
  EXPECT_TRUE(ChecksumCache(CacheFile()).Load());
}

TEST_F(ChecksumCacheTest, WhatIsRemembered) {
  WriteFile(Path("a.png"), "a");
  WriteFile(Path("b.png"), "b");
  Run({"a.png", "b.png"});

  // A run that was cut short keeps the files it did not get to ...
  Run({"a.png"}, /*complete=*/false);
  EXPECT_EQ(Run({"b.png"}, false)->hits(), 1u);
  // ... a complete run keeps only the files it asked for, so files gone from the library drop out.
  Run({"a.png"}, /*complete=*/true);
  EXPECT_EQ(Run({"b.png"})->misses(), 1u);

  // A file written just now is hashed but not remembered: a change within the same tick of the
  // file system's clock could not be told apart.
  WriteFile(Path("fresh.png"), "fresh");
  Run({"fresh.png"}, true, ChecksumCache::kSettleTime);
  EXPECT_EQ(Run({"fresh.png"})->misses(), 1u);

  // A name that would not fit on one line of the cache is never remembered, and the cache
  // stays readable (Windows allows no line break in a name).
  ChecksumCache cache(CacheFile(), kNoSettle);
#ifndef _WIN32
  WriteFile(Path("two\nlines.png"), "x");
  Run({"a.png", "two\nlines.png"});
  EXPECT_TRUE(cache.Load());
  EXPECT_TRUE(cache.Md5(Path("two\nlines.png")).has_value());
  EXPECT_EQ(cache.misses(), 1u);
#endif

  // A file that cannot be read gives the plain error and is not remembered.
  auto gone = cache.Md5(Path("gone.png"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().message.find("gone.png"), std::string::npos);
}

// A file written whole with a known checksum (a checked download) is remembered without being
// read, as long as it is still that file when the cache is saved.
TEST_F(ChecksumCacheTest, WrittenFilesAreRememberedWithoutReading) {
  WriteFile(Path("old.png"), "old");
  Run({"old.png"});

  struct Case {
    const char* what;
    std::function<void(const std::string& path)> after_remember;
    nanoseconds settle;
    bool remembered;
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, kNoSettle, true},
      {"changed after it was written",
       [](const std::string& path) { WriteFile(path, "someone else's bytes"); }, kNoSettle, false},
      {"gone before the save", [](const std::string& path) { fs::remove(path); }, kNoSettle, false},
      // The written content is known, so no settle time is waited for: a fresh sync's last
      // files are remembered as well.
      {"just written", [](const std::string&) {}, ChecksumCache::kSettleTime, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChecksumCache cache(CacheFile(), c.settle);
    cache.Load();
    ASSERT_TRUE(cache.Md5(Path("old.png")).has_value());
    // The download replaces the file; its checksum was checked while it streamed in, so the
    // cache is told it in capitals as the service may list it.
    WriteFile(Path("old.png"), "new");
    cache.Remember(Path("old.png"), Md5Hex("new").substr(0, 16) + "0123456789ABCDEF");
    c.after_remember(Path("old.png"));
    ASSERT_TRUE(cache.Save(true).has_value());

    ChecksumCache next(CacheFile(), kNoSettle);
    next.Load();
    if (!fs::exists(Path("old.png"))) WriteFile(Path("old.png"), "new");
    auto md5 = next.Md5(Path("old.png"));
    ASSERT_TRUE(md5.has_value());
    if (c.remembered) {
      // Answered from the cache: the remembered checksum, in lower case, not the file's own.
      EXPECT_EQ(next.hits(), 1u);
      EXPECT_EQ(*md5, Md5Hex("new").substr(0, 16) + "0123456789abcdef");
    } else {
      EXPECT_EQ(next.misses(), 1u);
      EXPECT_EQ(*md5, Md5Hex(ReadFile(Path("old.png"))));
    }
    WriteFile(Path("old.png"), "old");
    Run({"old.png"});
  }
}

}  // namespace
}  // namespace zandrel::files
