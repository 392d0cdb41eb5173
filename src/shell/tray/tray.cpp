/*
 * Puts an icon with a menu in the desktop's tray by exporting two D-Bus objects, one for the icon
 * and one for the menu, and registering the icon with the StatusNotifier watcher whenever that
 * watcher's name appears. Hosts pull what they display: a new view is stored and announced by
 * signals, and the property and menu handlers answer from the stored view. Menu clicks come back
 * as events and end in the caller's actions. The handlers hold the tray as a raw pointer, so the
 * destructor cancels, unwatches and unregisters before the members go.
 */
#include "shell/tray/tray.h"

#include <glib/gstdio.h>

#include <string>
#include <utility>

#include "platform/file_io.h"
#include "platform/tray.h"
#include "shell/tray/tray_icons.h"

namespace zandrel::shell {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// TrayHostPresent makes up to two blocking calls with this limit, so it can hold its caller for
// about 4 seconds at worst.
constexpr gint kBusTimeoutMs = 2000;

// What a tray host reads and calls: the item's and the menu's interfaces, as far as hosts use
// them.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
</node>)XML";

// The menu: the root (0) and its items, in their order. The layout never changes.
enum MenuId : int { kRoot = 0, kOpen = 1, kSyncNow = 2, kPause = 3, kSeparator = 4, kQuit = 5 };
// This order is the order in the menu. The ids run from kRoot to kQuit without a gap, because
// OnMenuCall accepts an id by that range alone; a new item has to lie inside the range and be
// listed here.
constexpr int kMenuItems[] = {kOpen, kSyncNow, kPause, kSeparator, kQuit};
// Can stay constant because only properties of items change, and those are announced by
// ItemsPropertiesUpdated rather than by a new layout.
constexpr guint kLayoutRevision = 1;

using platform::TrayLook;

// The icon of a look, in kTrayIcons.
size_t IconOf(TrayLook look) {
  // kOff has no icon of its own and shares the idle one. There is no default label, so a compiler
  // can warn when a look is added and not handled here.
  switch (look) {
    case TrayLook::kRunning:
      return kTrayIconRunning;
    case TrayLook::kFailed:
      return kTrayIconFailed;
    case TrayLook::kPaused:
      return kTrayIconPaused;
    case TrayLook::kIdle:
    case TrayLook::kOff:
      break;
  }
  return kTrayIconIdle;
}

GDBusNodeInfo* Introspection() {
  // Parsed once per tray; the tray lives as long as the program.
  return g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
}

// Expects an "as" variant. "&s" only borrows each text from the variant and emplace_back copies
// it, so the result may outlive the array.
std::vector<std::string> Strings(GVariant* array) {
  std::vector<std::string> found;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) found.emplace_back(text);
  return found;
}

// An empty list means that the host named no properties and gets them all, as the menu protocol
// has it.
bool Wanted(const std::vector<std::string>& names, const char* name) {
  if (names.empty()) return true;
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

// The same name that WriteTrayIcons gives the PNG file, without the extension, so that a host can
// look it up in the icon directory.
const char* TrayIconName(TrayLook look) { return kTrayIcons[IconOf(look)].name; }

// Writes one PNG for each entry of kTrayIcons and returns the path of the idle one. An empty
// result means that the directory or one of the files could not be written; files written before
// the failure stay where they are.
std::string WriteTrayIcons(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return "";
  for (const TrayIcon& icon : kTrayIcons) {
    std::string_view png(reinterpret_cast<const char*>(icon.png), icon.png_size);
    // A tray host never reads half a file; the icons are written anew at each start, so they
    // need not wait for the disk.
    if (!platform::WriteFileAtomic(dir + "/" + icon.name + ".png", png, {.flush = false})) {
      return "";
    }
  }
  return dir + "/" + kTrayIcons[kTrayIconIdle].name + ".png";
}

// Asks the bus daemon first whether anyone owns the watcher's name, then asks the watcher itself
// whether a host is registered. A null bus, a failed first call or a name without an owner all
// count as no host.
bool TrayHostPresent(GDBusConnection* bus) {
  if (bus == nullptr) return false;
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
  // The reply is a tuple around a variant, which "(v)" has already unwrapped. A value that is not
  // a boolean counts as a host being there, like a missing reply above.
  bool host = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return host;
}

// `bus` must not be null: a reference to it is taken at once and held until the destructor ends.
Tray::Tray(GDBusConnection* bus, Actions actions, std::string icon_dir)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      actions_(std::move(actions)),
      icon_dir_(std::move(icon_dir)),
      cancellable_(g_cancellable_new()) {
  GDBusNodeInfo* info = Introspection();
  // The null third entry is the property setter, which is not needed because the introspection
  // data declares every property as read-only.
  static const GDBusInterfaceVTable kItem = {&Tray::OnItemCall, &Tray::OnItemProperty, nullptr, {}};
  static const GDBusInterfaceVTable kMenu = {&Tray::OnMenuCall, &Tray::OnMenuProperty, nullptr, {}};
  // Both objects are exported before the watch starts, so that a host that learns of the item can
  // read it at once. An id of 0 means the export failed; the destructor tests for it.
  item_object_ = g_dbus_connection_register_object(
      bus_, kItemPath, g_dbus_node_info_lookup_interface(info, kItemInterface), &kItem, this,
      nullptr, nullptr);
  menu_object_ = g_dbus_connection_register_object(
      bus_, kMenuPath, g_dbus_node_info_lookup_interface(info, kMenuInterface), &kMenu, this,
      nullptr, nullptr);
  // Each registration keeps its own reference to its interface description, so the parsed tree can
  // be released here.
  g_dbus_node_info_unref(info);
  // Registered with every watcher that comes, also one that starts after the program.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &Tray::OnWatcherAppeared, &Tray::OnWatcherVanished, this,
                                          nullptr);
}

