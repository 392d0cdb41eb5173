#include <windows.h>

#include <atomic>

#include "platform/stop_signals.h"

namespace zandrel::platform {

namespace {

// The event that Ctrl-C, Ctrl-Break and closing the console set. The one static of the
// program: the console's handler can reach nothing else.
std::atomic<HANDLE> stop_event{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
  HANDLE event = stop_event.load();
  if (event == nullptr) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ::SetEvent(event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows ends the process once this handler returns: give the clean-up its moment.
      ::SetEvent(event);
      ::Sleep(5000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct StopSignals::State {
  HANDLE event = nullptr;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  state_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_event.store(state_->event);
  ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

StopSignals::~StopSignals() {
  Restore();
  if (state_->event != nullptr) ::CloseHandle(state_->event);
}

void StopSignals::Wait() {
  if (state_->event != nullptr) ::WaitForSingleObject(state_->event, INFINITE);
}

void StopSignals::Wake() {
  if (state_->event != nullptr) ::SetEvent(state_->event);
}

void StopSignals::Restore() {
  if (restored_) return;
  restored_ = true;
  ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  stop_event.store(nullptr);
}

}  // namespace zandrel::platform
