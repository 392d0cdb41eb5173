#include "update/replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fixtures.h"

namespace zandrel::update {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(ReleaseFileNameTest, RefusesNamesThatLeaveTheFolder) {
  for (std::string_view name : {"zandrel", "lib.so.1", "README.md", ".hidden", "a.b.c"}) {
    EXPECT_TRUE(CheckReleaseFileName(name).has_value()) << name;
  }
  using namespace std::string_view_literals;
  for (std::string_view name :
       {""sv, "."sv, ".."sv, "../zandrel"sv, "a/b"sv, "/etc/passwd"sv, "a\\b"sv, "..\\zandrel"sv,
        "C:\\zandrel.exe"sv, "C:zandrel"sv, "x..y"sv, "zan\0drel"sv}) {
    auto result = CheckReleaseFileName(name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_TRUE(result.error().message.starts_with("refusing release file name")) << name;
  }
}

TEST(BackupDirTest, CreatesTheVersionFolderWithParents) {
  TempDir dir;
  auto made = prepareBackupDir(dir.path(), "1.2.3");
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(*made, dir / "old_versions" / "1.2.3");
  EXPECT_TRUE(fs::is_directory(*made));
  // A second call finds it there.
  EXPECT_TRUE(prepareBackupDir(dir.path(), "1.2.3").has_value());

  TempDir blocked;
  WriteFile(blocked / "old_versions", "a file in the way");
  EXPECT_FALSE(prepareBackupDir(blocked.path(), "1.2.3").has_value());
  WriteFile(blocked / "x" / "old_versions" / "1.2.3", "a file in the way");
  EXPECT_FALSE(prepareBackupDir(blocked / "x", "1.2.3").has_value());
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(target_, "old bytes");
    fs::create_directories(keep_.parent_path());
  }
  TempDir dir_;
  fs::path target_ = dir_ / "zandrel";
  fs::path keep_ = dir_ / "old_versions" / "1.0" / "zandrel";
};

TEST_F(ReplaceFileTest, KeepsTheOldFileAndInstallsTheNewOne) {
  auto replaced = ReplaceFile(target_, "new bytes", keep_);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
  EXPECT_EQ(ReadFile(target_), "new bytes");
  EXPECT_EQ(ReadFile(keep_), "old bytes");
  EXPECT_FALSE(fs::exists(TempPathFor(target_)));
  EXPECT_EQ(TempPathFor(target_), dir_ / ".zandrel.new");
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);

  // A second replacement overwrites the backup of the same name.
  ASSERT_TRUE(ReplaceFile(target_, "newest bytes", keep_).has_value());
  EXPECT_EQ(ReadFile(target_), "newest bytes");
  EXPECT_EQ(ReadFile(keep_), "new bytes");
}

TEST_F(ReplaceFileTest, LeftoverTemporaryFileOrLinkIsReplacedNotFollowed) {
  WriteFile(dir_ / "elsewhere", "must stay");
  fs::create_symlink(dir_ / "elsewhere", TempPathFor(target_));
  ASSERT_TRUE(ReplaceFile(target_, "new bytes", keep_).has_value());
  EXPECT_EQ(ReadFile(dir_ / "elsewhere"), "must stay");
  EXPECT_EQ(ReadFile(target_), "new bytes");
}

TEST_F(ReplaceFileTest, RestoresTheOldFileWhenTheNewOneCannotTakeItsName) {
  int calls = 0;
  auto failing_second = [&](const fs::path& from, const fs::path& to) -> Expected<void> {
    if (++calls == 2) return Fail("rename %s %s: device busy", from.string(), to.string());
    return RenamePath(from, to);
  };
  auto replaced = ReplaceFile(target_, "new bytes", keep_, failing_second);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_NE(replaced.error().message.find("device busy"), std::string::npos);
  EXPECT_EQ(calls, 3);  // the old file was moved back
  EXPECT_EQ(ReadFile(target_), "old bytes");
  EXPECT_FALSE(fs::exists(keep_));
  EXPECT_FALSE(fs::exists(TempPathFor(target_)));
}

TEST_F(ReplaceFileTest, WhenTheRestoreFailsTooTheFirstErrorIsReturned) {
  int calls = 0;
  auto failing_after_first = [&](const fs::path& from, const fs::path& to) -> Expected<void> {
    if (++calls >= 2) return Fail("rename failure %d", calls);
    return RenamePath(from, to);
  };
  auto replaced = ReplaceFile(target_, "new bytes", keep_, failing_after_first);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message, "rename failure 2");
  EXPECT_EQ(ReadFile(keep_), "old bytes");  // the previous file survives in the backup
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(ReplaceFileTest, FailedBackupLeavesTheTargetUntouched) {
  // The backup folder is missing: moving the old file there fails.
  fs::remove_all(dir_ / "old_versions");
  auto replaced = ReplaceFile(target_, "new bytes", keep_);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(ReadFile(target_), "old bytes");
  EXPECT_FALSE(fs::exists(TempPathFor(target_)));
}

TEST_F(ReplaceFileTest, FailedWriteLeavesTheTargetUntouched) {
  // A folder at the temporary file's name cannot be replaced by a file.
  fs::create_directories(TempPathFor(target_) / "child");
  auto replaced = ReplaceFile(target_, "new bytes", keep_);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(ReadFile(target_), "old bytes");
  EXPECT_FALSE(fs::exists(keep_));
}

}  // namespace
}  // namespace zandrel::update
