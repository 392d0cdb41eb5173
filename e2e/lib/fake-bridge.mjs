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
    garage: config.garage,
    library: config.library,
    settings: config.settings,
    background: config.background,
    held: new Map(),
    // Calls of each method that have not answered yet, and the most there ever were at once.
    inFlight: {},
    mostInFlight: {},
    /** Lets a held call answer (see config.hold). */
    release(method) {
      for (const resolve of fake.held.get(method) ?? []) resolve();
      fake.held.delete(method);
    },
    fire(name, ...data) {
      for (const fn of [...(listeners.get(name) ?? [])]) fn(...data);
    },
    /** A new state of the background schedule, announced as the backend does. */
    setBackground(patch) {
      fake.background = { ...fake.background, ...patch };
      fake.fire("background:state", fake.background);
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
  const filtered = (filter) =>
    fake.items.filter(
      (it) =>
        (it.Livery.folder_name ?? "").toLowerCase().includes((filter.name ?? "").toLowerCase()) &&
        !(filter.status_disabled ?? {})[statusOf(it)],
    );
  // What a card shows of an item, as the backend sends it for the list.
  const card = (it) => ({
    Id: it.Id,
    Status: it.Status,
    StatusMessage: it.StatusMessage,
    Livery: {
      folder_name: it.Livery.folder_name,
      title: it.Livery.title,
      changed: it.Livery.changed,
      preview: { medium: it.Livery.preview?.medium ?? "" },
      author: { name: it.Livery.author?.name ?? "", ...(it.Livery.author?.avatar ? { avatar: it.Livery.author.avatar } : {}) },
    },
    CarFiles: it.CarFiles && it.CarFiles.map((f) => ({ name: f.name, status: f.status })),
  });
  // A car file sync as the backend reports it: an intermediate status, then the end.
  const syncCarFile = (name) => {
    const steps = config.carFileSync[name] ?? ["updating", "updated"];
    const files = () => [
      ...fake.items.flatMap((it) => (it.CarFiles ?? []).filter((f) => f.name === name).map((f) => [it, f])),
      ...fake.garage.filter((g) => g.name === name).map((g) => [g.livery, g.file]),
    ];
    steps.forEach((status, i) =>
      setTimeout(() => {
        for (const [item, file] of files()) {
          file.status = status;
          file.status_message = status === "failed" ? "write failed: disk full" : "";
          fake.fire("liverySyncItem:put", item);
        }
      }, 150 * (i + 1)),
    );
  };
  const handlers = {
    "settings.LoadSettings": () => fake.settings,
    "settings.SaveSettings": (settings) => {
      fake.saved = settings;
      if (config.saveResult.success) {
        fake.settings = settings;
        fake.fire("settings:saved", settings);
      }
      return config.saveResult;
    },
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
    "sync.GetListState": () => config.listState ?? { ListedAt: 0, Stale: false },
    "sync.GetSyncItemsFiltered": (filter) => filtered(filter),
    "sync.GetSyncItemCardPage": (filter, limit, offset = 0) => {
      const all = filtered(filter);
      const from = Math.max(0, offset);
      return { total: all.length, cards: all.slice(from, from + Math.max(0, limit)).map(card) };
    },
    "sync.GetSyncItem": (id) => fake.items.find((it) => it.Id === id) ?? { Id: 0 },
    "sync.GetGarage": () => fake.garage,
    "sync.SyncCarFile": (name) => syncCarFile(name),
    "sync.RemoveCarFile": (name) => {
      fake.garage = fake.garage.filter((g) => g.name !== name);
      setTimeout(() => fake.fire("garage:update"), 20);
    },
    "sync.TakeOverFolder": () => {},
    "sync.GetLibrary": () => fake.library,
    // Removes what the library offers, as the backend would; config.removeRefused names
    // folders it refuses with their reason.
    "sync.RemoveUnfollowedFolders": (names) =>
      names.map((folderName) => {
        const refusal = config.removeRefused[folderName];
        if (refusal) return { folderName, removed: false, outcome: refusal };
        const gone = fake.library.unfollowedFolders.find((f) => f.folderName === folderName);
        fake.library = {
          ...fake.library,
          unfollowed: fake.library.unfollowed - (gone?.bytes ?? 0),
          total: fake.library.total - (gone?.bytes ?? 0),
          unfollowedFolders: fake.library.unfollowedFolders.filter((f) => f.folderName !== folderName),
        };
        return { folderName, removed: true, outcome: fake.settings.UseTrash === false ? "Removed" : config.trashOutcome };
      }),
    "background.GetBackgroundState": () => fake.background,
    // Pausing answers with the new state and announces it, as the backend does.
    "background.SetBackgroundPaused": (paused) => {
      const running = fake.background.State !== "off";
      fake.background = {
        ...fake.background,
        Paused: running && paused,
        State: !running ? "off" : paused ? "paused" : "idle",
      };
      setTimeout(() => fake.fire("background:state", fake.background), 10);
      return fake.background;
    },
    "update.Update": () => {
      if (config.update !== "ok") throw new Error(config.update);
    },
    "update.Restart": () => {
      if (config.restart === "ok") return new Promise(() => {});
      throw new Error(config.restart);
    },
  };
  async function answer(name, args) {
    await new Promise((r) => setTimeout(r, 5));
    if (config.slow[name]) await new Promise((r) => setTimeout(r, config.slow[name]));
    if (config.hold.includes(name)) {
      await new Promise((r) => fake.held.set(name, [...(fake.held.get(name) ?? []), r]));
    }
    // Answers cross as JSON, as from the real backend: never the fake's own objects.
    const result = await handlers[name]?.(...args);
    return result === undefined ? undefined : JSON.parse(JSON.stringify(result));
  }
  window.__fake = fake;
  window.zandrel = {
    async call(object, method, args) {
      fake.calls.push({ object, method, args });
      fake.inFlight[method] = (fake.inFlight[method] ?? 0) + 1;
      fake.mostInFlight[method] = Math.max(fake.mostInFlight[method] ?? 0, fake.inFlight[method]);
      try {
        return await answer(`${object}.${method}`, args);
      } finally {
        fake.inFlight[method]--;
      }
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

export function livery(
  id,
  { status = "Unchanged", message = "", folder = `livery_${id}`, preview = "", wide = "", avatar, author = "painter", artist = { type: "myself" }, description = "", carFiles = null, liveryFiles = null } = {},
) {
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
      artist,
      ...(description ? { description } : {}),
      car: "BMW M4 GT3",
      preview: { medium: preview, large: "", wide },
    },
    Status: status,
    StatusMessage: message,
    LiveryFiles: liveryFiles,
    CarFiles: carFiles,
  };
}

export const carFile = (name, status, { title = name, url = "", message = "" } = {}) => ({
  name,
  file: { id: name, name: title, checksums: { md5: "" }, url, filename: name, lastChange: "" },
  status,
  status_message: message,
  LocalFilePath: "",
});

/** Installs the fake bridge into a page (or every page of a context) before its script runs. */
export async function installFakeBridge(target, overrides = {}) {
  const config = {
    settings: {
      ApiKey: "key",
      DDSOnly: true,
      SyncOnStart: false,
      PreRelease: false,
      LogLevel: "",
      log: "",
      LiveryFolder: "",
      ACCDocumentsFolder: "",
      BackgroundSync: false,
      SyncInterval: 60,
      Notifications: true,
      StartWithSession: false,
    },
    // The background schedule as GetBackgroundState answers it; "off" as in browser mode.
    background: { State: "off", Paused: false, NextRun: 0, LastError: "" },
    version: { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.1.0", commit: "abcdef12" } },
    menuSettings: { texCap: 1 },
    user: { id: 7, name: "driver", displayName: "Driver", success: true, autoFollowCollections: "" },
    items: [],
    garage: [],
    process: IDLE_PROCESS,
    saveResult: { success: true, message: "Settings saved" },
    update: "ok",
    restart: "ok",
    // "object.method" names whose answers wait for window.__fake.release(name).
    hold: [],
    // "object.method" -> milliseconds its answers take, for a backend under load.
    slow: {},
    // Car file name -> statuses it goes through when synced.
    carFileSync: {},
    library: libraryReport(),
    // Folder name -> the reason RemoveUnfollowedFolders gives for leaving it.
    removeRefused: {},
    // What RemoveUnfollowedFolders says of a folder put in the trash (Windows: "Moved to the Recycle Bin").
    trashOutcome: "Moved to trash",
    ...overrides,
  };
  await target.addInitScript(install, config);
}

/** One car file of the garage, with the livery and car it belongs to. */
export function garageItem(name, { team = "Zandrel Racing", number = 7, skin = "", livery: item = null, car = null, file = null } = {}) {
  return {
    name,
    content: { teamName: team, raceNumber: number, customSkinName: skin },
    file: file ?? { name: "", file: {}, status: "", status_message: "", LocalFilePath: "" },
    livery: item ?? { Id: 0, Livery: {}, Status: "", StatusMessage: "", LiveryFiles: null, CarFiles: null },
    car: car ?? { id: 0, uuid: "", title: "", preview: { medium: "", large: "", wide: "" }, game_id: 0 },
  };
}

const MB = 1024 * 1024;

/** The livery folder as GetLibrary reports it: two followed collections, two folders no longer followed. */
export function libraryReport(overrides = {}) {
  const now = Math.floor(Date.now() / 1000);
  const unfollowedFolders = overrides.unfollowedFolders ?? [
    { folderName: "Old_Team_Porsche_992", bytes: 48.3 * MB, lastSynced: now - 3 * 86400 },
    { folderName: "Old_Team_Ferrari_296", bytes: 12.1 * MB, lastSynced: now - 40 * 86400 },
  ];
  const unfollowed = unfollowedFolders.reduce((sum, f) => sum + f.bytes, 0);
  const followed = 1.4 * 1024 * MB;
  const notOurs = 220 * MB;
  return {
    known: true,
    complete: true,
    liveryFolder: "/home/driver/Documents/Assetto Corsa Competizione/Customs/Liveries",
    error: "",
    total: followed + unfollowed + notOurs,
    followed,
    unfollowed,
    notOurs,
    collections: [
      { id: 1, label: "[GT World] Season 2026 grid", liveries: 42, onDisk: 40, bytes: 1.1 * 1024 * MB },
      { id: 2, label: "My team", liveries: 6, onDisk: 6, bytes: 0.3 * 1024 * MB },
    ],
    unfollowedFolders,
    ...overrides,
  };
}
