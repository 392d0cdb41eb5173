#pragma once

#include <signal.h>

#include <functional>

namespace zandrel::app {

// Turns SIGINT and SIGTERM into a wake-up of Wait(). A signal that the parent set to be
// ignored (a background job's Ctrl-C) stays ignored. One instance at a time: the handler
// reaches it through the program's only static, the write end of its pipe.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until a signal arrives or Wake() is called.
  void Wait();
  void Wake();
  // Puts the previous handlers back, so that a second Ctrl-C ends the process at once.
  void Restore();
  // Runs `run` on this thread until it returns; a signal meanwhile calls `stop` on another
  // thread, which must make `run` return. The previous handlers are back afterwards, so a
  // second Ctrl-C during the remaining clean-up ends the process.
  void RunUntilStopped(const std::function<void()>& run, const std::function<void()>& stop);

 private:
  static constexpr int kSignals[2] = {SIGINT, SIGTERM};
  int fds_[2] = {-1, -1};
  struct sigaction old_[2]{};
  bool restored_ = false;
};

}  // namespace zandrel::app
