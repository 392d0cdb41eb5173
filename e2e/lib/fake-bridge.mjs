// A stand-in for the desktop window's injected bridge, installed into the page
// before its script runs. Tests read what the page did from window.__fake and
// drive backend events with window.__fake.fire(name, data).

/** Runs inside the page. */
function install(config) {
  const listeners = new Map();
  const fake = {
    calls: [],
    emitted: [],
    opened: [],
    logged: [],
    items: config.items,
    process: config.process,
    fire(name, ...data) {
      for (const fn of [...(listeners.get(name) ?? [])]) fn(...data);
    },
    setProcess(process) {
      fake.process = process;
      fake.fire("process:put", process);
    },
    count(method) {
      return fake.calls.filter((c) => c.method === method).length;
    },
  };
  const statusOf = (it) => it.Status || "Unknown";
  const handlers = {
    "settings.LoadSettings": () => config.settings,
    "checks.CheckVersion": () => {
      setTimeout(() => fake.fire("versionCheck:processed", config.version), 10);
      return config.version;
    },
    "checks.CheckMenuSettings": () => config.menuSettings,
    "checks.GetCurrentUser": () => {
      setTimeout(() => fake.fire("currentUser:loaded", config.user), 10);
      return config.user;
    },
    "sync.GetCurrentProcess": () => fake.process,
    "sync.GetSyncItemsCount": () => fake.items.length,
    "sync.GetStatusMap": () => {
      const map = {};
      for (const it of fake.items) map[statusOf(it)] = (map[statusOf(it)] ?? 0) + 1;
      return Object.fromEntries(Object.entries(map).sort(([a], [b]) => (a < b ? -1 : 1)));
    },
    "sync.GetSyncItemsFiltered": (filter) =>
      fake.items.filter(
        (it) =>
          (it.Livery.folder_name ?? "").toLowerCase().includes((filter.name ?? "").toLowerCase()) &&
          !(filter.status_disabled ?? {})[statusOf(it)],
      ),
    "sync.GetSyncItem": (id) => fake.items.find((it) => it.Id === id) ?? { Id: 0 },
    "sync.GetGarage": () => [],
  };
  window.__fake = fake;
  window.zandrel = {
    async call(object, method, args) {
      fake.calls.push({ object, method, args });
      await new Promise((r) => setTimeout(r, 5));
      return handlers[`${object}.${method}`]?.(...args);
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => listeners.get(name).delete(fn);
    },
    emit(name, data) {
      fake.emitted.push({ name, data });
    },
    log(message) {
      fake.logged.push(message);
    },
    openUrl(url) {
      fake.opened.push(url);
    },
  };
}

export const IDLE_PROCESS = {
  Id: "",
  Message: 'Click "Sync liveries" for starting.',
  Running: false,
  Current: 0,
  Total: 0,
  Succeeded: false,
  Canceled: false,
  Error: "",
};

export function livery(id, { status = "Unchanged", folder = `livery_${id}`, preview = "", avatar, author = "painter", carFiles = null } = {}) {
  return {
    Id: id,
    Livery: {
      id,
      uuid: `u${id}`,
      folder_name: folder,
      title: `Livery ${id}`,
      url: `https://service.test/livery/${id}`,
      created: 0,
      changed: Math.floor(Date.now() / 1000) - 3600,
      author: { name: author, url: "https://service.test/user/1", ...(avatar ? { avatar } : {}) },
      artist: { type: "myself" },
      car: "BMW M4 GT3",
      preview: { medium: preview, large: "", wide: "" },
    },
    Status: status,
    StatusMessage: "",
    LiveryFiles: null,
    CarFiles: carFiles,
  };
}

export const carFile = (name, status) => ({
  name,
  file: { id: name, name, checksums: { md5: "" }, url: "", filename: name, lastChange: "" },
  status,
  status_message: "",
  LocalFilePath: "",
});

/** Installs the fake bridge into a page (or every page of a context) before its script runs. */
export async function installFakeBridge(target, overrides = {}) {
  const config = {
    settings: { ApiKey: "key", DDSOnly: true, SyncOnStart: false, PreRelease: false, LogLevel: "", log: "", LiveryFolder: "", ACCDocumentsFolder: "" },
    version: { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.1.0", commit: "abcdef12" } },
    menuSettings: { texCap: 1 },
    user: { id: 7, name: "driver", displayName: "Driver", success: true, autoFollowCollections: "" },
    items: [],
    process: IDLE_PROCESS,
    ...overrides,
  };
  await target.addInitScript(install, config);
}
