// Writes past the page cache: whatever the pieces (aligned or not, from aligned memory or not,
// on a file system that takes such writes or one that does not), the file holds exactly the
// bytes written, in order.
#include "platform/direct_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "files/file_handle.h"
#include "support/fixtures.h"

namespace zandrel::platform {
namespace {

using testing::ReadFile;
using testing::TempDir;

constexpr size_t kDirectAlign = kDirectWriteAlignment;

struct DirectAlignedFree {
  void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kDirectAlign}); }
};

// The folders to write in: a temporary folder on the disk, and a memory file system where
// there is one (Linux's takes no direct writes, or takes them as ordinary ones).
std::vector<std::filesystem::path> DirectIoFolders(const TempDir& dir) {
  std::vector<std::filesystem::path> folders{dir.path()};
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) folders.push_back("/dev/shm");
  return folders;
}

TEST(DirectIoTest, TheFileHoldsEveryPieceInOrder) {
  struct Case {
    std::string name;
    std::vector<size_t> pieces;
    size_t source_offset = 0;  // from the start of aligned memory
  };
  Case cases[] = {
      {"aligned pieces", {kDirectAlign * 64, kDirectAlign * 64, kDirectAlign}},
      {"aligned pieces, then a short tail", {kDirectAlign * 64, kDirectAlign * 2, 17}},
      {"a short piece first: the rest goes through the cache",
       {100, kDirectAlign * 4, kDirectAlign * 4}},
      {"an odd piece between aligned ones",
       {kDirectAlign * 4, kDirectAlign + 1, kDirectAlign * 4, 3}},
      {"memory off the alignment", {kDirectAlign * 4, kDirectAlign * 4}, 8},
      {"one byte", {1}},
      {"nothing", {}},
  };
  TempDir dir;
  for (const auto& folder : DirectIoFolders(dir)) {
    for (const auto& c : cases) {
      size_t total = 0;
      for (size_t piece : c.pieces) total += piece;
      std::unique_ptr<char[], DirectAlignedFree> memory(
          new (std::align_val_t{kDirectAlign}) char[total + c.source_offset + 1]);
      std::string expected;
      for (size_t i = 0; i < total; ++i) {
        memory[c.source_offset + i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        expected += memory[c.source_offset + i];
      }
      auto path = folder / ("zandrel-direct-io-test." + std::to_string(std::random_device()()));
      {
        files::FilePtr file(OpenFile(path.string(), "wbx"));
        ASSERT_NE(file, nullptr) << path;
        (void)StartDirectWrites(file.get());
        const char* next = memory.get() + c.source_offset;
        for (size_t piece : c.pieces) {
          auto written = WriteDirect(file.get(), next, piece);
          ASSERT_TRUE(written.has_value())
              << c.name << " in " << folder << ": " << written.error().text;
          next += piece;
        }
        ASSERT_TRUE(CloseFileToDisk(file.release()).has_value()) << c.name;
      }
      EXPECT_EQ(ReadFile(path), expected) << c.name << " in " << folder;
      std::filesystem::remove(path);
    }
  }
}

TEST(DirectIoTest, AFailedWriteSaysWhy) {
  TempDir dir;
  auto path = dir / "read-only";
  testing::WriteFile(path, "x");
  files::FilePtr file(OpenFile(path.string(), "rb"));
  ASSERT_NE(file, nullptr);
  (void)StartDirectWrites(file.get());
  std::string piece(kDirectAlign, 'x');
  auto written = WriteDirect(file.get(), piece.data(), piece.size());
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(written.error().text.empty());
}

}  // namespace
}  // namespace zandrel::platform
