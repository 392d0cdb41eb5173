#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/logging.h"
#include "shell/task_runner.h"

namespace zandrel::shell {

// The application context: events to the page go to every connected transport (window,
// browser connections, a test's recorder); events from the page go to the backend listeners,
// each on a task of its own; log messages go to the shell logger.
class AppContext final : public core::Context {
 public:
  // Receives every backend event: its name and the JSON array of its arguments.
  using Sink = std::function<void(std::string_view name, const Json& args)>;
  using Listener = std::function<void(const Json& args)>;

  explicit AppContext(log::ShellLogger& logger);
  ~AppContext() override;

  void Emit(std::string_view name, std::optional<Json> data = std::nullopt) override;
  void Log(core::LogLevel level, std::string_view message) override;

  int AddSink(Sink sink);
  void RemoveSink(int id);

  // Backend listeners for events of the page (such as "app:ready").
  void On(std::string name, Listener listener);
  // Delivers an event of the page to every backend listener of that name, each on a task of
  // its own; returns at once.
  void EmitToBackend(std::string_view name, const Json& args);

  TaskRunner& tasks() { return tasks_; }
  log::ShellLogger& logger() { return logger_; }

 private:
  log::ShellLogger& logger_;
  std::shared_mutex mutex_;
  int next_sink_id_ = 1;
  std::map<int, Sink> sinks_;
  std::multimap<std::string, Listener, std::less<>> listeners_;
  TaskRunner tasks_;  // last: its destructor joins tasks that may still use the members above
};

}  // namespace zandrel::shell
