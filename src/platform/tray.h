#pragma once
// The tray's vocabulary, the same on every system (its looks, its menu's items), and the
// program's icon in Windows' notification area. (The Linux tray is the tray module, in
// src/shell/tray; what the tray's items do is in src/shell/desktop_session.h.)

#include <functional>
#include <memory>
#include <string>

namespace zandrel::platform {

// What the icon and its tooltip show.
enum class TrayLook {
  kIdle,     // nothing runs; the last run (if any) went well
  kRunning,  // a sync runs
  kFailed,   // the last sync failed
  kPaused,   // background sync is paused
  kOff,      // background sync is off in the settings (the idle icon)
};

// What the icon's menu and clicks do. Each is called on the tray's own thread and should
// return soon.
struct TrayActions {
  // "Open zandrel", and a click on the icon.
  std::function<void()> open;
  // A click on a notification: the window on this page route ("/liveries"; empty for the
  // start page).
  std::function<void(const std::string& route)> open_route;
  // "Sync now".
  std::function<void()> sync_now;
  // "Pause background sync", a check item: its mark, and what choosing it does.
  std::function<bool()> paused;
  std::function<void(bool paused)> set_paused;
  // "Quit", and the end of the user's session.
  std::function<void()> quit;
};

// The menu's items, in their order.
inline constexpr const char* kTrayOpen = "Open zandrel";
inline constexpr const char* kTraySyncNow = "Sync now";
inline constexpr const char* kTrayPause = "Pause background sync";
inline constexpr const char* kTrayQuit = "Quit";

// The variable that names a file where the tray writes down what it shows (icon added or
// not, tooltips, notifications, the menu as it opens), one line each: for the tests, which
// cannot look at the notification area.
inline constexpr const char* kTrayLogVariable = "ZANDREL_TRAY_LOG";

// The icon's tooltip (its title, where the tray host shows one) for each look.
constexpr const char* TrayTooltip(TrayLook look) {
  switch (look) {
    case TrayLook::kRunning:
      return "zandrel: syncing";
    case TrayLook::kFailed:
      return "zandrel: the last sync failed";
    case TrayLook::kPaused:
      return "zandrel: background sync paused";
    case TrayLook::kOff:
      return "zandrel: background sync is off";
    case TrayLook::kIdle:
      break;
  }
  return "zandrel";
}

#ifdef _WIN32

// The icon, for as long as this object lives, on a thread of its own that owns a hidden
// window (class "ZandrelTray") for the notification area's messages. When Explorer starts
// again, the icon is added again.
class Tray {
 public:
  // Adds the icon and returns once that has been tried.
  explicit Tray(TrayActions actions);
  // Removes the icon and ends the thread.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether the icon is in the notification area (there may be none: no Explorer yet).
  bool Shown() const;
  // Changes the icon and tooltip. Safe from any thread; does not wait.
  void Show(TrayLook look);
  // A desktop notification from the icon (a balloon, a toast on Windows 10 and 11); a click
  // on it calls open_route(route). Safe from any thread; does not wait.
  void Notify(const std::string& title, const std::string& body, bool failure,
              const std::string& route);
  // Writes what the program did about the tray (it stayed there when its window closed) to
  // the file of ZANDREL_TRAY_LOG, if that is set.
  void Record(const std::string& line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
#endif

}  // namespace zandrel::platform
