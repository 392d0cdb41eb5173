/*
 * Draws the tray icons with cairo, asks over D-Bus whether a tray would display them, and runs the
 * indicator with its GTK menu. WriteTrayIcons has to fill the folder before a Tray points the
 * indicator at it, since icons are then looked up there by name. State flows in through
 * Tray::Show, which sets the icon, title and pause item; user choices flow out through static
 * handlers into the Actions callbacks. The handlers hold a plain pointer to the Tray, which
 * therefore cannot be moved or copied.
 */
#include "shell/window/tray.h"

#include <cairo.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cmath>
#include <string>

#include "platform/file_io.h"

namespace zandrel::shell {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kIconSize = 64;
// Limits each blocking call. TrayHostPresent makes up to two, so it can hold its caller for about
// 4 seconds.
constexpr gint kBusTimeoutMs = 2000;

using platform::TrayLook;

const char* TrayTitle(TrayLook look) {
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

// Takes 0xRRGGBB and scales each byte to 0..1: 0xa020f0 is 160, 32, 240, so about 0.63, 0.13,
// 0.94.
void SetColour(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

// Only lays down a closed path; the caller then sets the colour and fills or strokes it.
void Polygon(cairo_t* cr, std::initializer_list<std::pair<double, double>> points) {
  bool first = true;
  for (auto [x, y] : points) {
    if (first) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
    first = false;
  }
  cairo_close_path(cr);
}

// The logo (the front end's logo.svg, on a 64-unit square): a violet gem with a white Z.
void DrawLogo(cairo_t* cr) {
  constexpr unsigned kOutline = 0x1b1030;
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // Used twice: first as the base under the lighter and darker facets, then again for the outline,
  // which must come after them or they would cover its inner half.
  auto gem = [&] { Polygon(cr, {{18, 6}, {46, 6}, {60, 24}, {32, 60}, {4, 24}}); };
  gem();
  SetColour(cr, 0xa020f0);
  cairo_fill(cr);
  Polygon(cr, {{18, 6}, {46, 6}, {40, 24}, {24, 24}});
  SetColour(cr, 0xc46cf7);
  cairo_fill(cr);
  Polygon(cr, {{4, 24}, {24, 24}, {32, 60}});
  SetColour(cr, 0x7a12bb);
  cairo_fill(cr);
  Polygon(cr, {{60, 24}, {40, 24}, {32, 60}});
  SetColour(cr, 0x8b17d4);
  cairo_fill(cr);
  gem();
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  Polygon(cr, {{22, 19},
               {42, 19},
               {42, 23},
               {28, 39},
               {42, 39},
               {42, 44},
               {22, 44},
               {22, 40},
               {36, 24},
               {22, 24}});
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Keeps the path, which a plain fill would clear, so that the stroke below can outline the same
  // Z.
  cairo_fill_preserve(cr);
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

enum class Mark { kNone, kRunning, kFailed, kPaused };

// A round badge in the lower right corner: blue with a turning arrow while a sync runs, red
// with "!" after a failure, grey with two bars while paused.
void DrawMark(cairo_t* cr, Mark mark) {
  if (mark == Mark::kNone) return;
  // In the logo's 64 units. The radius of 15 plus half the 2.5 wide rim reaches 47 + 16.25 =
  // 63.25, just inside the edge.
  constexpr double cx = 47, cy = 47, r = 15;
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  SetColour(cr, mark == Mark::kRunning ? 0x1e88e5 : mark == Mark::kFailed ? 0xe53935 : 0x757575);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.5);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  if (mark == Mark::kRunning) {
    cairo_set_line_width(cr, 3.5);
    cairo_arc(cr, cx, cy, 8, 0.3, 1.75 * M_PI);
    cairo_stroke(cr);
    // The arrowhead sits where the arc starts, at about (54.6, 49.4). Its base is 10 wide at y
    // 48.4 and its tip points down to y 55.4, as y grows downwards in cairo.
    Polygon(cr, {{cx + 8 * std::cos(0.3) - 5, cy + 8 * std::sin(0.3) - 1},
                 {cx + 8 * std::cos(0.3) + 5, cy + 8 * std::sin(0.3) - 1},
                 {cx + 8 * std::cos(0.3), cy + 8 * std::sin(0.3) + 6}});
    cairo_fill(cr);
  } else if (mark == Mark::kFailed) {
    // The bar runs from y 37 to 50 and the dot from 51.7 to 57.3, which leaves a gap of 1.7.
    cairo_rectangle(cr, cx - 2.5, cy - 10, 5, 13);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy + 7.5, 2.8, 0, 2 * M_PI);
    cairo_fill(cr);
  } else {
    // Bars at x 40 to 45 and 49 to 54, even on both sides of the centre at 47.
    cairo_rectangle(cr, cx - 7, cy - 8, 5, 16);
    cairo_rectangle(cr, cx + 2, cy - 8, 5, 16);
    cairo_fill(cr);
  }
}

bool WriteIcon(const std::string& path, Mark mark) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  // The drawing code counts in 64 units whatever the pixel size: the factor is 1 now and would be
  // 2 for 128 pixels.
  cairo_scale(cr, kIconSize / 64.0, kIconSize / 64.0);
  DrawLogo(cr);
  DrawMark(cr, mark);
  cairo_destroy(cr);
  std::string png;
  // Captures nothing, so that it converts to cairo's C callback; the string comes in through the
  // closure pointer.
  auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  // A surface that could not be created fails here as well, because cairo hands back one in an
  // error state, not null.
  bool drawn = cairo_surface_write_to_png_stream(surface, append, &png) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  // A tray host never reads half a file; the icons are drawn anew at each start, so they need
  // not wait for the disk.
  return drawn && platform::WriteFileAtomic(path, png, {.flush = false}).has_value();
}

// Returns the item so that a caller can create, append and connect it in one expression.
GtkWidget* AddItem(GtkWidget* menu, GtkWidget* item) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

// These names must match the files in WriteTrayIcons' table. kOff shares the plain icon with
// kIdle, and only the title tells them apart.
const char* TrayIconName(TrayLook look) {
  switch (look) {
    case TrayLook::kRunning:
      return "zandrel-running";
    case TrayLook::kFailed:
      return "zandrel-failed";
    case TrayLook::kPaused:
      return "zandrel-paused";
    case TrayLook::kIdle:
    case TrayLook::kOff:
      break;
  }
  return "zandrel";
}

std::string WriteTrayIcons(const std::string& dir) {
  // A folder that already exists counts as success; the mode applies only to folders made here.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return "";
  struct Icon {
    const char* name;
    Mark mark;
  };
  static constexpr Icon kIcons[] = {{"zandrel", Mark::kNone},
                                    {"zandrel-running", Mark::kRunning},
                                    {"zandrel-failed", Mark::kFailed},
                                    {"zandrel-paused", Mark::kPaused}};
  for (const Icon& icon : kIcons) {
    // One failure gives up on the whole set, though files written before it stay in the folder.
    if (!WriteIcon(dir + "/" + icon.name + ".png", icon.mark)) return "";
  }
  return dir + "/zandrel.png";
}

bool TrayHostPresent(GDBusConnection* bus) {
  if (bus == nullptr) return false;
  // The bus itself is asked first, since NameHasOwner does not start a service as a call to the
  // watcher's name could.
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusTimeoutMs, nullptr, nullptr);
  if (owned == nullptr) return false;
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (!has_owner) return false;
  // A watcher without a host shows nothing; a watcher that cannot tell is taken at its word.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return true;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The type is checked first because g_variant_get_boolean accepts only a boolean; a value of
  // another type counts as a host.
  bool host = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return host;
}

