/*
 * Turns SIGINT and SIGTERM into a byte in a pipe, on whose read end Wait() blocks; Wake() writes
 * the same byte. The constructor publishes the write end before installing the handlers, and
 * Restore() undoes both in reverse order.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/stop_signals.h"

namespace zandrel::platform {

namespace {

constexpr int kSignals[2] = {SIGINT, SIGTERM};

// The write end of the pipe that SIGINT and SIGTERM write to. The one static of the program:
// a signal handler can reach nothing else.
std::atomic<int> stop_signal_fd{-1};

extern "C" void OnStopSignal(int) {
  int fd = stop_signal_fd.load();
  if (fd >= 0) {
    char byte = 1;
    // write() is async-signal-safe, unlike locks or condition variables.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
}

}  // namespace

struct StopSignals::State {
  int fds[2] = {-1, -1};
  struct sigaction old[2]{};
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  int* fds = state_->fds;
  if (::pipe2(fds, O_CLOEXEC) != 0) fds[0] = fds[1] = -1;
  stop_signal_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) {
    ::sigaction(kSignals[i], nullptr, &state_->old[i]);
    // Asked first, set second: an ignored signal is thus never caught, even briefly.
    if (state_->old[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  // Handlers go before the pipe closes, lest one write to a reused descriptor.
  Restore();
  for (int fd : state_->fds) {
    if (fd >= 0) ::close(fd);
  }
}

void StopSignals::Wait() {
  char byte = 0;
  // A byte written before the call still counts: read() then returns at once.
  while (state_->fds[0] >= 0 && ::read(state_->fds[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

void StopSignals::Wake() {
  if (state_->fds[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(state_->fds[1], &byte, 1);
  }
}

void StopSignals::Restore() {
  if (restored_) return;
  restored_ = true;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &state_->old[i], nullptr);
  stop_signal_fd.store(-1);
}

}  // namespace zandrel::platform