Tray::~Tray() {
  // A registration call still under way then finishes with an error, on which OnRegistered returns
  // without using the tray.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_bus_unwatch_name(watch_);
  if (item_object_ != 0) g_dbus_connection_unregister_object(bus_, item_object_);
  if (menu_object_ != 0) g_dbus_connection_unregister_object(bus_, menu_object_);
  g_object_unref(bus_);
}

// The view is stored before any signal goes out, because hosts react to a signal by reading
// properties, and those come from view_. Only differences are announced: going from idle to
// paused, with `paused` turning true, sends the three item signals and one menu signal, while
// repeating the same view sends nothing.
void Tray::Show(const TrayView& view) {
  TrayView before = view_;
  view_ = view;
  if (view.look != before.look) {
    Signal(kItemPath, kItemInterface, "NewIcon", nullptr);
    Signal(kItemPath, kItemInterface, "NewTitle", nullptr);
    Signal(kItemPath, kItemInterface, "NewToolTip", nullptr);
  }
  // Pause is the only item whose properties depend on the view, so it is the only one sent. The
  // empty name list makes ItemProperties return all five of its properties.
  if (view.paused != before.paused || view.pause_enabled != before.pause_enabled) {
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&updated, "(i@a{sv})", kPause, ItemProperties(kPause, {}));
    // The null stands for an empty "a(ias)" array: no property is withdrawn.
    Signal(kMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
           g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr));
  }
}

// Sent without a destination, so every listener on the bus can get it. A floating `parameters` is
// consumed by the call, and null means a signal without arguments.
void Tray::Signal(const char* path, const char* interface, const char* name, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus_, nullptr, path, interface, name, parameters, nullptr);
}

// Builds the property dictionary of one item, limited to `names` unless that is empty. The result
// is floating: a container takes it over, and a caller that puts it in none has to sink and
// release it, as GetProperty does. An unknown id gives an empty dictionary.
GVariant* Tray::ItemProperties(int id, const std::vector<std::string>& names) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  auto put = [&](const char* name, GVariant* value) {
    if (Wanted(names, name)) {
      g_variant_builder_add(&props, "{sv}", name, value);
    } else {
      // A value that was filtered out is still floating and has no owner; sinking it and dropping
      // that reference frees it.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  auto label = [&](const char* text) {
    put("label", g_variant_new_string(text));
    put("enabled", g_variant_new_boolean(TRUE));
    put("visible", g_variant_new_boolean(TRUE));
  };
  switch (id) {
    case kRoot:
      put("children-display", g_variant_new_string("submenu"));
      break;
    case kOpen:
      label(platform::kTrayOpen);
      break;
    case kSyncNow:
      label(platform::kTraySyncNow);
      break;
    case kPause:
      // Set one by one instead of through `label`, which would always mark the item as enabled.
      put("label", g_variant_new_string(platform::kTrayPause));
      put("enabled", g_variant_new_boolean(view_.pause_enabled));
      put("visible", g_variant_new_boolean(TRUE));
      put("toggle-type", g_variant_new_string("checkmark"));
      put("toggle-state", g_variant_new_int32(view_.paused ? 1 : 0));
      break;
    case kSeparator:
      put("type", g_variant_new_string("separator"));
      put("visible", g_variant_new_boolean(TRUE));
      break;
    case kQuit:
      label(platform::kTrayQuit);
      break;
    default:
      break;
  }
  return g_variant_builder_end(&props);
}

