#include "sync/library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fixtures.h"
#include "sync/sync_processors.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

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
    Folder("Marker_Mid_Text", {{"x.dds", 10}},
           std::string(kMarkerLine) + "\r\nand then something else");
    // A marker that is a link is not one the sync wrote.
    Folder("Linked_Marker", {{"x.dds", 20}}, std::nullopt);
    WriteFile(dir_ / "elsewhere.txt", Marker(""));
    fs::create_symlink(dir_ / "elsewhere.txt", liveries_ / "Linked_Marker" / kMarkerFileName);
    // Nested folders count; links inside are not followed; loose files and folder links are
    // not liveries.
    fs::create_directories(liveries_ / "Followed_Team" / "extra");
    WriteFile(liveries_ / "Followed_Team" / "extra" / "more.dds", std::string(76, 'm'));
    fs::create_symlink(dir_ / "elsewhere.txt", liveries_ / "Followed_Team" / "link.dds");
    WriteFile(liveries_ / "loose.json", "{}");
    fs::create_directory_symlink(liveries_ / "Unfollowed_Team", liveries_ / "Link_To_Folder");
  }

  void Folder(const std::string& name, std::vector<std::pair<std::string, size_t>> files,
              std::optional<std::string> marker) {
    fs::create_directories(liveries_ / name);
    for (const auto& [file, size] : files)
      WriteFile(liveries_ / name / file, std::string(size, 'x'));
    if (marker) WriteFile(liveries_ / name / kMarkerFileName, *marker);
  }

  TempDir dir_;
  fs::path liveries_ = dir_ / "Liveries";
};

TEST_F(LibraryTest, ScansEveryFolderWithItsSizeAndWhetherItIsOurs) {
  auto scanned = ScanLiveryFolder(liveries_.string());
  ASSERT_TRUE(scanned) << scanned.error().message;
  std::vector<std::tuple<std::string, bool, uint64_t>> seen;
  for (const auto& f : *scanned) seen.emplace_back(f.FolderName, f.Ours, f.Bytes);
  uint64_t marker = Marker("").size();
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
  EXPECT_NEAR(static_cast<double>((*scanned)[0].LastSynced), static_cast<double>(now), 60);
  EXPECT_EQ((*scanned)[1].LastSynced, 0);
}

TEST(LibraryScan, AMissingLiveryFolderIsAnError) {
  TempDir dir;
  auto scanned = ScanLiveryFolder((dir / "nope").string());
  ASSERT_FALSE(scanned);
  EXPECT_NE(scanned.error().message.find("nope"), std::string::npos);
}

}  // namespace
}  // namespace zandrel::sync
