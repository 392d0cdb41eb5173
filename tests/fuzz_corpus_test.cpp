// Linux only: replays the fuzz targets' seeds, built for Linux only (the parsers are the same code
// on both systems).
// Replays every seed of the fuzz targets (fuzz/corpus/<target>/) through the targets' own entry
// functions, so the seeds and the properties the targets check stay valid without libFuzzer.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/ini.h"
#include "fuzz_target.h"
#include "support/build_paths.h"

namespace zandrel::fuzz {
namespace {

namespace fs = std::filesystem;

class FuzzCorpusTest : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpusTest, EverySeedKeepsTheTargetsProperties) {
  fs::path folder = fs::path(zandrel::testing::SourceDir()) / "fuzz/corpus" / GetParam().name;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  int seeds = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    auto bytes = core::ReadWholeFile(entry.path());
    ASSERT_TRUE(bytes.has_value()) << entry.path();
    try {
      GetParam().entry(*bytes);
    } catch (const std::exception& e) {
      ADD_FAILURE() << entry.path() << ": " << e.what();
    }
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusTest, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zandrel::fuzz
