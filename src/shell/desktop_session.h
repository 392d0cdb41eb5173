#pragma once
// The desktop program's rules, the same on every system: what the tray's menu items do, how
// the background schedule's state and notices reach the tray, and whether closing the window
// leaves the program in the tray or ends it. Each system supplies the two small hosts below:
// on Linux the tray module (StatusNotifierItem tray, freedesktop notices, and the WebKitGTK
// window as a process of its own), on Windows the notification area's icon and Edge in app mode.

#include <memory>
#include <string>

#include "platform/tray.h"
#include "sync/background.h"

namespace zandrel::shell {

// What the tray shows: its look, and the "Pause background sync" item's mark.
struct TrayView {
  platform::TrayLook look = platform::TrayLook::kIdle;
  bool paused = false;
  // Pausing means nothing while background sync is off in the settings (unless a pause is
  // still to be lifted).
  bool pause_enabled = true;

  bool operator==(const TrayView&) const = default;
};

// The schedule's state as the tray shows it: the one place that maps one onto the other.
TrayView TrayViewOf(sync::BackgroundState state, bool paused);

// The icon and its notices, as each system shows them.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Both are called on any thread (the schedule's, a run's) and must not block.
  virtual void ShowTray(const TrayView& view) = 0;
  virtual void Notify(const sync::BackgroundNotice& notice) = 0;
  // Whether the user can see the icon now (there may be no notification area or tray host).
  virtual bool TrayShown() = 0;
};

// The window, as each system opens it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Opens the window on the page's `route` ("/liveries"; empty: the start page), or brings the
  // shown one forward: never a second one.
  virtual void OpenWindow(const std::string& route) = 0;
  // Ends the program.
  virtual void Quit() = 0;
};

// What closing the window does.
enum class WindowClosedOutcome {
  kStayInTray,  // background sync is on and the icon is seen: the program stays there
  kEnd,         // background sync is off: the program ends
  kEndUnseen,   // background sync is on but no icon is seen: it would run on with no way to
                // end it, so it ends
};

class DesktopSession {
 public:
  // Listens to `background` from now on; what it hears reaches the hosts once attached.
  explicit DesktopSession(sync::BackgroundSync& background);
  // Detaches the hosts.
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // The hosts hear the schedule from now on, and the tray shows its state now.
  void Attach(TrayHost& tray, WindowHost& window);
  // No host is called once this returns.
  void Detach();
  // Starts the schedule: once the hosts are attached, so that the tray and the notices listen
  // before the first run can end.
  void StartSchedule();

  // The tray's menu and clicks: "Open zandrel" and a click on the icon (empty route), a
  // click on a notification (its route), "Sync now", "Pause background sync" (its mark and
  // choosing it), "Quit".
  void Open(const std::string& route = "");
  void SyncNow();
  bool Paused() const;
  void SetPaused(bool paused);
  void Quit();

  // What the tray shows for the schedule's state now.
  TrayView View() const;
  // What closing the window does now: the program stays in the tray, or ends.
  WindowClosedOutcome WhenWindowCloses();

 private:
  struct Hosts;
  sync::BackgroundSync& background_;
  std::shared_ptr<Hosts> hosts_;
};

}  // namespace zandrel::shell
