// Linux only: POSIX file modes and the owner-only permissions of written files.
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/fixtures.h"

namespace zandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::EntryNames;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(WriteFileAtomicTest, NewAndReplacedFilesLeaveNoTemporaryFile) {
  TempDir dir;
  auto path = (dir / "settings.ini").string();
  ASSERT_TRUE(WriteFileAtomic(path, "first", {.mode = 0600}));
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_EQ(ModeOf(path), 0600u);

  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(path, "second, longer"));
  EXPECT_EQ(ReadFile(path), "second, longer");
  EXPECT_EQ(ModeOf(path), 0640u) << "the replaced file's bits are kept";
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"settings.ini"});
}

TEST(WriteFileAtomicTest, ALinkIsReplacedNotWrittenThrough) {
  TempDir dir;
  WriteFile(dir / "outside.txt", "precious");
  fs::create_symlink(dir / "outside.txt", dir / "zandrel.txt");
  ASSERT_TRUE(WriteFileAtomic((dir / "zandrel.txt").string(), "marker"));
  EXPECT_EQ(ReadFile(dir / "outside.txt"), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "zandrel.txt"));
  EXPECT_EQ(ReadFile(dir / "zandrel.txt"), "marker");
}

TEST(WriteFileAtomicTest, FailuresKeepTheOldFileAndNameIt) {
  TempDir dir;
  auto missing = WriteFileAtomic((dir / "no-folder" / "file").string(), "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no-folder/file"), std::string::npos);

  // The target is a folder: the rename fails and the temporary file goes away again.
  fs::create_directory(dir / "taken");
  WriteFile(dir / "taken" / "inside", "kept");
  auto onto_folder = WriteFileAtomic((dir / "taken").string(), "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(ReadFile(dir / "taken" / "inside"), "kept");
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace zandrel::platform
