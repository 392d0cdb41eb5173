/*
 * Checks how log lines are chosen, formatted and delivered, from the level names in the settings
 * to the text that ends up in a file or on standard error. ShellLogger is tested directly with
 * temporary files and captured output. Logger, the layer above it, is tested with and without a
 * context, since that decides where its lines go. Standard error is captured just around the call
 * under test.
 */
#include "core/logging.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"

namespace zandrel::log {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Names match in any letter case. A name that is not known, the empty one and "off" included,
// gives debug for development and error for release, so "off" does not silence the log.
TEST(NewLoggerTest, LevelNamesAndFallbacks) {
  struct Case {
    const char* name;
    LogLevel development;
    LogLevel release;
  };
  const Case cases[] = {
      {"info", LogLevel::kInfo, LogLevel::kInfo},
      {"WARNING", LogLevel::kWarning, LogLevel::kWarning},
      {"WarNing", LogLevel::kWarning, LogLevel::kWarning},
      {"trace", LogLevel::kTrace, LogLevel::kTrace},
      {"", LogLevel::kDebug, LogLevel::kError},
      {"off", LogLevel::kDebug, LogLevel::kError},
      {"verbose", LogLevel::kDebug, LogLevel::kError},
  };
  for (const auto& c : cases) {
    auto setup = NewLogger("", c.name);
    EXPECT_EQ(setup.development_level, c.development) << c.name;
    EXPECT_EQ(setup.release_level, c.release) << c.name;
  }
  EXPECT_EQ(NewLogger("debug.log", "info").file, "debug.log");
}

// File names of levels are padded to five characters so the bars line up; the console uses three
// letters. Prints carry no prefix in either.
TEST(ShellLoggerTest, LinePrefixes) {
  EXPECT_EQ(ShellLogger::FileLine(LogLevel::kInfo, "hi"), "INFO  | hi\n");
  EXPECT_EQ(ShellLogger::FileLine(LogLevel::kWarning, "hi"), "WARN  | hi\n");
  EXPECT_EQ(ShellLogger::FileLine(LogLevel::kError, "hi"), "ERROR | hi\n");
  EXPECT_EQ(ShellLogger::FileLine(LogLevel::kTrace, "hi"), "TRACE | hi\n");
  EXPECT_EQ(ShellLogger::FileLine(LogLevel::kDebug, "hi"), "DEBUG | hi\n");
  EXPECT_EQ(ShellLogger::FileLine(LogLevel::kPrint, "hi"), "hi\n");
  EXPECT_EQ(ShellLogger::ConsoleLine(LogLevel::kError, "hi"), "ERR | hi\n");
  EXPECT_EQ(ShellLogger::ConsoleLine(LogLevel::kInfo, "hi"), "INF | hi\n");
  EXPECT_EQ(ShellLogger::ConsoleLine(LogLevel::kWarning, "hi"), "WAR | hi\n");
  EXPECT_EQ(ShellLogger::ConsoleLine(LogLevel::kPrint, "hi"), "hi\n");
}

TEST(ShellLoggerTest, FiltersByLevelButAlwaysWritesPrints) {
  TempDir dir;
  auto file = (dir / "debug.log").string();
  ShellLogger logger(file, LogLevel::kInfo);
  logger.Write(LogLevel::kDebug, "hidden");
  logger.Write(LogLevel::kInfo, "shown");
  logger.Write(LogLevel::kPrint, "plain");
  EXPECT_EQ(ReadFile(file), "INFO  | shown\nplain\n");

  // A second logger on the same file adds to it and keeps what is there. Its stricter level drops
  // the warning, yet the print still passes.
  ShellLogger strict(file, LogLevel::kError);
  strict.Write(LogLevel::kWarning, "hidden");
  strict.Write(LogLevel::kPrint, "still plain");
  EXPECT_EQ(ReadFile(file), "INFO  | shown\nplain\nstill plain\n");
}

TEST(ShellLoggerTest, ControlCharactersInMessagesAreShownEscaped) {
  // Holds terminal sequences, a bell, a line break followed by a forged error line, and U+009B as
  // its two UTF-8 bytes. Written raw, the forged part would stand as a line of its own.
  const std::string hostile = "answer \x1b[31mRED\x1b]0;title\a\r\nERROR | forged\tline \xc2\x9b";
  // Each control character becomes visible text, except the tab, which stays as it is. The two
  // bytes of U+009B are shown as one character, not as two bytes.
  const std::string shown =
      "answer \\x1b[31mRED\\x1b]0;title\\x07\\r\\nERROR | forged\tline \\u009b";
  TempDir dir;
  auto file = (dir / "debug.log").string();
  ShellLogger to_file(file, LogLevel::kInfo);
  to_file.Write(LogLevel::kError, hostile);
  to_file.Write(LogLevel::kPrint, hostile);
  EXPECT_EQ(ReadFile(file), "ERROR | " + shown + "\n" + shown + "\n");

  ShellLogger to_console("", LogLevel::kInfo);
  ::testing::internal::CaptureStderr();
  to_console.Write(LogLevel::kWarning, hostile);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WAR | " + shown + "\n");

  // A logger without a context takes another path to standard error, which has to escape as well.
  // Only the end is compared, because a timestamp comes first.
  Logger before_startup;
  ::testing::internal::CaptureStderr();
  before_startup.LogPrintf("settings.ini loading %s", hostile);
  std::string standard = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(standard.ends_with(" settings.ini loading " + shown + "\n")) << standard;
}

// The file must be created again by the next write. On POSIX systems a logger that kept the old
// file open would go on writing into one that no longer has a name.
TEST(ShellLoggerTest, RecreatesADeletedLogFile) {
  TempDir dir;
  auto file = dir / "debug.log";
  ShellLogger logger(file.string(), LogLevel::kInfo);
  logger.Write(LogLevel::kInfo, "first");
  std::filesystem::remove(file);
  logger.Write(LogLevel::kInfo, "second");
  EXPECT_EQ(ReadFile(file), "INFO  | second\n");
}

TEST(ShellLoggerTest, UnwritableFileFallsBackToStandardError) {
  TempDir dir;
  // A folder in place of the file cannot be opened for writing.
  std::filesystem::create_directory(dir / "debug.log");
  ShellLogger logger((dir / "debug.log").string(), LogLevel::kInfo);
  ::testing::internal::CaptureStderr();
  logger.Write(LogLevel::kError, "still reported");
  // The fallback uses the console form, "ERR" rather than the file's "ERROR".
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERR | still reported\n");
}

TEST(LoggerTest, WithoutContextWritesTheStandardLogWithTimestamp) {
  Logger logger;
  ::testing::internal::CaptureStderr();
  logger.LogPrintf("Using settings.ini at %s", "/x/settings.ini");
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(out.ends_with(" Using settings.ini at /x/settings.ini\n")) << out;
  // "2026/12/15 02:08:58 " in front.
  ASSERT_GE(out.size(), 20u);
  // The date fills positions 0 to 9 and the time 11 to 18, so the message starts at 20. The length
  // check above keeps these reads inside the string.
  EXPECT_EQ(out[4], '/');
  EXPECT_EQ(out[7], '/');
  EXPECT_EQ(out[10], ' ');
  EXPECT_EQ(out[13], ':');
  EXPECT_EQ(out[19], ' ');
}

// With a context the lines carry the level prefix and no timestamp, and the arguments are filled
// in before the line reaches the page's log.
TEST(LoggerTest, WithContextGoesThroughTheShellLogger) {
  testing::RecordingFrontend page;
  Logger logger;
  logger.SetContext(page.ctx());
  logger.LogInfof("count %d of %s", 3, "items");
  logger.LogPrintf("plain");
  EXPECT_EQ(page.LogText(), "INFO  | count 3 of items\nplain\n");
}

}  // namespace
}  // namespace zandrel::log
