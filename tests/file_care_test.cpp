#include "sync/file_care.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/trash.h"
#include "support/fixtures.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RecordingFrontend;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

class FileCareTest : public ::testing::Test {
 protected:
  void SetUp() override { log_.SetContext(frontend_.ctx()); }

  // Where the trash's record says the trashed entry of that name came from.
  std::string TrashedFrom(const std::string& name) {
    auto path = platform::TrashInfoPath(ReadFile(trash_ / "info" / (name + ".trashinfo")));
    return path.value_or("");
  }

  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
  fs::path trash_ = dir_ / "data" / "Trash";
  fs::path liveries_ = dir_ / "Liveries";
  RecordingFrontend frontend_;
  log::Logger log_;
};

TEST_F(FileCareTest, SetsFilesAndFoldersAsideIntoTheTrashOrDeletesThem) {
  for (bool use_trash : {true, false}) {
    SCOPED_TRACE(use_trash);
    fs::remove_all(dir_ / "data");
    WriteFile(liveries_ / "Team A" / "decals.png", "paint");
    WriteFile(liveries_ / "Team B" / "zandrel.txt", "marker");
    FileCare care{use_trash, &log_};

    auto file = SetAside((liveries_ / "Team A" / "decals.png").string(), care);
    auto folder = SetAside((liveries_ / "Team B").string(), care);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(folder) << folder.error().message;
    SetAsideOutcome want = use_trash ? SetAsideOutcome::kTrashed : SetAsideOutcome::kDeleted;
    EXPECT_EQ(*file, want);
    EXPECT_EQ(*folder, want);
    EXPECT_FALSE(fs::exists(liveries_ / "Team A" / "decals.png"));
    EXPECT_FALSE(fs::exists(liveries_ / "Team B"));
    EXPECT_EQ(fs::exists(trash_ / "files" / "decals.png"), use_trash);
    if (use_trash) {
      EXPECT_EQ(ReadFile(trash_ / "files" / "decals.png"), "paint");
      EXPECT_EQ(ReadFile(trash_ / "files" / "Team B" / "zandrel.txt"), "marker");
      EXPECT_EQ(TrashedFrom("decals.png"), (liveries_ / "Team A" / "decals.png").string());
    }
    // What is not there is an error either way.
    EXPECT_FALSE(SetAside((liveries_ / "gone.png").string(), care));
  }
  EXPECT_EQ(frontend_.LogText(), "");
}

TEST_F(FileCareTest, WithoutAUsableTrashTheFileIsDeletedAndTheLogSaysSo) {
  WriteFile(trash_ / "files", "a file where the trash keeps its files");
  WriteFile(liveries_ / "decals.png", "paint");
  auto outcome = SetAside((liveries_ / "decals.png").string(), FileCare{true, &log_});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, SetAsideOutcome::kDeleted);
  EXPECT_FALSE(fs::exists(liveries_ / "decals.png"));
  EXPECT_NE(frontend_.LogText().find("Could not move " + (liveries_ / "decals.png").string() +
                                     " to the trash ("),
            std::string::npos)
      << frontend_.LogText();
  EXPECT_NE(frontend_.LogText().find("); deleting it"), std::string::npos);
}

TEST_F(FileCareTest, APreviousCopyGoesToTheTrashOnlyWhenAskedAndWhenThere) {
  WriteFile(liveries_ / "decals.png", "old paint");
  KeepPreviousCopy((liveries_ / "decals.png").string(), FileCare{false, &log_});
  EXPECT_TRUE(fs::exists(liveries_ / "decals.png"));
  KeepPreviousCopy((liveries_ / "missing.png").string(), FileCare{true, &log_});
  EXPECT_FALSE(fs::exists(trash_ / "files" / "missing.png"));
  KeepPreviousCopy((liveries_ / "decals.png").string(), FileCare{true, &log_});
  EXPECT_FALSE(fs::exists(liveries_ / "decals.png"));
  EXPECT_EQ(ReadFile(trash_ / "files" / "decals.png"), "old paint");
  EXPECT_EQ(frontend_.LogText(), "");
}

}  // namespace
}  // namespace zandrel::sync
