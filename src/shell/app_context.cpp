/*
 * Passes events both ways through tables guarded by one mutex. Senders copy the callbacks under a
 * shared lock and release it before running them, while registration takes the lock exclusively.
 * Sinks run on the emitting thread, listeners on tasks.
 */
#include "shell/app_context.h"

namespace zandrel::shell {

AppContext::AppContext(log::ShellLogger& logger) : logger_(logger) {}

AppContext::~AppContext() { tasks_.Wait(); }

void AppContext::Emit(std::string_view name, std::optional<Json> data) {
  Json args = Json::array();
  if (data) args.push_back(std::move(*data));
  std::vector<Sink> sinks;
  {
    std::shared_lock lock(mutex_);
    sinks.reserve(sinks_.size());
    for (const auto& [id, sink] : sinks_) sinks.push_back(sink);
  }
  // With the lock released, a sink may add or remove sinks without deadlock; one removed meanwhile
  // can still get this event.
  for (const auto& sink : sinks) sink(name, args);
}

void AppContext::Log(core::LogLevel level, std::string_view message) {
  logger_.Write(level, message);
}

int AppContext::AddSink(Sink sink) {
  std::unique_lock lock(mutex_);
  int id = next_sink_id_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void AppContext::RemoveSink(int id) {
  std::unique_lock lock(mutex_);
  sinks_.erase(id);
}

void AppContext::On(std::string name, Listener listener) {
  std::unique_lock lock(mutex_);
  listeners_.emplace(std::move(name), std::move(listener));
}

void AppContext::EmitToBackend(std::string_view name, const Json& args) {
  std::vector<Listener> matching;
  {
    std::shared_lock lock(mutex_);
    auto [first, last] = listeners_.equal_range(name);
    for (auto it = first; it != last; ++it) matching.push_back(it->second);
  }
  for (auto& listener : matching) {
    // Each task owns a copy of args, since the caller's object may be gone when it runs.
    tasks_.Spawn([listener = std::move(listener), args] { listener(args); });
  }
}

}  // namespace zandrel::shell
