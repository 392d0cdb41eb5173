// The files of one livery are evaluated at the same time; the results must be those of a
// one-by-one evaluation, in the order of the livery's list.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/evaluation_fixture.h"
#include "support/fixtures.h"
#include "support/sync_fixtures.h"
#include "sync/evaluator.h"

namespace zandrel::sync {
namespace {

namespace fs = std::filesystem;
using testing::MakeFile;
using testing::MakeLivery;
using testing::Md5Hex;
using testing::RecordingFrontend;
using testing::TempDir;
using testing::WriteFile;

using ParallelEvaluationTest = testing::EvaluationFixture;

// Every kind of outcome, many times over and with contents large enough to be hashed at the
// same time, so that the threads finish in a different order than they started.
TEST_F(ParallelEvaluationTest, ManyFilesKeepTheirOrderAndStatuses) {
  struct Case {
    const char* status;
    const char* message;  // nullptr: any non-empty message
  };
  const Case kinds[] = {{"unchanged", "Unchanged"},
                        {"update_pending", "Update pending"},
                        {"new", "New"},
                        {"removal_pending", "Removal pending"},
                        {"empty", "No file"},
                        {"failed", nullptr}};
  constexpr int kRounds = 8;
  std::vector<api::File> files;
  std::vector<Case> want;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < std::size(kinds); ++k) {
      std::string name = fmt::format("f{:02d}_{}.dds", round, k);
      // Sizes differ from file to file, from 64 KiB to a few MiB.
      std::string content(static_cast<size_t>(64 * 1024) << ((round + k) % 6),
                          static_cast<char>('a' + round));
      fs::path local = fs::path(Liveries()) / "many" / name;
      switch (k) {
        case 0:
          WriteFile(local, content);
          files.push_back(MakeFile(name, kUrl, Md5Hex(content)));
          break;
        case 1:
          WriteFile(local, content);
          files.push_back(MakeFile(name, kUrl, Md5Hex(content + "changed")));
          break;
        case 2:
          files.push_back(MakeFile(name, kUrl, Md5Hex(content)));
          break;
        case 3:
          WriteFile(local, content);
          files.push_back(MakeFile(name));
          break;
        case 4:
          files.push_back(MakeFile(name));
          break;
        default:
          fs::create_directories(local);  // a folder cannot be hashed
          files.push_back(MakeFile(name, kUrl, Md5Hex(content)));
          break;
      }
      want.push_back(kinds[k]);
    }
  }
  bool done = false;
  auto items = Evaluate({MakeLivery(1, "many", files), MakeLivery(2, "other", {files[2]})}, &done);
  EXPECT_TRUE(done);

  ASSERT_EQ(items.size(), 2u);
  const auto& got = items[0].LiveryFiles;
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Name, files[i].Id);
    EXPECT_EQ(got[i].File, files[i]);
    EXPECT_EQ(fs::path(got[i].LocalFilePath), fs::path(Liveries() + "/many/" + files[i].Id));
    EXPECT_EQ(got[i].Status, want[i].status) << files[i].Id;
    if (want[i].message != nullptr) {
      EXPECT_EQ(got[i].StatusMessage, want[i].message) << files[i].Id;
    } else {
      EXPECT_FALSE(got[i].StatusMessage.empty()) << files[i].Id;
    }
  }
  // The first failed file names the livery's failure, as in a one-by-one evaluation.
  EXPECT_EQ(items[0].Status, "Failed");
  EXPECT_EQ(items[0].StatusMessage, "Failed evaluating " + files[5].Id);
  ASSERT_EQ(items[1].LiveryFiles.size(), 1u);
  EXPECT_EQ(items[1].LiveryFiles[0].Status, "new");
  EXPECT_EQ(items[1].Status, "New");
}

// A folder name that is not a plain name fails every file without touching the disk, whatever
// thread evaluates it.
TEST_F(ParallelEvaluationTest, RefusedFolderFailsEveryFile) {
  std::vector<api::File> files;
  for (int i = 0; i < 12; ++i) files.push_back(MakeFile(fmt::format("f{}.dds", i), kUrl, "abc"));
  bool done = false;
  auto items = Evaluate({MakeLivery(1, "../escape", files)}, &done);
  EXPECT_TRUE(done);
  ASSERT_EQ(items[0].LiveryFiles.size(), files.size());
  for (const auto& file : items[0].LiveryFiles) {
    EXPECT_EQ(file.Status, "failed");
    EXPECT_TRUE(file.LocalFilePath.empty());
    EXPECT_EQ(file.StatusMessage, items[0].LiveryFiles[0].StatusMessage);
    EXPECT_FALSE(file.StatusMessage.empty());
  }
  EXPECT_EQ(items[0].Status, "Failed");
}

}  // namespace
}  // namespace zandrel::sync
