// The pool hashes files on several threads ahead of the one asking; every answer must be the
// one a plain FileMd5 on the asking thread gives, whatever the threads, the lanes and the
// order in which they finish.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/hash_ahead.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "files/checksum_cache.h"
#include "files/files.h"
#include "support/fixtures.h"

namespace zandrel::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// A checksum, or the error's text, to compare answers whole.
std::string Text(const Expected<std::string>& md5) {
  return md5 ? *md5 : "error: " + md5.error().message;
}

struct Mode {
  const char* name;
  size_t threads;
  bool lanes;
  bool cache;
};
constexpr Mode kModes[] = {{"one thread", 1, false, false},
                           {"threads", 4, false, false},
                           {"threads with lanes", 3, true, false},
                           {"threads with lanes and a cache", 2, true, true},
                           {"one thread with lanes and a cache", 1, true, true}};

// Groups of files as a library's liveries give them: sizes around the block and piece
// edges and texture-sized ones, missing files, a folder, files shared by two groups.
class HashAheadTest : public ::testing::Test {
 protected:
  HashAheadTest() {
    std::mt19937 random(11);
    const size_t sizes[] = {
        0, 1, 55, 64, 65, 1000, kHashPiece - 1, kHashPiece, kHashPiece + 1, 3 << 20, 700000};
    for (int g = 0; g < 14; ++g) {
      std::vector<std::string> paths;
      for (int f = 0; f < 5; ++f) {
        fs::path path = dir_ / fmt::format("g{}_{}.dds", g, f);
        size_t pick = (g * 5 + f) % (std::size(sizes) + 2);
        if (pick == std::size(sizes)) {
          // missing
        } else if (pick == std::size(sizes) + 1) {
          fs::create_directories(path);
        } else {
          std::string content(sizes[pick], '\0');
          for (char& c : content) c = static_cast<char>(random());
          WriteFile(path, content);
        }
        paths.push_back(path.string());
      }
      if (g % 4 == 3) paths.push_back(groups_[g - 1][0]);  // listed by the group before too
      groups_.push_back(std::move(paths));
    }
  }

  HashAhead::NextGroup Groups() {
    return [this, next = size_t{0}]() mutable -> std::optional<std::vector<std::string>> {
      if (next == groups_.size()) return std::nullopt;
      return groups_[next++];
    };
  }

  TempDir dir_;
  std::vector<std::vector<std::string>> groups_;
};

TEST_F(HashAheadTest, AnswersAreThoseOfAPlainHashInEveryMode) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TempDir cache_dir;
    std::optional<ChecksumCache> cache;
    if (mode.cache) cache.emplace(cache_dir / "checksums", std::chrono::nanoseconds(0));
    // Asked twice with a cache: the second time every file comes from it.
    for (int pass = 0; pass < (mode.cache ? 2 : 1); ++pass) {
      HashAhead pool(
          Groups(), {},
          {.threads = mode.threads, .cache = cache ? &*cache : nullptr, .lanes = mode.lanes});
      for (size_t g = 0; g < groups_.size(); ++g) {
        pool.StartGroup(g);
        // Every third group asks for only some of its files: the rest are dropped.
        size_t asked = g % 3 == 1 ? 2 : groups_[g].size();
        for (size_t f = 0; f < asked; ++f) {
          const std::string& path = groups_[g][f];
          EXPECT_EQ(Text(pool.Md5(path)), Text(FileMd5(path))) << path;
        }
        // A path the groups did not give is hashed on the spot.
        if (g == 5) {
          EXPECT_EQ(Text(pool.Md5(groups_[0][1])), Text(FileMd5(groups_[0][1])));
        }
      }
      EXPECT_LE(pool.threads_started(), mode.threads);
    }
    if (cache) {
      EXPECT_GT(cache->hits(), 0u);
    }
  }
}

#ifndef _WIN32
// A FIFO among the files is refused without being opened for reading, which would block.
TEST_F(HashAheadTest, AFifoIsRefusedWithoutWaiting) {
  std::string fifo = (dir_ / "pipe.dds").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    bool given = false;
    HashAhead pool(
        [&]() -> std::optional<std::vector<std::string>> {
          if (given) return std::nullopt;
          given = true;
          return std::vector<std::string>{fifo, groups_[0][1]};
        },
        {}, {.threads = mode.threads, .lanes = mode.lanes});
    pool.StartGroup(0);
    auto got = pool.Md5(fifo);
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(Text(got), Text(FileMd5(fifo)));
    EXPECT_EQ(Text(pool.Md5(groups_[0][1])), Text(FileMd5(groups_[0][1])));
  }
}
#endif

// A cancel stops a big file between its pieces: the file cannot be hashed whole before the
// cancel is seen, so its answer is the cancelled error, and the pool stops at once.
TEST_F(HashAheadTest, ACancelStopsABigFileBetweenPieces) {
  std::string big = (dir_ / "big.dds").string();
  WriteFile(big, std::string(64 * kHashPiece, 'b'));
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::atomic<int> asked{0};
    bool given = false;
    HashAhead pool(
        [&]() -> std::optional<std::vector<std::string>> {
          if (given) return std::nullopt;
          given = true;
          return std::vector<std::string>{groups_[0][1], big, groups_[0][2]};
        },
        [&] { return ++asked > 8; }, {.threads = mode.threads, .lanes = mode.lanes});
    pool.StartGroup(0);
    (void)pool.Md5(groups_[0][1]);
    auto got = pool.Md5(big);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "read " + big + ": cancelled");
    auto after = pool.Md5(groups_[0][2]);
    if (after) {
      EXPECT_EQ(*after, *FileMd5(groups_[0][2]));
    }
  }
}

// What a thread of the pool throws reaches the asker of the file, and the pool still ends.
TEST_F(HashAheadTest, AnExceptionInAThreadReachesTheAsker) {
  std::string big = (dir_ / "big.dds").string();
  WriteFile(big, std::string(16 * kHashPiece, 'b'));
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::atomic<int> asked{0};
    bool given = false;
    HashAhead pool(
        [&]() -> std::optional<std::vector<std::string>> {
          if (given) return std::nullopt;
          given = true;
          return std::vector<std::string>{big};
        },
        [&] {
          if (++asked == 4) throw std::runtime_error("worn out");
          return false;
        },
        {.threads = mode.threads, .lanes = mode.lanes});
    pool.StartGroup(0);
    EXPECT_THROW((void)pool.Md5(big), std::runtime_error);
  }
}

}  // namespace
}  // namespace zandrel::files
