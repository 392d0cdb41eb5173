#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/tray.h"
#include "shell/desktop_session.h"

namespace zandrel::shell {

// The icon in the desktop's tray: a StatusNotifierItem on the session bus, registered with the
// StatusNotifierWatcher whenever one is there, with its menu (com.canonical.dbusmenu): "Open
// zandrel", "Sync now", "Pause background sync" and "Quit". Main thread only (the thread whose
// main context was the default when it was made).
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
  Tray(GDBusConnection* bus, Actions actions, std::string icon_dir);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The icon, the title and the pause item follow the session's view of the schedule.
  void Show(const TrayView& view);
  // Whether the item is registered with a tray host, so that the user sees it.
  bool Registered() const { return registered_; }

 private:
  static void OnItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                         gpointer data);
  static GVariant* OnItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError** error, gpointer data);
  static void OnMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                         gpointer data);
  static GVariant* OnMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError** error, gpointer data);
  static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
  static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data);
  static void OnRegistered(GObject* source, GAsyncResult* result, gpointer data);

  // A menu item's properties, all of them or those named in `names` (empty: all).
  GVariant* ItemProperties(int id, const std::vector<std::string>& names) const;
  GVariant* Layout(int id, int depth, const std::vector<std::string>& names) const;
  void Clicked(int id);
  void Signal(const char* path, const char* interface, const char* name, GVariant* parameters);

  GDBusConnection* bus_;
  Actions actions_;
  std::string icon_dir_;
  TrayView view_;
  bool registered_ = false;
  guint item_object_ = 0;
  guint menu_object_ = 0;
  guint watch_ = 0;
  GCancellable* cancellable_ = nullptr;
};

// Whether the session has a tray host: a StatusNotifierWatcher that has a host registered.
// Without one a tray icon is seen nowhere (plain GNOME, say).
bool TrayHostPresent(GDBusConnection* bus);

// Writes the tray's icons (the logo, and the logo with a mark for running, failed and paused)
// as PNG files into `dir`, which is made if needed; returns the idle icon's path, empty when
// they could not be written.
std::string WriteTrayIcons(const std::string& dir);

// The icon's name (a file name in the icon folder, without ".png") for a look.
const char* TrayIconName(platform::TrayLook look);

}  // namespace zandrel::shell
