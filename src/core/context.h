#pragma once

#include <optional>
#include <string_view>

#include "core/json_util.h"

namespace zandrel::core {

// Levels in order from the most to the least detailed; kPrint is the unlevelled print.
enum class LogLevel {
  kPrint = 0,
  kTrace = 1,
  kDebug = 2,
  kInfo = 3,
  kWarning = 4,
  kError = 5,
  kFatal = 6
};

// The application context that the shell hands every service object at start-up: the only
// way to emit events to the page and to log through the shell.
class Context {
 public:
  virtual ~Context() = default;
  // Sends a named event with at most one record to every listener of the page.
  virtual void Emit(std::string_view name, std::optional<Json> data = std::nullopt) = 0;
  // Whether an event of this name reaches anyone: a sender may skip building a record that
  // nobody hears. Every event does, unless a context knows better.
  virtual bool Hears(std::string_view name) const {
    (void)name;
    return true;
  }
  // Hands one formatted message to the shell logger.
  virtual void Log(LogLevel level, std::string_view message) = 0;
};

}  // namespace zandrel::core
