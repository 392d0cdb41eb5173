#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/logging.h"
#include "sync/background.h"

namespace zandrel::shell {

// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications). A new notice replaces the one shown before, so they never
// stack; a click on one (its "default" action) hands its route to `clicked`. Main thread only.
class Notifier {
 public:
  using Clicked = std::function<void(const std::string& route)>;
  using Logger = std::function<void(core::LogLevel, std::string_view)>;

  // `bus` null: nothing is shown. `icon` is the path of the picture the notice carries.
  Notifier(GDBusConnection* bus, std::string icon, Clicked clicked, Logger log);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void Show(const sync::BackgroundNotice& notice);

 private:
  static void OnNotified(GObject* source, GAsyncResult* result, gpointer data);
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* signal, GVariant* parameters, gpointer data);

  GDBusConnection* bus_ = nullptr;
  std::string icon_;
  Clicked clicked_;
  Logger log_;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
  GCancellable* cancellable_ = nullptr;
  // The notice shown last (0: none), which the next one replaces, and each shown notice's route.
  uint32_t shown_id_ = 0;
  std::map<uint32_t, std::string> routes_;
  std::string pending_route_;
  bool told_unavailable_ = false;
};

}  // namespace zandrel::shell
