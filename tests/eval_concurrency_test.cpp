// The files of the liveries are hashed at the same time, ahead of the livery being evaluated;
// the results must be those of a one-by-one evaluation, in the order of the lists.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "support/evaluation_fixture.h"
#include "support/fixtures.h"
#include "support/sync_fixtures.h"
#include "sync/eval_processor.h"
#include "sync/evaluator.h"
#include "sync/status_processor.h"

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

// Many liveries of files of unequal sizes, with and without a checksum cache: every item, its
// files in list order, the stored items and the progress are those of evaluating the liveries
// one by one, each file hashed when its turn comes.
TEST_F(ParallelEvaluationTest, LiveriesHashedAheadKeepTheOneByOneOutcome) {
  std::vector<api::Livery> liveries;
  for (int l = 0; l < 24; ++l) {
    std::string folder = fmt::format("liv{:02d}", l);
    std::vector<api::File> files;
    for (int f = 0; f < 4; ++f) {
      std::string name = fmt::format("f{}.dds", f);
      std::string content(static_cast<size_t>(3 + 2 * (f / 2)) * 64 * 1024 + l, 'a' + f);
      switch ((l + f) % 5) {
        case 0:
          files.push_back(MakeFile(name, kUrl, Md5Hex(content + "x")));
          break;
        case 1:
          files.push_back(MakeFile(name, kUrl));  // not on disk
          continue;
        default:
          files.push_back(MakeFile(name, kUrl, Md5Hex(content)));
          break;
      }
      if (f == 3 && l % 7 == 3) {
        fs::create_directories(fs::path(Liveries()) / folder / name);  // cannot be hashed
      } else {
        WriteLivery(folder, name, content);
      }
    }
    liveries.push_back(MakeLivery(l + 1, folder, files));
  }

  // The one-by-one evaluation, and the progress of a run, written out.
  FileEvaluator one_by_one(
      acc::NewAccFolders(settings_.ACCDocumentsFolder, settings_.LiveryFolder));
  StatusProcessor status = NewStatusProcessor(settings_);
  std::vector<std::tuple<std::string, int64_t>> want_progress = {{"Checking liveries…", 0}};
  std::vector<LiverySyncItem> want;
  for (size_t l = 0; l < liveries.size(); ++l) {
    LiverySyncItem item = one_by_one.EvalLiveryFiles(Unknown(liveries[l]));
    item = status.ProcessItem(one_by_one.EvalCarFiles(std::move(item)));
    want.push_back(std::move(item));
    want_progress.emplace_back("Checking " + liveries[l].FolderName + "…", l);
    want_progress.emplace_back("Evaluated " + liveries[l].FolderName + ".", l + 1);
  }
  want_progress.emplace_back("Evaluation complete.", liveries.size());

  for (bool with_cache : {false, true, true}) {
    SCOPED_TRACE(with_cache ? "with a cache" : "without a cache");
    TempDir cache_dir;
    files::ChecksumCache cache(cache_dir.path() / "checksums", std::chrono::nanoseconds(0));
    bool done = false;
    auto items = Evaluate(liveries, &done, with_cache ? &cache : nullptr);
    EXPECT_TRUE(done);
    ASSERT_EQ(items.size(), want.size());
    for (size_t l = 0; l < items.size(); ++l) {
      EXPECT_EQ(items[l].Status, want[l].Status) << liveries[l].FolderName;
      EXPECT_EQ(items[l].StatusMessage, want[l].StatusMessage) << liveries[l].FolderName;
      EXPECT_EQ(items[l].LiveryFiles, want[l].LiveryFiles) << liveries[l].FolderName;
    }
    std::vector<std::tuple<std::string, int64_t>> progress;
    for (const auto& p : testing::ProcessPuts(frontend_))
      progress.emplace_back(p.Message, p.Current);
    EXPECT_EQ(progress, want_progress);
    auto stored = frontend_.Events("liverySyncItem:put");
    ASSERT_EQ(stored.size(), items.size());
    for (size_t l = 0; l < items.size(); ++l) EXPECT_EQ(stored[l].args[0], CardJson(items[l]));
  }
}

// A cancel while later liveries are being hashed ahead: the liveries stored before it keep
// their new status, all later ones their last, and the run stops where a one-by-one run does.
TEST_F(ParallelEvaluationTest, ACancelWhileHashingAheadLeavesTheRestAsTheyWere) {
  std::vector<api::Livery> liveries;
  for (int l = 0; l < 16; ++l) {
    std::string folder = fmt::format("liv{:02d}", l);
    std::string content(static_cast<size_t>(2) << 20, static_cast<char>('a' + l));
    WriteLivery(folder, "big.dds", content);
    liveries.push_back(MakeLivery(l + 1, folder, {MakeFile("big.dds", kUrl, Md5Hex(content))}));
  }
  auto queue = std::make_shared<CancelQueue>();
  pm_.SetCancelChan(queue);
  std::future<bool> sent;
  int sink = frontend_.context().AddSink([&](std::string_view name, const Json& args) {
    if (name == "process:put" && args[0]["Message"] == "Evaluated liv02." && !sent.valid()) {
      sent = testing::SendCancel(*queue);
    }
  });
  bool done = true;
  auto items = Evaluate(liveries, &done);
  frontend_.context().RemoveSink(sink);
  queue->Close();
  ASSERT_TRUE(sent.valid());
  EXPECT_TRUE(sent.get());
  EXPECT_FALSE(done);
  // Taken where a one-by-one run takes it: before the next livery.
  CurrentProcess want{"SyncLiveries", "Evaluated liv02.", false, 3, 16, false, true, ""};
  EXPECT_EQ(pm_.GetCurrentProcess(), want);
  auto stored = frontend_.Events("liverySyncItem:put");
  ASSERT_EQ(stored.size(), 3u);
  for (size_t l = 0; l < items.size(); ++l) {
    if (l < stored.size()) {
      EXPECT_EQ(items[l].Status, "Unchanged") << l;
      EXPECT_EQ(im_.GetItemForLivery(static_cast<int64_t>(l + 1)).first.Status, "Unchanged");
    } else {
      EXPECT_EQ(items[l].Status, "Unknown") << l;
      EXPECT_EQ(im_.GetItemForLivery(static_cast<int64_t>(l + 1)).first.Status, "Unknown");
    }
  }
}

}  // namespace
}  // namespace zandrel::sync
