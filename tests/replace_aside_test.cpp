// The replacement that moves the previous file aside (how Windows lets a running program's
// file be replaced). Runs on both systems: here with the real renames and with failing ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "support/fixtures.h"
#include "update/replace.h"

namespace zandrel::update {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class ReplaceAsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder named outside ASCII, as a user's folder often is on Windows.
    app_ = dir_.path() / platform::FsPath("Zoë 車");
    target_ = app_ / "zandrel.exe";
    staged_ = TempPathFor(target_);
    keep_ = app_ / "old_versions" / "1.0" / "zandrel.exe";
    fs::create_directories(keep_.parent_path());
    Reset();
  }

  void Reset() {
    WriteFile(target_, "old bytes");
    WriteFile(staged_, "new bytes");
    WriteFile(keep_, "older backup");
  }

  // RenamePath, recording each call; `fail` names calls (by their place, from 0) that fail.
  RenameFunction Recording(std::vector<int> fail = {}) {
    return [this, fail](const fs::path& from, const fs::path& to) -> Expected<void> {
      int call = static_cast<int>(calls_.size());
      calls_.emplace_back(from, to);
      if (std::find(fail.begin(), fail.end(), call) != fail.end()) {
        return Fail("rename refused (call %d)", call);
      }
      return RenamePath(from, to);
    };
  }

  TempDir dir_;
  fs::path app_, target_, staged_, keep_;
  std::vector<std::pair<fs::path, fs::path>> calls_;
};

TEST_F(ReplaceAsideTest, MovesThePreviousFileAsideThenInstallsTheNewOne) {
  EXPECT_EQ(staged_, app_ / ".zandrel.exe.new");
  auto replaced = ReplaceFileAside(target_, staged_, keep_, Recording());
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message;
  // The previous file is renamed, never overwritten or deleted: all Windows allows for the
  // file of a running program.
  using Calls = std::vector<std::pair<fs::path, fs::path>>;
  EXPECT_EQ(calls_, (Calls{{target_, keep_}, {staged_, target_}}));
  EXPECT_EQ(ReadFile(target_), "new bytes");
  EXPECT_EQ(ReadFile(keep_), "old bytes");
  EXPECT_FALSE(fs::exists(staged_));

  // Without a backup (a file this process put there itself): one rename over it.
  calls_.clear();
  WriteFile(staged_, "newest bytes");
  ASSERT_TRUE(ReplaceFileAside(target_, staged_, std::nullopt, Recording()).has_value());
  EXPECT_EQ(calls_, (Calls{{staged_, target_}}));
  EXPECT_EQ(ReadFile(target_), "newest bytes");
  EXPECT_EQ(ReadFile(keep_), "old bytes");
}

TEST_F(ReplaceAsideTest, FailuresPutThePreviousFileBack) {
  struct Case {
    const char* what;
    std::vector<int> fail;
    std::function<void()> arrange;
    const char* error;
    const char* target;  // what is at the target afterwards (nullptr: nothing)
    const char* keep;    // what is at the backup afterwards (nullptr: nothing)
  };
  const Case cases[] = {
      {"the previous file cannot be moved aside",
       {0},
       [] {},
       "rename refused (call 0)",
       "old bytes",
       nullptr},
      {"the new file cannot take the name",
       {1},
       [] {},
       "rename refused (call 1)",
       "old bytes",
       nullptr},
      // The previous file then stays whole in the backup folder.
      {"neither the new nor the previous file can take the name",
       {1, 2},
       [] {},
       "rename refused (call 1)",
       nullptr,
       "old bytes"},
      {"the staged file is missing",
       {},
       [&] { fs::remove(staged_); },
       "open ",
       "old bytes",
       "older backup"},
  };
  for (const auto& c : cases) {
    Reset();
    calls_.clear();
    c.arrange();
    auto replaced = ReplaceFileAside(target_, staged_, keep_, Recording(c.fail));
    ASSERT_FALSE(replaced.has_value()) << c.what;
    EXPECT_NE(replaced.error().message.find(c.error), std::string::npos)
        << c.what << ": " << replaced.error().message;
    EXPECT_FALSE(fs::exists(staged_)) << c.what;
    if (c.target == nullptr) {
      EXPECT_FALSE(fs::exists(target_)) << c.what;
    } else {
      EXPECT_EQ(ReadFile(target_), c.target) << c.what;
    }
    if (c.keep == nullptr) {
      EXPECT_FALSE(fs::exists(keep_)) << c.what;
    } else {
      EXPECT_EQ(ReadFile(keep_), c.keep) << c.what;
    }
  }
}

// The replacement of this system, end to end on real files.
TEST_F(ReplaceAsideTest, InstallFileKeepsTheOldAndInstallsTheNew) {
  auto installed = InstallFile(target_, staged_, keep_);
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  EXPECT_EQ(ReadFile(target_), "new bytes");
  EXPECT_EQ(ReadFile(keep_), "old bytes");
  EXPECT_FALSE(fs::exists(staged_));
}

}  // namespace
}  // namespace zandrel::update
