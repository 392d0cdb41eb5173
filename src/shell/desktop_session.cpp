/*
 * Connects the background schedule with the tray and the window. State changes and notices come in
 * through the observers the constructor registers, and menu actions go out to the schedule or the
 * window. Observers and session share one Hosts record, whose pointers are null until Attach and
 * again after Detach, so events in between are dropped. Its mutex guards those pointers and is
 * held while an observer calls the tray, but released before the window is called.
 */
#include "shell/desktop_session.h"

#include <mutex>

namespace zandrel::shell {

// The hosts as the schedule's observers reach them: the observers outlive the session (the
// schedule keeps them), and they may be called while the hosts go.
struct DesktopSession::Hosts {
  std::mutex mutex;
  TrayHost* tray = nullptr;
  WindowHost* window = nullptr;
};

TrayView TrayViewOf(sync::BackgroundState state, bool paused) {
  using platform::TrayLook;
  TrayLook look = TrayLook::kIdle;
  switch (state) {
    case sync::BackgroundState::kRunning:
      look = TrayLook::kRunning;
      break;
    case sync::BackgroundState::kFailed:
      look = TrayLook::kFailed;
      break;
    case sync::BackgroundState::kPaused:
      look = TrayLook::kPaused;
      break;
    case sync::BackgroundState::kOff:
      look = TrayLook::kOff;
      break;
    case sync::BackgroundState::kIdle:
      break;
  }
  // Off and not paused gives a disabled item; off but still paused keeps it enabled, so the pause
  // can be lifted.
  return {.look = look,
          .paused = paused,
          .pause_enabled = state != sync::BackgroundState::kOff || paused};
}

DesktopSession::DesktopSession(sync::BackgroundSync& background)
    : background_(background), hosts_(std::make_shared<Hosts>()) {
  // The lambdas capture the shared record and not `this`, so one that runs after the session is
  // gone finds null pointers.
  background_.AddObserver({
      .state_changed =
          [hosts = hosts_, &background](sync::BackgroundState state) {
            // Called outside the schedule's lock: asking it for the pause is safe.
            TrayView view = TrayViewOf(state, background.Paused());
            // Held during the call, so Detach waits for a ShowTray in progress. The mutex is not
            // recursive: ShowTray must not call back into a session method that locks it.
            std::lock_guard lock(hosts->mutex);
            if (hosts->tray != nullptr) hosts->tray->ShowTray(view);
          },
      .notify =
          [hosts = hosts_](const sync::BackgroundNotice& notice) {
            std::lock_guard lock(hosts->mutex);
            if (hosts->tray != nullptr) hosts->tray->Notify(notice);
          },
  });
}

DesktopSession::~DesktopSession() { Detach(); }

void DesktopSession::Attach(TrayHost& tray, WindowHost& window) {
  std::lock_guard lock(hosts_->mutex);
  hosts_->tray = &tray;
  hosts_->window = &window;
  // States reported before now found no tray, so the current one is shown here. View asks the
  // schedule while the mutex is held, which relies on observers being called outside the
  // schedule's lock.
  tray.ShowTray(View());
}

void DesktopSession::Detach() {
  std::lock_guard lock(hosts_->mutex);
  hosts_->tray = nullptr;
  hosts_->window = nullptr;
}

void DesktopSession::StartSchedule() { background_.Start(); }

void DesktopSession::Open(const std::string& route) {
  WindowHost* window = nullptr;
  {
    std::lock_guard lock(hosts_->mutex);
    window = hosts_->window;
  }
  // Not under the lock: a window takes a while to start, and the schedule's notices need not
  // wait for it.
  if (window != nullptr) window->OpenWindow(route);
}

void DesktopSession::SyncNow() { background_.SyncNow(); }

bool DesktopSession::Paused() const { return background_.Paused(); }

void DesktopSession::SetPaused(bool paused) { background_.SetPaused(paused); }

void DesktopSession::Quit() {
  WindowHost* window = nullptr;
  {
    std::lock_guard lock(hosts_->mutex);
    window = hosts_->window;
  }
  // Called after the lock is released: a window whose Quit led to Detach on this thread would
  // otherwise deadlock.
  if (window != nullptr) window->Quit();
}

TrayView DesktopSession::View() const {
  return TrayViewOf(background_.State(), background_.Paused());
}

WindowClosedOutcome DesktopSession::WhenWindowCloses() {
  // Checked first, so with background sync off the program ends even when the icon is visible.
  if (!background_.Enabled()) return WindowClosedOutcome::kEnd;
  TrayHost* tray = nullptr;
  {
    std::lock_guard lock(hosts_->mutex);
    tray = hosts_->tray;
  }
  // A session with no tray attached counts as having no visible icon.
  if (tray != nullptr && tray->TrayShown()) return WindowClosedOutcome::kStayInTray;
  return WindowClosedOutcome::kEndUnseen;
}

}  // namespace zandrel::shell