// `depth` counts the levels below `id`. For the root, 0 gives no children, 1 gives the five items,
// and -1, the protocol's way to ask for all levels, gives them too. The children are then built
// with -2, but only the root has children, so the recursion ends after one level.
GVariant* Tray::Layout(int id, int depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == kRoot && depth != 0) {
    for (int child : kMenuItems) {
      g_variant_builder_add(&children, "v", Layout(child, depth - 1, names));
    }
  }
  return g_variant_new("(i@a{sv}av)", id, ItemProperties(id, names), &children);
}

// The root, the separator and unknown ids do nothing here, and an action that was not set is
// skipped.
void Tray::Clicked(int id) {
  switch (id) {
    case kOpen:
      if (actions_.open) actions_.open();
      break;
    case kSyncNow:
      if (actions_.sync_now) actions_.sync_now();
      break;
    case kPause:
      // The enabled state is tested again because a host may still show an older menu. view_ is
      // not changed here: with `paused` true the action gets false, and the check mark moves only
      // when Show brings the new view.
      if (view_.pause_enabled && actions_.set_paused) actions_.set_paused(!view_.paused);
      break;
    case kQuit:
      if (actions_.quit) actions_.quit();
      break;
    default:
      break;
  }
}

void Tray::OnItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant*, GDBusMethodInvocation* call, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  // None of the item's methods returns a value, so one empty answer serves them all. It goes out
  // before the action, so the host does not wait for the window to open, and `call` must not be
  // used after it.
  g_dbus_method_invocation_return_value(call, nullptr);
  // A click on the icon of a host that does not open the menu itself.
  if (std::string_view(method) == "Activate" && self->actions_.open) self->actions_.open();
}

