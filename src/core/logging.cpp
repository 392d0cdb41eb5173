#include "core/logging.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "core/escape.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace zandrel::log {

std::optional<LogLevel> ParseLevel(std::string_view name) {
  const std::string lower = platform::AsciiLower(name);
  if (lower == "trace") return LogLevel::kTrace;
  if (lower == "debug") return LogLevel::kDebug;
  if (lower == "info") return LogLevel::kInfo;
  if (lower == "warning") return LogLevel::kWarning;
  if (lower == "error") return LogLevel::kError;
  return std::nullopt;
}

LoggerSetup NewLogger(std::string_view log_file, std::string_view log_level) {
  LoggerSetup setup;
  setup.file = std::string(log_file);
  if (auto level = ParseLevel(log_level)) {
    setup.development_level = *level;
    setup.release_level = *level;
  }
  return setup;
}

ShellLogger::ShellLogger(std::string file, LogLevel level)
    : file_(std::move(file)), level_(level) {}

bool ShellLogger::Enabled(LogLevel level) const {
  if (level == LogLevel::kPrint || level == LogLevel::kFatal) return true;
  return static_cast<int>(level) >= static_cast<int>(level_);
}

namespace {

// The level's mark at the start of a line: in the log file, and the short one of the console.
struct Marks {
  const char* file;
  const char* console;
};

Marks MarksOf(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return {"TRACE | ", "TRA | "};
    case LogLevel::kDebug:
      return {"DEBUG | ", "DEB | "};
    case LogLevel::kInfo:
      return {"INFO  | ", "INF | "};
    case LogLevel::kWarning:
      return {"WARN  | ", "WAR | "};
    case LogLevel::kError:
      return {"ERROR | ", "ERR | "};
    case LogLevel::kFatal:
      return {"FATAL | ", "FAT | "};
    case LogLevel::kPrint:
      break;
  }
  return {"", ""};
}

// One line as written: the mark, the message with its control characters escaped, a break.
std::string Line(const char* mark, std::string_view message) {
  std::string line = mark;
  line.append(core::EscapeControlCharacters(message));
  line.push_back('\n');
  return line;
}

}  // namespace

std::string ShellLogger::FileLine(LogLevel level, std::string_view message) {
  return Line(MarksOf(level).file, message);
}

std::string ShellLogger::ConsoleLine(LogLevel level, std::string_view message) {
  return Line(MarksOf(level).console, message);
}

void ShellLogger::WriteConsole(const std::string& line) {
  std::lock_guard lock(console_mutex_);
  platform::WriteStderr(line);
}

void ShellLogger::Write(LogLevel level, std::string_view message) {
  if (Enabled(level)) {
    if (file_.empty()) {
      WriteConsole(ConsoleLine(level, message));
    } else {
      // Opened and closed per message so the file may be moved or deleted while we run.
      // One append per line keeps the lines of other processes apart; the lock keeps this
      // process's threads apart also where appends are not atomic (Wine's are not).
      std::string line = FileLine(level, message);
      bool written = false;
      {
        std::lock_guard lock(file_mutex_);
        written = platform::AppendToFile(file_, line).has_value();
      }
      if (!written) WriteConsole(ConsoleLine(level, message));
    }
  }
  if (level == LogLevel::kFatal) std::_Exit(1);
}

void StandardLog(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local = platform::LocalTime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line.append(core::EscapeControlCharacters(message));
  line.push_back('\n');
  platform::WriteStderr(line);
}

void Logger::Write(LogLevel level, const std::string& message) {
  if (core::Context* ctx = context()) {
    ctx->Log(level, message);
  } else {
    StandardLog(message);
  }
}

}  // namespace zandrel::log
