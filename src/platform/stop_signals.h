#pragma once

#include <functional>
#include <memory>

namespace zandrel::platform {

// Turns a stop request from outside into a wake-up of Wait(): SIGINT and SIGTERM on POSIX
// (a signal that the parent set to be ignored, as for a background job's Ctrl-C, stays
// ignored); Ctrl-C, Ctrl-Break and closing the console window on Windows. One instance at a
// time: the handler reaches it through the program's only static.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until a stop request arrives or Wake() is called.
  void Wait();
  void Wake();
  // Puts the previous handlers back, so that a second Ctrl-C ends the process at once.
  void Restore();
  // Runs `run` on this thread until it returns; a stop request meanwhile calls `stop` on
  // another thread, which must make `run` return. The previous handlers are back afterwards,
  // so a second Ctrl-C during the remaining clean-up ends the process.
  void RunUntilStopped(const std::function<void()>& run, const std::function<void()>& stop);

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool restored_ = false;
};

}  // namespace zandrel::platform