GVariant* Tray::OnItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError** error, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  std::string_view property(name);
  TrayLook look = self->view_.look;
  // An empty array has no child to take its type from, so the element type is given.
  auto no_pixmap = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string("zandrel");
  if (property == "Title" || property == "IconAccessibleDesc") {
    return g_variant_new_string(platform::TrayTooltip(look));
  }
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconThemePath") return g_variant_new_string(self->icon_dir_.c_str());
  if (property == "IconName") return g_variant_new_string(TrayIconName(look));
  if (property == "IconPixmap") {
    // The table holds no length for the pixels, so kTrayIconSize has to match the size the icons
    // were drawn at. For 64 by 64 icons this reads 64 * 64 * 4 = 16384 bytes.
    GVariant* pixels = g_variant_new_fixed_array(
        G_VARIANT_TYPE_BYTE, kTrayIcons[IconOf(look)].pixels, kTrayIconSize * kTrayIconSize * 4, 1);
    GVariant* icon = g_variant_new("(ii@ay)", kTrayIconSize, kTrayIconSize, pixels);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &icon, 1);
  }
  if (property == "OverlayIconName" || property == "AttentionIconName" ||
      property == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return no_pixmap();
  if (property == "ToolTip") {
    // The fields are icon name, pixmaps, title and text; the look's description goes in as the
    // title and the rest stays empty.
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmap(), platform::TrayTooltip(look), "");
  }
  // Asks the host to open the menu on a click rather than call Activate.
  if (property == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  if (property == "Menu") return g_variant_new_object_path(kMenuPath);
  // GDBus accepts a null result only together with a set error, which it passes on to the caller.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Every branch answers the invocation exactly once, and the answer uses `call` up. GDBus checks
// the arguments against the introspection data before it gets here, so the format strings below
// must stay in step with that XML.
void Tray::OnMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                      gpointer data) {
  auto* self = static_cast<Tray*>(data);
  std::string_view name(method);
  auto known = [](int id) { return id >= kRoot && id <= kQuit; };
  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    std::vector<std::string> wanted = Strings(names);
    // "@as" handed over a reference of its own; the names have been copied, so it can go.
    g_variant_unref(names);
    if (!known(parent)) {
      g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no menu item %d", parent);
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", kLayoutRevision,
                                                              self->Layout(parent, depth, wanted)));
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    std::vector<std::string> wanted = Strings(names);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    gint32 id = 0;
    bool any = false;
    while (g_variant_iter_next(&iter, "i", &id)) {
      // Unknown ids are left out without an error: a request for 1 and 9 gets item 1 only, and one
      // for 9 alone gets an empty list, not the full one.
      if (!known(id)) continue;
      g_variant_builder_add(&found, "(i@a{sv})", id, self->ItemProperties(id, wanted));
      any = true;
    }
    // No ids asked for: every item.
    if (!any && g_variant_n_children(ids) == 0) {
      g_variant_builder_add(&found, "(i@a{sv})", kRoot, self->ItemProperties(kRoot, wanted));
      for (int item : kMenuItems) {
        g_variant_builder_add(&found, "(i@a{sv})", item, self->ItemProperties(item, wanted));
      }
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(call, g_variant_new("(a(ia{sv}))", &found));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    // The filter leaves at most one entry. An unknown id and a property the item does not have
    // both end as a null value and get the same error.
    GVariant* props = self->ItemProperties(id, {property});
    GVariant* value = g_variant_lookup_value(props, property, nullptr);
    // The lookup returned a reference of its own, so `value` outlives the dictionary.
    g_variant_unref(g_variant_ref_sink(props));
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property %s of menu item %d", property, id);
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (name == "Event" || name == "EventGroup") {
    // Answered first: what a click does may take a moment (opening the window).
    std::vector<std::pair<int, std::string>> events;
    if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      // Copied because the text belongs to the call's arguments, which may be gone once the call
      // is answered.
      events.emplace_back(id, event);
      g_dbus_method_invocation_return_value(call, nullptr);
    } else {
      GVariant* group = g_variant_get_child_value(parameters, 0);
      GVariantIter iter;
      g_variant_iter_init(&iter, group);
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      while (g_variant_iter_next(&iter, "(i&svu)", &id, &event, nullptr, nullptr)) {
        // Unknown ids go back to the host while the others still take effect: clicks on 3 and 9
        // answer with 9 and then toggle the pause. A single Event has no such list, and its
        // unknown id is ignored in Clicked.
        if (known(id)) {
          events.emplace_back(id, event);
        } else {
          g_variant_builder_add(&errors, "i", id);
        }
      }
      g_variant_unref(group);
      g_dbus_method_invocation_return_value(call, g_variant_new("(ai)", &errors));
    }
    for (const auto& [id, event] : events) {
      // Hosts also report events such as hovering or opening; those are answered but have no
      // effect.
      if (event == "clicked") self->Clicked(id);
    }
  } else if (name == "AboutToShow") {
    // FALSE tells the host that the layout it has is still current, since changes are announced
    // when they happen.
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                            g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_error(call, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// These values are the same for every view, so the tray pointer is left unnamed.
GVariant* Tray::OnMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError** error, gpointer) {
  std::string_view property(name);
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Runs for a watcher that is there when the watch starts and again for each one that comes later,
// as a new watcher knows nothing of earlier registrations. Only the object path is sent, so the
// watcher has to take the bus name from the sender of the call.
void Tray::OnWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", kItemPath), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, self->cancellable_,
                         &Tray::OnRegistered, self);
}

void Tray::OnRegistered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // Cancelled: the tray is gone, `data` with it.
    g_error_free(error);
    return;
  }
  g_variant_unref(reply);
  auto* self = static_cast<Tray*>(data);
  // host_changed reports changes only, so another success while already registered is not passed
  // on.
  if (self->registered_) return;
  self->registered_ = true;
  if (self->actions_.host_changed) self->actions_.host_changed(true);
}

void Tray::OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<Tray*>(data);
  // Only a host that was there can go; none at start is the caller's to see.
  if (!self->registered_) return;
  // Cleared before the callback, so that a watcher that comes back is reported as a new host once
  // it has accepted the item.
  self->registered_ = false;
  if (self->actions_.host_changed) self->actions_.host_changed(false);
}

}  // namespace zandrel::shell
