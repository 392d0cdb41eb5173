// Linux only: POSIX file modes kept across a replace.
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

// Dots are fine inside a name, but two in a row are refused anywhere: "a.b.c" passes and "x..y"
// does not. Backslashes and drive letters are refused on Linux too.
TEST(ReleaseFileNameTest, RefusesNamesThatLeaveTheFolder) {
  for (std::string_view name : {"zandrel", "lib.so.1", "README.md", ".hidden", "a.b.c"}) {
    EXPECT_TRUE(CheckReleaseFileName(name).has_value()) << name;
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of each literal. Without it "zan\0drel" would end at the NUL
  // and be tested as the harmless "zan".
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

  // A plain file blocks the path twice: first in place of old_versions, then in place of the
  // version folder itself.
  TempDir blocked;
  WriteFile(blocked / "old_versions", "a file in the way");
  EXPECT_FALSE(prepareBackupDir(blocked.path(), "1.2.3").has_value());
  WriteFile(blocked / "x" / "old_versions" / "1.2.3", "a file in the way");
  EXPECT_FALSE(prepareBackupDir(blocked / "x", "1.2.3").has_value());
}

// Gives each test an installed file, a staged one beside it, and an existing folder for the
// backup. The folder is made here because ReplaceFile fails when it is missing.
class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(target_, "old bytes");
    WriteFile(staged_, "new bytes");
    fs::create_directories(keep_.parent_path());
  }

  // Identifies the file itself rather than its content. lstat does not follow links, and 0 stands
  // for a missing file.
  static ino_t Inode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // The paths below are initialised from dir_, and staged_ from target_, so this order of
  // declaration must stay.
  TempDir dir_;
  fs::path target_ = dir_ / "zandrel";
  fs::path staged_ = TempPathFor(target_);
  fs::path keep_ = dir_ / "old_versions" / "1.0" / "zandrel";
};

TEST_F(ReplaceFileTest, KeepsTheOldFileAndInstallsTheNewOne) {
  EXPECT_EQ(staged_, dir_ / ".zandrel.new");
  // Taken before the replacement, because afterwards the name target_ belongs to a different file.
  ino_t running = Inode(target_);
  auto replaced = ReplaceFile(target_, staged_, keep_);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
  EXPECT_EQ(ReadFile(target_), "new bytes");
  EXPECT_EQ(ReadFile(keep_), "old bytes");
  // The backup is the very file that was there, not a copy of it.
  EXPECT_EQ(Inode(keep_), running);
  EXPECT_FALSE(fs::exists(staged_));
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Another replacement with a backup overwrites the backup of the same name; one without
  // leaves it alone.
  WriteFile(staged_, "newest bytes");
  // The target held "new bytes" by now, so that becomes the backup and "old bytes" is gone.
  ASSERT_TRUE(ReplaceFile(target_, staged_, keep_).has_value());
  EXPECT_EQ(ReadFile(target_), "newest bytes");
  EXPECT_EQ(ReadFile(keep_), "new bytes");
  WriteFile(staged_, "last bytes");
  ASSERT_TRUE(ReplaceFile(target_, staged_, std::nullopt).has_value());
  EXPECT_EQ(ReadFile(target_), "last bytes");
  EXPECT_EQ(ReadFile(keep_), "new bytes");
}

// A program started from `target` at any moment of the update finds a whole file there.
TEST_F(ReplaceFileTest, TargetNamesAWholeFileAtEveryStep) {
  // Content of the target just before and just after each file operation, in the order they run.
  std::vector<std::string> seen;
  auto look = [&] { seen.push_back(fs::exists(target_) ? ReadFile(target_) : "<missing>"); };
  auto rename = [&](const fs::path& from, const fs::path& to) {
    look();
    auto done = RenamePath(from, to);
    look();
    return done;
  };
  // Stands in for the step that makes the backup. It has to leave the existing name in place, or
  // the look after it would record "<missing>".
  auto keep_as = [&](const fs::path& existing, const fs::path& copy) {
    look();
    auto done = LinkOrCopyPath(existing, copy);
    look();
    return done;
  };
  ASSERT_TRUE(ReplaceFile(target_, staged_, keep_, rename, keep_as).has_value());
  // Two looks for the backup, then two for the rename: only the last operation changes what the
  // target holds. Moving the old file away first would show up as "<missing>", and an extra rename
  // as a longer list.
  EXPECT_EQ(seen, (std::vector<std::string>{"old bytes", "old bytes", "old bytes", "new bytes"}));
  EXPECT_EQ(ReadFile(keep_), "old bytes");
}

TEST_F(ReplaceFileTest, FailedStepsLeaveTheTargetUntouched) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    RenameFunction rename;
    KeepFunction keep_as;
    const char* error;
  };
  // Fails without touching a file and fits both the rename and the backup step, so either one can
  // be made to fail alone.
  auto busy = [](const fs::path&, const fs::path&) -> Expected<void> {
    return Fail("device busy");
  };
  const Case cases[] = {
      {"new file cannot take the name", [] {}, busy, LinkOrCopyPath, "device busy"},
      {"backup cannot be made", [] {}, RenamePath, busy, "device busy"},
      {"backup folder missing", [&] { fs::remove_all(dir_ / "old_versions"); }, RenamePath,
       LinkOrCopyPath, "link "},
      {"staged file missing", [&] { fs::remove(staged_); }, RenamePath, LinkOrCopyPath, "open "},
      {"staged name is a link",
       [&] {
         // The staged file has to go first, since a symlink cannot be created over an existing
         // name.
         fs::remove(staged_);
         WriteFile(dir_ / "elsewhere", "must stay");
         fs::create_symlink(dir_ / "elsewhere", staged_);
       },
       RenamePath, LinkOrCopyPath, "open "},
  };
  for (const auto& c : cases) {
    WriteFile(target_, "old bytes");
    WriteFile(staged_, "new bytes");
    // Needed on each round, because one case deletes the whole old_versions folder.
    fs::create_directories(keep_.parent_path());
    c.arrange();
    auto replaced = ReplaceFile(target_, staged_, keep_, c.rename, c.keep_as);
    ASSERT_FALSE(replaced.has_value()) << c.what;
    EXPECT_NE(replaced.error().message.find(c.error), std::string::npos)
        << c.what << ": " << replaced.error().message;
    EXPECT_EQ(ReadFile(target_), "old bytes") << c.what;
    // symlink_status looks at the name itself, so a leftover link counts as present even if it
    // points nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(staged_))) << c.what;
  }
  // Neither writing nor cleaning up may go through the staged link to the file behind it.
  EXPECT_EQ(ReadFile(dir_ / "elsewhere"), "must stay");
}

}  // namespace
}  // namespace zandrel::update
