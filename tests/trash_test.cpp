// Linux only: the freedesktop.org trash and mount points; the Recycle Bin has its own tests in
// windows/.
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <vector>

#include "support/fixtures.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// What a file manager does to restore a trashed file: read its record, move it back to the
// path the record names, drop the record.
fs::path RestoreLikeAFileManager(const platform::TrashedFile& trashed, const fs::path& top = {}) {
  fs::path info = trashed.trash / "info" / (trashed.stored.filename().string() + ".trashinfo");
  auto original = platform::TrashInfoPath(ReadFile(info));
  EXPECT_TRUE(original.has_value()) << ReadFile(info);
  if (!original) return {};
  fs::path target = fs::path(*original).is_absolute() ? fs::path(*original) : top / *original;
  fs::rename(trashed.stored, target);
  fs::remove(info);
  return target;
}

TEST(TrashInfo, RecordsWhereAFileWasInTheFormFileManagersRead) {
  EXPECT_EQ(platform::TrashInfo("/home/lia/Liveries/a b/decals.png", "2026-12-15T18:01:02"),
            "[Trash Info]\nPath=/home/lia/Liveries/a%20b/decals.png\n"
            "DeletionDate=2026-12-15T18:01:02\n");
  // Every byte a path may hold comes back as it was.
  for (std::string path :
       {"/x/Team Ärger #7/100%.dds", "/x/new\nline", "/x/semi;colon=&?", "relative/on/a/mount",
        "/x/\xe2\x80\xae"
        "gpj.dds"}) {
    EXPECT_EQ(platform::TrashInfoPath(platform::TrashInfo(path, "2026-01-01T00:00:00")), path)
        << path;
  }
  struct Case {
    std::string record;
    std::optional<std::string> path;
  };
  for (const auto& c : std::vector<Case>{
           {"[Trash Info]\r\nPath=/a%2Fb\r\nDeletionDate=x\r\n", "/a/b"},
           {"[Other]\nPath=/wrong\n[Trash Info]\nPath=/right\n", "/right"},
           {"[Trash Info]\nPath=/bad%zz\n", std::nullopt},
           {"[Trash Info]\nPath=/cut%4\n", std::nullopt},
           {"[Trash Info]\nDeletionDate=2026-01-01T00:00:00\n", std::nullopt},
           {"Path=/no/group\n", std::nullopt},
       }) {
    EXPECT_EQ(platform::TrashInfoPath(c.record), c.path) << c.record;
  }
}

class HomeTrashTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
  fs::path trash_ = dir_ / "data" / "Trash";
};

