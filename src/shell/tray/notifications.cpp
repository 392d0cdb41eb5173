/*
 * Sends a notice to the desktop's notification service with an asynchronous D-Bus call and turns a
 * later click on it into a callback with the notice's route. The sender remembers the route, the
 * reply handler files it under the id the service gave, and the signal handler finds it again by
 * that id. The last id goes out with the next notice, which is how one replaces another.
 */
#include "shell/tray/notifications.h"

#include <fmt/format.h>

#include <utility>

namespace zandrel::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Bounds the wait for the service's reply, not the time a notice stays on screen; the -1 at the
// end of the Notify arguments leaves that to the service.
constexpr gint kNotifyTimeoutMs = 5000;

}  // namespace

Notifier::Notifier(GDBusConnection* bus, std::string icon, Clicked clicked, Logger log)
    : bus_(bus), icon_(std::move(icon)), clicked_(std::move(clicked)), log_(std::move(log)) {
  // Without a bus nothing is referenced or subscribed; Show and the destructor make the same test
  // before they use the other members.
  if (bus_ == nullptr) return;
  g_object_ref(bus_);
  cancellable_ = g_cancellable_new();
  // The service's signals are matched by interface and path: a well-known sender name would
  // be missed by a connection that looked up the owner before the service started.
  action_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kInterface, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &Notifier::OnSignal, this, nullptr);
  closed_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kInterface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &Notifier::OnSignal, this, nullptr);
}

Notifier::~Notifier() {
  if (bus_ == nullptr) return;
  // Comes first: a call still under way then ends as cancelled, and OnNotified returns without
  // touching the notifier it was given.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
  g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
  g_object_unref(bus_);
}

void Notifier::Show(const sync::BackgroundNotice& notice) {
  if (bus_ == nullptr) return;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (!notice.route.empty()) {
    // "default" is the click on the notice itself; the label is for services that show buttons.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("zandrel"));
  // Urgency 2 is critical and 1 is normal in the notification standard.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice.failure ? 2 : 1));
  if (!icon_.empty()) {
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(icon_.c_str()));
  }
  std::string title = notice.title.empty() ? "zandrel" : notice.title;
  // Held here because the notice's id is known only once the reply comes.
  pending_route_ = notice.route;
  g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify",
                         g_variant_new("(susssasa{sv}i)", "zandrel", shown_id_, icon_.c_str(),
                                       title.c_str(), notice.body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs,
                         cancellable_, &Notifier::OnNotified, this);
}

void Notifier::OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    bool canceled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!canceled) {
      auto* self = static_cast<Notifier*>(data);
      // One warning covers a run of failures; the next notice that gets through clears the flag.
      if (!self->told_unavailable_) {
        self->told_unavailable_ = true;
        self->log_(core::LogLevel::kWarning,
                   fmt::format("cannot show a desktop notification: {}", error->message));
      }
    }
    g_error_free(error);
    return;
  }
  auto* self = static_cast<Notifier*>(data);
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  // The service may answer with a new id although a replacement was asked for, and then the old
  // route goes. If the id stays the same, the assignment below overwrites its route.
  if (self->shown_id_ != 0 && self->shown_id_ != id) self->routes_.erase(self->shown_id_);
  self->shown_id_ = id;
  self->routes_[id] = self->pending_route_;
  self->told_unavailable_ = false;
}

void Notifier::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<Notifier*>(data);
  std::string_view name(signal);
  if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto found = self->routes_.find(id);
    // The subscription names no sender, so ids of other programs' notices can arrive too; only ids
    // in routes_ count.
    if (found == self->routes_.end() || std::string_view(action) != "default") return;
    // A copy, so that the route stays valid even if the callback changes routes_.
    std::string route = found->second;
    if (self->clicked_) self->clicked_(route);
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    self->routes_.erase(id);
    // With 0 the next Show asks for a new notice instead of replacing a closed one.
    if (id == self->shown_id_) self->shown_id_ = 0;
  }
}

}  // namespace zandrel::shell
