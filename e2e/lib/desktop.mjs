// The desktop around the window program in the tests: an X server (Xvfb), a private session
// bus, and on it a stand-in tray host (org.kde.StatusNotifierWatcher) and notification
// service (org.freedesktop.Notifications) that record what the program registers and sends.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import dbus from "dbus-next";

const { Message, Variant } = dbus;
const METHOD_CALL = 1;

/** Resolves with the first line a child prints on stdout; rejects when it ends first. */
function firstLine(child, name) {
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    const timer = setTimeout(() => reject(new Error(`${name} did not start:\n${err}`)), 20000);
    child.stderr.on("data", (d) => (err += d));
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.indexOf("\n");
      if (line >= 0) {
        clearTimeout(timer);
        resolve(out.slice(0, line).trim());
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited with ${code}:\n${err}`));
    });
  });
}

function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.on("exit", () => resolve());
    child.kill("SIGTERM");
  });
}

/** An X server of its own (the first free display); resolves with { display, stop() }. */
/** What the desktop program's environment needs under Xvfb with its own session bus. */
export function desktopEnv(display, busAddress) {
  return {
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    // No accessibility bus: nothing on this bus would answer it.
    NO_AT_BRIDGE: "1",
    MESA_SHADER_CACHE_DISABLE: "true",
    WAYLAND_DISPLAY: "",
  };
}

export async function startXvfb() {
  const child = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const number = await firstLine(child, "Xvfb");
  return { display: `:${number}`, stop: () => stopChild(child) };
}

/**
 * A private session bus (dbus-daemon) listening in `dir`, with no services to start on demand:
 * only what the test puts there answers. Resolves with { address, stop() }.
 */
export async function startSessionBus(dir) {
  const config = join(dir, "session-bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(dir, "session-bus")}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const child = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--nopidfile", "--print-address=1"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const address = await firstLine(child, "dbus-daemon");
  return { address, stop: () => stopChild(child) };
}

/** Waits until `check()` gives something truthy; resolves with it. */
export async function waitFor(check, what, timeout = 60000) {
  const until = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const plain = (value) => (value instanceof Variant ? plain(value.value) : value);

/** A dbusmenu layout node, (ia{sv}av), as { id, label, type, toggleState, enabled, children }. */
function menuNode([id, properties, children]) {
  const p = Object.fromEntries(Object.entries(properties).map(([k, v]) => [k, plain(v)]));
  return {
    id,
    label: (p.label ?? "").replace(/_/g, ""),
    type: p.type ?? "standard",
    toggleState: p["toggle-state"],
    enabled: p.enabled ?? true,
    children: children.map((c) => menuNode(plain(c))),
  };
}

/**
 * The stand-in desktop services on the bus at `address`: with `tray`, a StatusNotifierWatcher
 * with a host; with `notifications`, a notification service. Records the items registered
 * and the notices sent; reads the item's properties and drives its menu as a tray host does.
 */
export async function startDesktopServices(address, { tray = true, notifications = true } = {}) {
  const bus = dbus.sessionBus({ busAddress: address });
  const items = [];
  const notices = [];
  let nextId = 1;
  const reply = (msg, signature, body) => bus.send(Message.newMethodReturn(msg, signature, body));
  const watcherProperties = () => ({
    RegisteredStatusNotifierItems: new Variant("as", items.map((i) => `${i.sender}${i.path}`)),
    IsStatusNotifierHostRegistered: new Variant("b", true),
    ProtocolVersion: new Variant("i", 0),
  });

  bus.addMethodHandler((msg) => {
    if (msg.type !== METHOD_CALL) return false;
    if (tray && msg.path === "/StatusNotifierWatcher") {
      if (msg.interface === "org.kde.StatusNotifierWatcher" && msg.member === "RegisterStatusNotifierItem") {
        const [service] = msg.body;
        // An object path names an item of the caller; a bus name, the item at the usual path.
        const item = service.startsWith("/") ? { sender: msg.sender, path: service } : { sender: service, path: "/StatusNotifierItem" };
        items.push(item);
        reply(msg, "", []);
        bus.send(Message.newSignal("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered", "s", [`${item.sender}${item.path}`]));
        return true;
      }
      if (msg.interface === "org.kde.StatusNotifierWatcher" && msg.member === "RegisterStatusNotifierHost") {
        reply(msg, "", []);
        return true;
      }
      if (msg.interface === "org.freedesktop.DBus.Properties" && msg.member === "Get") {
        const value = watcherProperties()[msg.body[1]];
        if (!value) bus.send(Message.newError(msg, "org.freedesktop.DBus.Error.UnknownProperty", msg.body[1]));
        else reply(msg, "v", [value]);
        return true;
      }
      if (msg.interface === "org.freedesktop.DBus.Properties" && msg.member === "GetAll") {
        reply(msg, "a{sv}", [watcherProperties()]);
        return true;
      }
    }
    if (notifications && msg.path === "/org/freedesktop/Notifications" && msg.interface === "org.freedesktop.Notifications") {
      if (msg.member === "Notify") {
        const [app, replacesId, icon, summary, body, actions, hints, timeout] = msg.body;
        const id = replacesId || nextId++;
        notices.push({ id, app, replacesId, icon, summary, body, actions, hints: Object.keys(hints), timeout });
        reply(msg, "u", [id]);
        return true;
      }
      if (msg.member === "GetCapabilities") {
        reply(msg, "as", [["actions", "body"]]);
        return true;
      }
      if (msg.member === "GetServerInformation") {
        reply(msg, "ssss", ["test", "zandrel tests", "1", "1.2"]);
        return true;
      }
      if (msg.member === "CloseNotification") {
        reply(msg, "", []);
        return true;
      }
    }
    return false;
  });
  if (tray) await bus.requestName("org.kde.StatusNotifierWatcher", 0);
  if (notifications) await bus.requestName("org.freedesktop.Notifications", 0);

  const call = async (destination, path, iface, member, signature = "", body = []) =>
    (await bus.call(new Message({ destination, path, interface: iface, member, signature, body }))).body;
  const item = () => waitFor(() => items[0], "the tray icon's registration");

  return {
    items,
    notices,
    item,
    /** The tray item's properties (Id, Title, Status, IconName, IconThemePath, Menu...), plain. */
    async itemProperties() {
      const { sender, path } = await item();
      const [all] = await call(sender, path, "org.freedesktop.DBus.Properties", "GetAll", "s", ["org.kde.StatusNotifierItem"]);
      return Object.fromEntries(Object.entries(all).map(([k, v]) => [k, plain(v)]));
    },
    /** The item's menu, its top level as [{ id, label, type, toggleState, enabled }]. */
    async menu() {
      const { sender } = await item();
      const { Menu } = await this.itemProperties();
      const [, layout] = await call(sender, Menu, "com.canonical.dbusmenu", "GetLayout", "iias", [0, -1, []]);
      return menuNode(layout).children;
    },
    /** Calls a method of the item's menu (com.canonical.dbusmenu); resolves with the reply's body. */
    async menuCall(member, signature, body) {
      const { sender } = await item();
      const { Menu } = await this.itemProperties();
      return await call(sender, Menu, "com.canonical.dbusmenu", member, signature, body);
    },
    /** Clicks the menu item of that label as a tray host does. */
    async click(label) {
      const { sender } = await item();
      const { Menu } = await this.itemProperties();
      const entry = (await this.menu()).find((e) => e.label === label);
      if (!entry) throw new Error(`no menu item "${label}"`);
      await call(sender, Menu, "com.canonical.dbusmenu", "Event", "isvu", [entry.id, "clicked", new Variant("i", 0), 0]);
    },
    /** The user clicks notice `id` (the "default" action), and the service closes it. */
    invoke(id, action = "default") {
      bus.send(Message.newSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked", "us", [id, action]));
      bus.send(Message.newSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "NotificationClosed", "uu", [id, 2]));
    },
    close: () => bus.disconnect(),
  };
}

/** Processes whose parent is `pid` and whose name starts with `name` (WebKit's page process). */
export function childProcesses(pid, name) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = readFileSync(`/proc/${entry}/status`, "utf8");
      const parent = Number(status.match(/^PPid:\s+(\d+)/m)?.[1]);
      const comm = status.match(/^Name:\s+(.*)$/m)?.[1] ?? "";
      if (parent === pid && comm.startsWith(name)) found.push(Number(entry));
    } catch {
      // Gone already.
    }
  }
  return found;
}