TEST_F(HomeTrashTest, MovesFilesFoldersAndLinksToTheUsersTrashAndTheyCanBeRestored) {
  fs::path liveries = dir_ / "Liveries";
  fs::create_directories(liveries / "Team A");
  WriteFile(liveries / "Team A" / "decals.png", "first");
  WriteFile(liveries / "Team A" / "livery.json", "{}");
  fs::create_directories(liveries / "Team B");
  WriteFile(liveries / "Team B" / "decals.png", "second");
  fs::create_symlink(liveries / "Team B" / "decals.png", liveries / "link.png");

  auto first = platform::MoveToTrash(liveries / "Team A" / "decals.png");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_FALSE(fs::exists(liveries / "Team A" / "decals.png"));
  EXPECT_EQ(first->trash, trash_);
  EXPECT_EQ(first->stored, trash_ / "files" / "decals.png");
  EXPECT_EQ(ReadFile(first->stored), "first");
  std::string record = ReadFile(trash_ / "info" / "decals.png.trashinfo");
  EXPECT_TRUE(std::regex_match(
      record, std::regex("\\[Trash Info\\]\nPath=.*/Liveries/Team%20A/decals.png\n"
                         "DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << record;

  // A second file of the same name gets a name of its own; neither record is overwritten.
  auto second = platform::MoveToTrash(liveries / "Team B" / "decals.png");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->stored, trash_ / "files" / "decals.2.png");
  EXPECT_EQ(ReadFile(second->stored), "second");

  // A link goes as a link; a folder goes whole.
  auto link = platform::MoveToTrash(liveries / "link.png");
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_TRUE(fs::is_symlink(link->stored));
  auto folder = platform::MoveToTrash(liveries / "Team A");
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(ReadFile(folder->stored / "livery.json"), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(trash_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  for (const auto& trashed : {*folder, *first, *second, *link}) {
    RestoreLikeAFileManager(trashed);
  }
  EXPECT_EQ(ReadFile(liveries / "Team A" / "decals.png"), "first");
  EXPECT_EQ(ReadFile(liveries / "Team A" / "livery.json"), "{}");
  EXPECT_EQ(ReadFile(liveries / "Team B" / "decals.png"), "second");
  EXPECT_TRUE(fs::is_symlink(liveries / "link.png"));
  EXPECT_TRUE(fs::is_empty(trash_ / "files"));
  EXPECT_TRUE(fs::is_empty(trash_ / "info"));
}

TEST_F(HomeTrashTest, AMissingFileIsAnErrorAndLeavesNoRecord) {
  auto trashed = platform::MoveToTrash(dir_ / "gone.dds");
  ASSERT_FALSE(trashed);
  EXPECT_NE(trashed.error().message.find("gone.dds"), std::string::npos);
  EXPECT_FALSE(fs::exists(trash_ / "info" / "gone.dds.trashinfo"));
}

// Where the trash cannot serve, the file stays where it was and the error names the fault;
// the same check answers before anything is moved.
TEST_F(HomeTrashTest, ATrashThatCannotServeLeavesTheFileWhereItWas) {
  fs::path elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string says;
  } cases[] = {
      {"trash is a file", [&] { WriteFile(trash_, "not a folder"); },
       trash_.string() + " is not a folder"},
      {"trash is a link", [&] { fs::create_symlink(elsewhere, trash_); },
       trash_.string() + " is a link, not a folder"},
      {"files is a link",
       [&] {
         fs::create_directories(trash_);
         fs::create_symlink(elsewhere, trash_ / "files");
       },
       (trash_ / "files").string() + " is a link, not a folder"},
      {"info is a file",
       [&] {
         fs::create_directories(trash_ / "files");
         WriteFile(trash_ / "info", "not a folder");
       },
       (trash_ / "info").string() + " is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "data");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(dir_ / "data");
    fs::path file = dir_ / "Liveries" / "decals.png";
    WriteFile(file, "paint");
    c.spoil();

    auto ready = platform::ReadyTrashFor(file);
    ASSERT_FALSE(ready) << *ready;
    EXPECT_EQ(ready.error().message, c.says);
    auto trashed = platform::MoveToTrash(file);
    ASSERT_FALSE(trashed) << trashed->stored;
    EXPECT_EQ(trashed.error().message, c.says);
    EXPECT_EQ(ReadFile(file), "paint");
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST_F(HomeTrashTest, ReadyTrashForNamesTheTrashAndMovesNothing) {
  fs::path file = dir_ / "Liveries" / "decals.png";
  WriteFile(file, "paint");
  auto ready = platform::ReadyTrashFor(file);
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ(*ready, trash_);
  EXPECT_EQ(ReadFile(file), "paint");
  EXPECT_TRUE(fs::is_empty(trash_ / "files"));
  EXPECT_TRUE(fs::is_empty(trash_ / "info"));
  EXPECT_FALSE(platform::ReadyTrashFor(dir_ / "Liveries" / "gone.png"));
}

TEST_F(HomeTrashTest, AFullTrashKeepsTheFile) {
  fs::create_directories(trash_ / "files");
  fs::create_directories(trash_ / "info");
  WriteFile(trash_ / "info" / "decals.png.trashinfo", "");
  for (int n = 2; n <= 10000; ++n) {
    WriteFile(trash_ / "info" / ("decals." + std::to_string(n) + ".png.trashinfo"), "");
  }
  fs::path file = dir_ / "Liveries" / "decals.png";
  WriteFile(file, "paint");
  auto trashed = platform::MoveToTrash(file);
  ASSERT_FALSE(trashed);
  EXPECT_EQ(trashed.error().message, "no free name in " + trash_.string() + " for decals.png");
  EXPECT_EQ(ReadFile(file), "paint");
}

// A name near the file system's limit still goes: shortened in the trash (never inside a
// character), while its record keeps the whole path for the restore.
TEST_F(HomeTrashTest, LongNamesAreShortenedInTheTrashAndRestoredWhole) {
  // 250 bytes: "Ä" is two.
  std::string name(146, 'a');
  for (int i = 0; i < 50; ++i) name += "\xc3\x84";
  name += ".dds";
  ASSERT_EQ(name.size(), 250u);
  fs::path liveries = dir_ / "Liveries";
  fs::create_directories(liveries / name);
  WriteFile(liveries / name / "decals.png", "folder one");
  auto first = platform::MoveToTrash(liveries / name);
  ASSERT_TRUE(first) << first.error().message;
  WriteFile(liveries / name, "file two");
  auto second = platform::MoveToTrash(liveries / name);
  ASSERT_TRUE(second) << second.error().message;

  for (const auto& trashed : {*first, *second}) {
    std::string stored = trashed.stored.filename().string();
    EXPECT_LE(stored.size() + std::string(".trashinfo").size(), 255u) << stored;
    // Cut at a character's start: the name is valid UTF-8 still.
    EXPECT_TRUE(std::regex_match(stored, std::regex("a+(\xc3\x84)*(\\.2)?(\\.dds)?"))) << stored;
  }
  EXPECT_NE(first->stored, second->stored);
  EXPECT_EQ(ReadFile(second->stored), "file two");

  RestoreLikeAFileManager(*second);
  EXPECT_EQ(ReadFile(liveries / name), "file two");
  fs::remove(liveries / name);
  RestoreLikeAFileManager(*first);
  EXPECT_EQ(ReadFile(liveries / name / "decals.png"), "folder one");
}

// A bind mount shares its device with the home but is a mount of its own, which the rename
// into the home's trash cannot cross: the file goes to the trash at the top of the bind mount.
// Needs a mount namespace of its own (root, or a system that lets users make one).
TEST_F(HomeTrashTest, AFileOnABindMountGoesToThatMountsTrash) {
  fs::path source = dir_ / "source";
  fs::path mount = dir_ / "mount";
  fs::create_directories(source / "liv");
  fs::create_directories(mount);
  WriteFile(source / "liv" / "decals.png", "paint");
  fs::path report = dir_ / "report.txt";
  std::string uid = std::to_string(::getuid());

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's mounts are its own and end with it.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), mount.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    auto ready = platform::ReadyTrashFor(mount / "liv" / "decals.png");
    auto trashed = platform::MoveToTrash(mount / "liv" / "decals.png");
    std::string text = (ready ? ready->string() : "error: " + ready.error().message) + "\n" +
                       (trashed ? trashed->trash.string() + "\n" + trashed->stored.string()
                                : "error: " + trashed.error().message);
    WriteFile(report, text);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of our own here";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  fs::path trash = mount / (".Trash-" + uid);
  EXPECT_EQ(ReadFile(report), trash.string() + "\n" + trash.string() + "\n" +
                                  (trash / "files" / "decals.png").string());
  // Seen from outside the child, the trash is at the top of the folder that was mounted.
  EXPECT_FALSE(fs::exists(source / "liv" / "decals.png"));
  EXPECT_EQ(ReadFile(source / (".Trash-" + uid) / "files" / "decals.png"), "paint");
  EXPECT_EQ(platform::TrashInfoPath(
                ReadFile(source / (".Trash-" + uid) / "info" / "decals.png.trashinfo")),
            "liv/decals.png");
  EXPECT_FALSE(fs::exists(trash_ / "files" / "decals.png"));
}

// A file on another file system goes to the trash at the top of its own mount, never across.
TEST_F(HomeTrashTest, AFileOnAnotherMountGoesToThatMountsTrash) {
  const fs::path top = "/dev/shm";
  struct stat home {
  }, shm{};
  if (::stat(dir_.path().c_str(), &home) != 0 || ::stat(top.c_str(), &shm) != 0 ||
      home.st_dev == shm.st_dev || ::access(top.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "needs a writable /dev/shm on a file system of its own";
  }
  std::string uid = std::to_string(::getuid());
  fs::path shared = top / ".Trash";
  fs::path own = top / (".Trash-" + uid);
  if (fs::exists(shared) || fs::exists(own)) GTEST_SKIP() << "/dev/shm already holds a trash";
  fs::path folder = top / ("zandrel-trash-test-" + std::to_string(::getpid()));
  // Removed also when an assertion ends the test early: a trash left here would skip later runs.
  struct Cleanup {
    std::vector<fs::path> paths;
    ~Cleanup() {
      std::error_code ec;
      for (const auto& p : paths) fs::remove_all(p, ec);
    }
  } cleanup{{shared, own, folder}};
  fs::create_directories(folder);
  WriteFile(folder / "sponsors.dds", "dds");
  WriteFile(folder / "decals.dds", "dds 2");

  // No shared trash: the user's own trash at the top of the mount, made private.
  auto trashed = platform::MoveToTrash(folder / "sponsors.dds");
  ASSERT_TRUE(trashed) << trashed.error().message;
  EXPECT_EQ(trashed->trash, own);
  EXPECT_EQ(RestoreLikeAFileManager(*trashed, top), folder / "sponsors.dds");
  EXPECT_EQ(ReadFile(folder / "sponsors.dds"), "dds");

  // The administrator's shared trash (sticky) is used first, in a folder of the user's own.
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  trashed = platform::MoveToTrash(folder / "decals.dds");
  ASSERT_TRUE(trashed) << trashed.error().message;
  EXPECT_EQ(trashed->trash, shared / uid);
  EXPECT_EQ(platform::TrashInfoPath(ReadFile(shared / uid / "info" / "decals.dds.trashinfo")),
            folder.lexically_relative(top) / "decals.dds");
  EXPECT_FALSE(fs::exists(dir_ / "data" / "Trash" / "files" / "decals.dds"));
}

}  // namespace
}  // namespace zandrel
