#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "support/fixtures.h"

namespace zandrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What the checksum cache keeps of a file: a look at the folder must give exactly this.
void ExpectIdentityOf(const std::optional<ScannedEntry>& told, const std::string& path) {
  ASSERT_TRUE(told.has_value()) << path;
  EXPECT_EQ(told->Type, EntryType::kFile) << path;
  auto identity = IdentifyFile(path);
  ASSERT_TRUE(identity.has_value()) << identity.error().text;
  EXPECT_EQ(told->Identity.Device, identity->Device) << path;
  EXPECT_EQ(told->Identity.Inode, identity->Inode) << path;
  EXPECT_EQ(told->Identity.Size, identity->Size) << path;
  EXPECT_EQ(told->Identity.ModifiedNs, identity->ModifiedNs) << path;
  EXPECT_EQ(told->Identity.ChangedNs, identity->ChangedNs) << path;
}

class FolderScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "Liveries" / "Team" / "sub");
    parent_ = Utf8Path(dir_ / "Liveries");
    Write("decals.png", "some bytes");
    Write("zandrel.txt", "marker");
  }
  std::string PathOf(const std::string& name) const {
    return Utf8Path(dir_ / "Liveries" / "Team" / name);
  }
  void Write(const std::string& name, const std::string& content) const {
    ASSERT_TRUE(WriteFileAtomic(PathOf(name), content).has_value());
  }

  TempDir dir_;
  std::string parent_;
};

TEST_F(FolderScannerTest, TellsPlainFilesAsIdentifyFileDoesAndNothingElse) {
  FolderScanner scanner(parent_);
  FolderScan scan = scanner.Scan("Team", {"decals.png", "zandrel.txt", "gone.dds", "sub"});
  ASSERT_EQ(scan.Type, EntryType::kFolder);
  ASSERT_EQ(scan.Entries.size(), 4u);
  ExpectIdentityOf(scan.Entries[0], PathOf("decals.png"));
  ExpectIdentityOf(scan.Entries[1], PathOf("zandrel.txt"));
  // A missing file is told as missing or not told, never as a file.
  if (scan.Entries[2]) EXPECT_EQ(scan.Entries[2]->Type, EntryType::kMissing);
  // A folder is no file the look vouches for.
  EXPECT_FALSE(scan.Entries[3].has_value());

  // A file rewritten is told anew, as the next look at it by its path sees it.
  Write("decals.png", "other bytes, more of them");
  FolderScan again = scanner.Scan("Team", {"decals.png"});
  ExpectIdentityOf(again.Entries[0], PathOf("decals.png"));
  EXPECT_NE(again.Entries[0]->Identity.Size, scan.Entries[0]->Identity.Size);
}

TEST_F(FolderScannerTest, AMissingFolderHasNoEntriesAndAMissingParentTellsNothing) {
  FolderScan missing = FolderScanner(parent_).Scan("Nobody", {"decals.png"});
  EXPECT_EQ(missing.Type, EntryType::kMissing);
  ASSERT_EQ(missing.Entries.size(), 1u);
  ASSERT_TRUE(missing.Entries[0].has_value());
  EXPECT_EQ(missing.Entries[0]->Type, EntryType::kMissing);

  FolderScan nothing = FolderScanner(Utf8Path(dir_ / "Elsewhere")).Scan("Team", {"decals.png"});
  EXPECT_FALSE(nothing.Type.has_value());
  ASSERT_EQ(nothing.Entries.size(), 1u);
  EXPECT_FALSE(nothing.Entries[0].has_value());
}

TEST_F(FolderScannerTest, ALinkIsToldAsOneAndNothingBehindItIs) {
  std::error_code folder_ec, file_ec;
  fs::create_directory_symlink(dir_ / "Liveries" / "Team", dir_ / "Liveries" / "Linked", folder_ec);
  fs::create_symlink(dir_ / "Liveries" / "Team" / "decals.png",
                     dir_ / "Liveries" / "Team" / "linked.png", file_ec);
  if (folder_ec || file_ec) GTEST_SKIP() << "no links here";
  FolderScanner scanner(parent_);
  FolderScan linked = scanner.Scan("Linked", {"decals.png"});
  EXPECT_EQ(linked.Type, EntryType::kLink);
  EXPECT_FALSE(linked.Entries[0].has_value());
  // A link to a file is looked at by its path, where it is followed.
  FolderScan folder = scanner.Scan("Team", {"linked.png"});
  EXPECT_FALSE(folder.Entries[0].has_value());
}

TEST_F(FolderScannerTest, AnOpenFileIsIdentifiedAsItsPathIsAndSeenWhenItChanges) {
  auto opened = OpenRegularFile(PathOf("decals.png"));
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  auto identity = IdentifyOpenFile(*opened);
  ASSERT_TRUE(identity.has_value()) << identity.error().text;
  FolderScan scan;
  scan.Entries.push_back(ScannedEntry{.Type = EntryType::kFile, .Identity = *identity});
  ExpectIdentityOf(scan.Entries[0], PathOf("decals.png"));

  FileIdentity now = *identity;
  ASSERT_TRUE(RefreshOpenFileIdentity(*opened, now).has_value());
  EXPECT_EQ(now.Size, identity->Size);
  EXPECT_EQ(now.ModifiedNs, identity->ModifiedNs);
  EXPECT_EQ(now.ChangedNs, identity->ChangedNs);
  // Written to while open: its size and times are taken anew, its volume and index kept.
  std::FILE* writer = OpenFile(PathOf("decals.png"), "ab");
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(std::fwrite("more", 1, 4, writer), 4u);
  std::fclose(writer);
  ASSERT_TRUE(RefreshOpenFileIdentity(*opened, now).has_value());
  EXPECT_EQ(now.Size, identity->Size + 4);
  EXPECT_EQ(now.Device, identity->Device);
  EXPECT_EQ(now.Inode, identity->Inode);
  std::fclose(*opened);
}

}  // namespace
}  // namespace zandrel::platform
