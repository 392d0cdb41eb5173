#pragma once

#include <fmt/printf.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"

namespace zandrel::log {

using core::LogLevel;

// A level name of the LogLevel setting, matched ignoring case; nullopt for anything else
// (including "" and "off").
std::optional<LogLevel> ParseLevel(std::string_view name);

// Where the shell logger writes and which level is in force; fixed at start-up.
struct LoggerSetup {
  std::string file;  // empty: the standard error stream
  LogLevel development_level = LogLevel::kDebug;
  LogLevel release_level = LogLevel::kError;
};

// Turns the two log settings into the shell logger's output and levels.
LoggerSetup NewLogger(std::string_view log_file, std::string_view log_level);

// The shell's logger: one output and one level for the whole run. Every message is written
// in a single write; a log file is opened, appended to and closed per message.
class ShellLogger {
 public:
  ShellLogger(std::string file, LogLevel level);

  void Write(LogLevel level, std::string_view message);
  LogLevel level() const { return level_; }
  const std::string& file() const { return file_; }

  // The line for a message, without writing it. Control characters in the message are shown
  // escaped, so a message is always one line and cannot command a terminal.
  static std::string FileLine(LogLevel level, std::string_view message);
  static std::string ConsoleLine(LogLevel level, std::string_view message);

 private:
  bool Enabled(LogLevel level) const;
  void WriteConsole(const std::string& line);

  std::string file_;
  LogLevel level_;
  std::mutex console_mutex_;
  std::mutex file_mutex_;
};

// The process's standard log: standard error with the local date and time in front; control
// characters shown escaped.
void StandardLog(std::string_view message);

// A levelled logger that forwards to the shell logger through the application context.
// Until the context is set, every message goes to the standard log.
class Logger {
 public:
  void SetContext(core::Context* ctx) { ctx_.store(ctx, std::memory_order_release); }
  core::Context* context() const { return ctx_.load(std::memory_order_acquire); }

  template <typename... Args>
  void LogPrintf(std::string_view format, Args&&... args) {
    Write(LogLevel::kPrint, Format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void LogDebugf(std::string_view format, Args&&... args) {
    Write(LogLevel::kDebug, Format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void LogInfof(std::string_view format, Args&&... args) {
    Write(LogLevel::kInfo, Format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void LogWarningf(std::string_view format, Args&&... args) {
    Write(LogLevel::kWarning, Format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void LogErrorf(std::string_view format, Args&&... args) {
    Write(LogLevel::kError, Format(format, std::forward<Args>(args)...));
  }

 private:
  template <typename... Args>
  static std::string Format(std::string_view format, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      return std::string(format);
    } else {
      return fmt::sprintf(format, std::forward<Args>(args)...);
    }
  }
  void Write(LogLevel level, const std::string& message);

  std::atomic<core::Context*> ctx_{nullptr};
};

}  // namespace zandrel::log
