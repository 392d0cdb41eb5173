// Linux only: POSIX file modes and the owner-only permissions of written files.
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace zandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::EntryNames;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission bits with setuid, setgid and sticky.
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
  // No mode is passed this time. The file was set to 0640 above, so a write that fell back to the
  // mode of the first call would show up as 0600.
  ASSERT_TRUE(WriteFileAtomic(path, "second, longer"));
  EXPECT_EQ(ReadFile(path), "second, longer");
  EXPECT_EQ(ModeOf(path), 0640u) << "the replaced file's bits are kept";
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"settings.ini"});
}

// The write puts a new file at the name instead of opening what is there. Opening "zandrel.txt"
// would follow the link and overwrite "outside.txt", which lies elsewhere and must keep its
// content.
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
  // Content inside the folder shows that the failed write did not clear the way by removing it.
  WriteFile(dir / "taken" / "inside", "kept");
  auto onto_folder = WriteFileAtomic((dir / "taken").string(), "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(ReadFile(dir / "taken" / "inside"), "kept");
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"taken"});
}

// What is at the name before an exclusive write, and whether the write may claim it.
TEST(WriteFileAtomicTest, ExclusiveWriteClaimsOnlyAFreeName) {
  // The prepare step is a plain function pointer, so the lambdas in the table cannot capture; they
  // get the folder and the target as arguments.
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& dir, const fs::path& target);
    bool claimed;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, true},
      {"a file", [](const fs::path&, const fs::path& t) { WriteFile(t, "earlier"); }, false},
      {"a link to a file",
       [](const fs::path& d, const fs::path& t) {
         WriteFile(d / "outside", "earlier");
         fs::create_symlink(d / "outside", t);
       },
       false},
      {"a dangling link",
       [](const fs::path& d, const fs::path& t) { fs::create_symlink(d / "outside", t); }, false},
      {"a folder", [](const fs::path&, const fs::path& t) { fs::create_directory(t); }, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path target = dir / "entry.trashinfo";
    c.prepare(dir.path(), target);
    // Taken after the preparation, so the comparison catches a leftover temporary file as well as
    // a removed entry.
    std::vector<std::string> before = EntryNames(dir.path());
    auto written = WriteFileAtomic(target.string(), "record", {.mode = 0600, .exclusive = true});
    ASSERT_EQ(written.has_value(), c.claimed) << c.what;
    if (c.claimed) {
      EXPECT_EQ(ReadFile(target), "record") << c.what;
      EXPECT_EQ(ModeOf(target), 0600u) << c.what;
      EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"entry.trashinfo"}) << c.what;
    } else {
      EXPECT_NE(written.error().message.find("entry.trashinfo: File exists"), std::string::npos)
          << c.what << ": " << written.error().message;
      EXPECT_EQ(EntryNames(dir.path()), before) << c.what << ": nothing added or removed";
      // Holds only for the link to a file, the one case that creates "outside"; its content proves
      // that the write did not go through the link.
      if (fs::exists(dir / "outside")) {
        EXPECT_EQ(ReadFile(dir / "outside"), "earlier") << c.what;
      }
      // symlink_status does not follow links, so this picks the case with a plain file at the
      // target and leaves out the links and the folder.
      if (fs::is_regular_file(fs::symlink_status(target))) {
        EXPECT_EQ(ReadFile(target), "earlier") << c.what;
      }
    }
  }
}

// Of several writers claiming one name at once exactly one succeeds, and the file holds its
// bytes whole.
TEST(WriteFileAtomicTest, OneOfConcurrentExclusiveWritersWins) {
  TempDir dir;
  std::string target = (dir / "secret.key").string();
  constexpr int kWriters = 8;
  std::vector<std::string> contents;
  // Each writer has 4096 bytes of its own letter, from 'a' to 'h', so a mixture of two writers
  // could not equal any of the contents.
  for (int i = 0; i < kWriters; ++i)
    contents.push_back(std::string(4096, static_cast<char>('a' + i)));
  // Holds int and not bool, because std::vector<bool> packs its elements into shared bytes and
  // threads writing neighbouring ones would race.
  std::vector<int> won(kWriters, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      won[i] = WriteFileAtomic(target, contents[i], {.exclusive = true}).has_value() ? 1 : 0;
    });
  }
  // All writers must have finished before the results are read; the joins also make their writes
  // to the vector visible here.
  for (auto& t : threads) t.join();
  ASSERT_EQ(std::count(won.begin(), won.end(), 1), 1);
  int winner = static_cast<int>(std::find(won.begin(), won.end(), 1) - won.begin());
  EXPECT_EQ(ReadFile(target), contents[winner]);
  // The seven losers must have removed their temporary files too.
  EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"secret.key"});
}

// A name as long as the file system takes is written in both ways: the temporary name beside
// it is shorter.
TEST(WriteFileAtomicTest, LongestNameIsWritten) {
  std::string umlauts;
  // Each "ü" takes two bytes, so the second name has 1 + 250 + 4 = 255 bytes, the same length as
  // the first, with far fewer characters. The limit counts bytes, so adding even a short suffix to
  // either name for the temporary file would exceed it.
  for (int i = 0; i < 125; ++i) umlauts += "\xc3\xbc";
  for (const std::string& name : {std::string(255, 'a'), "b" + umlauts + ".png"}) {
    for (bool exclusive : {false, true}) {
      // A new folder for each round, since the exclusive write needs the name to be free.
      TempDir dir;
      std::string path = (dir / name).string();
      auto written = WriteFileAtomic(path, "bytes", {.exclusive = exclusive});
      ASSERT_TRUE(written) << name.size() << " bytes, exclusive " << exclusive << ": "
                           << written.error().message;
      EXPECT_EQ(ReadFile(path), "bytes");
      EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{name});
    }
  }
}

}  // namespace
}  // namespace zandrel::platform
