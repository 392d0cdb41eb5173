/*
 * Turns SIGINT and SIGTERM into a byte in a pipe, so that the reaction runs on a normal thread
 * that blocks in Wait. Wake writes the same byte, so a waiter cannot tell the two apart and needs
 * a flag of its own where that matters. The constructor installs the handlers, and Restore puts
 * the old ones back once.
 */
#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace zandrel::app {

namespace {

// The write end of the pipe that SIGINT and SIGTERM write to. The one static of the program:
// a signal handler can reach nothing else.
std::atomic<int> stop_signal_fd{-1};

extern "C" void OnStopSignal(int) {
  int fd = stop_signal_fd.load();
  if (fd >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
}

}  // namespace

StopSignals::StopSignals() {
  if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  stop_signal_fd.store(fds_[1]);
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) {
    ::sigaction(kSignals[i], nullptr, &old_[i]);
    // A signal that was ignored before stays ignored.
    if (old_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  Restore();
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void StopSignals::Wait() {
  char byte = 0;
  while (fds_[0] >= 0 && ::read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

void StopSignals::Wake() {
  if (fds_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &byte, 1);
  }
}

void StopSignals::Restore() {
  if (restored_) return;
  restored_ = true;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  stop_signal_fd.store(-1);
}

void StopSignals::RunUntilStopped(const std::function<void()>& run,
                                  const std::function<void()>& stop) {
  std::thread waiter([&] {
    Wait();
    stop();
  });
  run();
  // Releases the waiter when run returned by itself; join would block otherwise. stop is called in
  // this case too.
  Wake();
  waiter.join();
  Restore();
}

}  // namespace zandrel::app
