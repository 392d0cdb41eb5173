/*
 * Builds a fake library of livery folders on disk and checks how ScanLiveryFolder and
 * KindOfLiveryFolder sort and measure it. SetUp makes the folders with known byte counts before
 * each fixture test, so the expected sizes below are sums of the numbers given there. The first
 * test scans the library as a whole, the second asks about one path at a time and adds odd markers
 * of its own. A last test, without the fixture, covers a library folder that does not exist.
 */
#include "sync/library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/fixtures.h"
#include "sync/sync_processors.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// Takes the marker text from MarkerContent itself, so the expected sizes follow if its wording
// changes.
std::string Marker(std::string_view readme) {
  api::Livery livery;
  livery.Readme = std::string(readme);
  return MarkerContent(livery);
}

// A livery folder as players have them: ours (followed and not), made by hand, and the
// lookalikes that must not count as ours.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder("Followed_Team", {{"decals.png", 1000}, {"livery.json", 24}}, Marker("read me"));
    Folder("Unfollowed_Team", {{"sponsors.png", 5000}}, Marker(""));
    Folder("Hand_Made", {{"decals.png", 700}}, std::nullopt);
    Folder("Other_Tool", {{"decals.png", 300}}, "Downloaded via another tool");
    // The marker line stands at the start here, with 25 more bytes after it: 2 for the line break
    // and 23 for the text. A check that only searched for the line would wrongly take this folder
    // as ours.
    Folder("Marker_Mid_Text", {{"x.dds", 10}},
           std::string(kMarkerLine) + "\r\nand then something else");
    // A marker that is a link is not one the sync wrote.
    Folder("Linked_Marker", {{"x.dds", 20}}, std::nullopt);
    // Valid marker text outside the library. Linked_Marker points at it, so only being a link can
    // disqualify that marker.
    WriteFile(dir_ / "elsewhere.txt", Marker(""));
    // Nested folders count; links inside are not followed; loose files and folder links are
    // not liveries.
    fs::create_directories(liveries_ / "Followed_Team" / "extra");
    // These 76 bytes turn up again in the expected size of Followed_Team.
    WriteFile(liveries_ / "Followed_Team" / "extra" / "more.dds", std::string(76, 'm'));
    WriteFile(liveries_ / "loose.json", "{}");
    // Everything after this needs links. Without them Linked_Marker simply has no marker, which
    // gives the same expected kind and size.
    if (!links_) return;
    fs::create_symlink(dir_ / "elsewhere.txt", liveries_ / "Linked_Marker" / kMarkerFileName);
    fs::create_symlink(dir_ / "elsewhere.txt", liveries_ / "Followed_Team" / "link.dds");
    fs::create_directory_symlink(liveries_ / "Unfollowed_Team", liveries_ / "Link_To_Folder");
    // Leads back to the folder that holds the library itself, so a scan that followed it would
    // count far too much or go round in circles.
    fs::create_directory_symlink(dir_.path(), liveries_ / "Followed_Team" / "link_out");
  }

  void Folder(const std::string& name, std::vector<std::pair<std::string, size_t>> files,
              std::optional<std::string> marker) {
    fs::create_directories(liveries_ / name);
    for (const auto& [file, size] : files)
      WriteFile(liveries_ / name / file, std::string(size, 'x'));
    // No value means no marker file at all, while an empty string would still write an empty one.
    if (marker) WriteFile(liveries_ / name / kMarkerFileName, *marker);
  }

  TempDir dir_;
  // Built from dir_, so it has to stay declared after it.
  fs::path liveries_ = dir_ / "Liveries";
  bool links_ = testing::CanMakeSymlinks();  // Wine makes none
};

TEST_F(LibraryTest, ScansEveryFolderWithItsSizeAndWhetherItIsOurs) {
  auto scanned = ScanLiveryFolder(liveries_.string());
  ASSERT_TRUE(scanned) << scanned.error().message;
  std::vector<std::tuple<std::string, bool, uint64_t>> seen;
  for (const auto& f : *scanned) seen.emplace_back(f.FolderName, f.Ours, f.Bytes);
  uint64_t marker = Marker("").size();
  // The rows are compared in order, sorted by folder name. loose.json and Link_To_Folder must be
  // absent, and the links inside Followed_Team add nothing to its bytes.
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, bool, uint64_t>>{
                      {"Followed_Team", true, 1000 + 24 + 76 + Marker("read me").size()},
                      {"Hand_Made", false, 700},
                      {"Linked_Marker", false, 20},
                      {"Marker_Mid_Text", false, 10 + std::string(kMarkerLine).size() + 25},
                      {"Other_Tool", false, 300 + 27},
                      {"Unfollowed_Team", true, 5000 + marker},
                  }));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Seconds since the epoch, with a minute of slack for a slow run. A folder that is not ours
  // reports 0.
  EXPECT_NEAR(static_cast<double>((*scanned)[0].LastSynced), static_cast<double>(now), 60);
  EXPECT_EQ((*scanned)[1].LastSynced, 0);
}

// The one rule of what is ours: only a folder whose marker is a plain file ending with the
// marker line.
TEST_F(LibraryTest, TheKindOfEachLiveryFolder) {
  fs::create_directories(liveries_ / "Marker_Is_A_Folder" / kMarkerFileName);
  WriteFile(liveries_ / "Notes" / kMarkerFileName, "my notes about this livery");
#ifndef _WIN32
  fs::create_directories(liveries_ / "Fifo_Marker");
  // Opening a pipe for reading blocks while nobody writes to it, so this case would hang if the
  // marker were opened before its file type was checked.
  ASSERT_EQ(::mkfifo((liveries_ / "Fifo_Marker" / kMarkerFileName).c_str(), 0600), 0);
#endif
  std::vector<std::pair<std::string, FolderKind>> cases = {
      {"Followed_Team", FolderKind::kOurs},      {"Unfollowed_Team", FolderKind::kOurs},
      {"Hand_Made", FolderKind::kNotOurs},       {"Other_Tool", FolderKind::kNotOurs},
      {"Marker_Mid_Text", FolderKind::kNotOurs}, {"Marker_Is_A_Folder", FolderKind::kNotOurs},
      {"Notes", FolderKind::kNotOurs},           {"Linked_Marker", FolderKind::kNotOurs},
      {"loose.json", FolderKind::kNotAFolder},   {"Missing", FolderKind::kMissing},
  };
#ifndef _WIN32
  cases.emplace_back("Fifo_Marker", FolderKind::kNotOurs);
#endif
  if (links_) cases.emplace_back("Link_To_Folder", FolderKind::kLink);
  for (const auto& [name, kind] : cases) {
    EXPECT_EQ(KindOfLiveryFolder((liveries_ / name).string()), kind) << name;
  }
  // The time is an optional output, which the loop above leaves out.
  int64_t last_synced = 0;
  KindOfLiveryFolder((liveries_ / "Followed_Team").string(), &last_synced);
  EXPECT_GT(last_synced, 0);
}

// A missing library must not look like an empty one: the result is an error whose text names the
// path.
TEST(LibraryScan, AMissingLiveryFolderIsAnError) {
  TempDir dir;
  auto scanned = ScanLiveryFolder((dir / "nope").string());
  ASSERT_FALSE(scanned);
  EXPECT_NE(scanned.error().message.find("nope"), std::string::npos);
}

}  // namespace
}  // namespace zandrel::sync
