// Linux only: the freedesktop.org trash of the Linux desktop; the Recycle Bin has its own tests in
// windows/.
#include "sync/file_care.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/trash.h"
#include "support/fixtures.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Points XDG_DATA_HOME into a temporary folder, so the trash used here is its "Trash" subfolder
// and not that of the user running the tests. The trash keeps entries under "files" and a record
// of each one's origin under "info".
class FileCareTest : public ::testing::Test {
 protected:
  // Where the trash's record says the trashed entry of that name came from.
  std::string TrashedFrom(const std::string& name) {
    // A record that cannot be parsed gives an empty string, which equals no path the tests expect,
    // so the comparison fails instead of the helper.
    auto path = platform::TrashInfoPath(ReadFile(trash_ / "info" / (name + ".trashinfo")));
    return path.value_or("");
  }

  // Must stay the first member: the ones below are initialized from it in this order and destroyed
  // before it.
  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
  fs::path trash_ = dir_ / "data" / "Trash";
  fs::path liveries_ = dir_ / "Liveries";
};

// Runs the same steps with the trash on and off. The originals must vanish both times, and only
// the reported outcome and the content of the trash may differ.
TEST_F(FileCareTest, SetsFilesAndFoldersAsideIntoTheTrashOrDeletesThem) {
  for (bool use_trash : {true, false}) {
    SCOPED_TRACE(use_trash);
    // Clears what the first pass put in the trash. Otherwise its "decals.png" would still be there
    // in the second pass, where the file must have been deleted without a trace.
    fs::remove_all(dir_ / "data");
    WriteFile(liveries_ / "Team A" / "decals.png", "paint");
    WriteFile(liveries_ / "Team B" / "zandrel.txt", "marker");
    FileCare care{use_trash};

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
      // The folder moves as one entry with its content inside, so a restore brings back the whole
      // livery.
      EXPECT_EQ(ReadFile(trash_ / "files" / "Team B" / "zandrel.txt"), "marker");
      EXPECT_EQ(TrashedFrom("decals.png"), (liveries_ / "Team A" / "decals.png").string());
    }
    // What is not there is an error either way.
    EXPECT_FALSE(SetAside((liveries_ / "gone.png").string(), care));
  }
}

// The trash asked for and unable to take a file: the file stays, and the error says why and
// what lets Zandrel delete it. Switched off, the trash's state does not matter.
TEST_F(FileCareTest, WithoutAUsableTrashTheFileIsKeptAndTheErrorSaysWhy) {
  // A plain file occupies the name of the trash's "files" folder, so nothing can be moved there.
  WriteFile(trash_ / "files", "a file where the trash keeps its files");
  WriteFile(liveries_ / "decals.png", "paint");
  WriteFile(liveries_ / "Team B" / "zandrel.txt", "marker");
  // Both functions share this text up to the last words: SetAside ends with "delete it." and
  // KeepPreviousCopy with "replace it.", after what the caller was about to do.
  const std::string why = "the trash could not take it (" + (trash_ / "files").string() +
                          " is not a folder); it was kept. Switch off \"Move to trash\" in "
                          "Settings to let Zandrel ";

  auto file = SetAside((liveries_ / "decals.png").string(), FileCare{true});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, why + "delete it.");
  auto folder = SetAside((liveries_ / "Team B").string(), FileCare{true});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, why + "delete it.");
  auto previous = KeepPreviousCopy((liveries_ / "decals.png").string(), FileCare{true});
  ASSERT_FALSE(previous);
  EXPECT_EQ(previous.error().message, why + "replace it.");
  EXPECT_EQ(ReadFile(liveries_ / "decals.png"), "paint");
  EXPECT_EQ(ReadFile(liveries_ / "Team B" / "zandrel.txt"), "marker");

  // With the trash off this succeeds without touching the file, which is why the SetAside after it
  // still finds something to delete.
  EXPECT_TRUE(KeepPreviousCopy((liveries_ / "decals.png").string(), FileCare{false}));
  auto deleted = SetAside((liveries_ / "decals.png").string(), FileCare{false});
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_EQ(*deleted, SetAsideOutcome::kDeleted);
  EXPECT_FALSE(fs::exists(liveries_ / "decals.png"));
}

// The steps build on each other: the first call must leave "decals.png" in place, because the last
// one moves it.
TEST_F(FileCareTest, APreviousCopyGoesToTheTrashOnlyWhenAskedAndWhenThere) {
  WriteFile(liveries_ / "decals.png", "old paint");
  EXPECT_TRUE(KeepPreviousCopy((liveries_ / "decals.png").string(), FileCare{false}));
  EXPECT_TRUE(fs::exists(liveries_ / "decals.png"));
  // A missing file is a success here, since a first download has no previous copy to keep.
  // SetAside treats the same situation as an error.
  EXPECT_TRUE(KeepPreviousCopy((liveries_ / "missing.png").string(), FileCare{true}));
  EXPECT_FALSE(fs::exists(trash_ / "files" / "missing.png"));
  EXPECT_TRUE(KeepPreviousCopy((liveries_ / "decals.png").string(), FileCare{true}));
  // The old copy is moved and not duplicated, so the name is free for the new file afterwards.
  EXPECT_FALSE(fs::exists(liveries_ / "decals.png"));
  EXPECT_EQ(ReadFile(trash_ / "files" / "decals.png"), "old paint");
}

}  // namespace
}  // namespace zandrel::sync
