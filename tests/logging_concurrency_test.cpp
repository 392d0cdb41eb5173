/*
 * Lets eight threads write 200 lines each through one ShellLogger, then reads the file back once
 * all have joined and checks every line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "support/fixtures.h"

namespace zandrel::log {
namespace {

TEST(LoggingConcurrencyTest, LinesOfManyThreadsNeverMix) {
  testing::TempDir dir;
  auto file = (dir / "debug.log").string();
  ShellLogger logger(file, LogLevel::kTrace);
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) logger.Write(LogLevel::kInfo, std::to_string(t) + payload);
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(testing::ReadFile(file));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // Prefix 8, thread digit 1 and payload 300 make 309 characters; a mixed line would miss this
    // length or the prefix.
    ASSERT_EQ(line.size(), 8 + 1 + payload.size()) << line;
    ASSERT_TRUE(line.starts_with("INFO  | ")) << line;
  }
  EXPECT_EQ(count, 8 * 200);
}

}  // namespace
}  // namespace zandrel::log