Tray::Tray(Actions actions, const std::string& icon_dir) : actions_(std::move(actions)) {
  indicator_ = app_indicator_new("zandrel", "zandrel", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
  // Connected right after creation so that the first registration is heard: registered_ starts
  // false and only this handler changes it.
  g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(&Tray::OnConnectionChanged), this);

  menu_ = gtk_menu_new();
  // A reference of our own, which the destructor drops after destroying the menu.
  g_object_ref_sink(menu_);
  g_signal_connect(AddItem(menu_, gtk_menu_item_new_with_label(platform::kTrayOpen)), "activate",
                   G_CALLBACK(&Tray::OnOpen), this);
  g_signal_connect(AddItem(menu_, gtk_menu_item_new_with_label(platform::kTraySyncNow)), "activate",
                   G_CALLBACK(&Tray::OnSyncNow), this);
  // Kept for Show and the destructor. The menu owns the item, so the pointer is good only while
  // the menu lives.
  pause_item_ = AddItem(menu_, gtk_check_menu_item_new_with_label(platform::kTrayPause));
  g_signal_connect(pause_item_, "toggled", G_CALLBACK(&Tray::OnPauseToggled), this);
  AddItem(menu_, gtk_separator_menu_item_new());
  g_signal_connect(AddItem(menu_, gtk_menu_item_new_with_label(platform::kTrayQuit)), "activate",
                   G_CALLBACK(&Tray::OnQuit), this);
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_title(indicator_, "zandrel");
  app_indicator_set_icon_full(indicator_, "zandrel", "zandrel");
  // Made active last, when the menu, title and icon are in place.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  // Handlers go first, so that the status change and the release below cannot call back into a
  // Tray that is being destroyed.
  g_signal_handlers_disconnect_by_data(indicator_, this);
  g_signal_handlers_disconnect_by_data(pause_item_, this);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void Tray::Show(const TrayView& view) {
  app_indicator_set_icon_full(indicator_, TrayIconName(view.look), TrayTitle(view.look));
  app_indicator_set_title(indicator_, TrayTitle(view.look));
  // gtk_check_menu_item_set_active emits "toggled" before it returns when the state changes.
  // Without the flag, showing a paused schedule would call set_paused as if the user had clicked.
  updating_ = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(pause_item_), view.paused);
  gtk_widget_set_sensitive(pause_item_, view.pause_enabled);
  updating_ = false;
}

void Tray::OnOpen(GtkWidget*, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  if (self->actions_.open) self->actions_.open();
}

void Tray::OnSyncNow(GtkWidget*, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  if (self->actions_.sync_now) self->actions_.sync_now();
}

void Tray::OnPauseToggled(GtkWidget* item, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  if (self->updating_ || !self->actions_.set_paused) return;
  // GTK emits "toggled" after the change, so this reads the state the user just chose.
  self->actions_.set_paused(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
}

void Tray::OnQuit(GtkWidget*, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  if (self->actions_.quit) self->actions_.quit();
}

void Tray::OnConnectionChanged(AppIndicator*, gboolean connected, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  // Stored before the callback, so that Registered() already gives the new answer inside
  // host_changed.
  self->registered_ = connected;
  if (self->actions_.host_changed) self->actions_.host_changed(connected);
}

}  // namespace zandrel::shell
