#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/tray.h"
#include "shell/desktop_session.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace zandrel::shell {

// The icon in the desktop's tray (a StatusNotifierItem on the session bus, through
// libayatana-appindicator) with its menu: "Open zandrel", "Sync now", "Pause background sync"
// and "Quit". Main thread only.
class Tray {
 public:
  struct Actions {
    std::function<void()> open;
    std::function<void()> sync_now;
    std::function<void(bool)> set_paused;
    std::function<void()> quit;
    // The tray host came or went (the item is registered with a StatusNotifierWatcher or not).
    std::function<void(bool)> host_changed;
  };

  // `icon_dir` holds the icons that WriteTrayIcons wrote.
  Tray(Actions actions, const std::string& icon_dir);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The icon, the title and the pause item follow the session's view of the schedule.
  void Show(const TrayView& view);
  // Whether the item is registered with a tray host, so that the user sees it.
  bool Registered() const { return registered_; }

 private:
  static void OnOpen(GtkWidget*, gpointer data);
  static void OnSyncNow(GtkWidget*, gpointer data);
  static void OnPauseToggled(GtkWidget*, gpointer data);
  static void OnQuit(GtkWidget*, gpointer data);
  static void OnConnectionChanged(AppIndicator*, gboolean connected, gpointer data);

  Actions actions_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* pause_item_ = nullptr;
  bool updating_ = false;  // the pause item is set by the program, not the user
  bool registered_ = false;
};

// Whether the session has a tray host: a StatusNotifierWatcher that has a host registered.
// Without one a tray icon is seen nowhere (plain GNOME, say).
bool TrayHostPresent(GDBusConnection* bus);

// Draws the tray's icons (the logo, and the logo with a mark for running, failed and paused)
// as PNG files into `dir`, which is made if needed; returns the idle icon's path, empty when
// they could not be written.
std::string WriteTrayIcons(const std::string& dir);

// The icon's name (a file name in the icon folder, without ".png") for a look.
const char* TrayIconName(platform::TrayLook look);

}  // namespace zandrel::shell
