// A simulated backend for looking at the pages without the desktop build.
// Query parameters pick a scenario: ?error=403|500|other, ?items=N, ?running=1,
// ?canceled=1, ?texcap=N, ?newer=0.
import type { InjectedBridge, Listener } from "../src/lib/transport";
import type {
  CarFileContent,
  CurrentProcess,
  GarageItem,
  FileSyncItem,
  LiverySyncItem,
  LiveryStatus,
  LiveryFileStatus,
} from "../src/lib/types";

const params = new URLSearchParams(location.search);
const listeners = new Map<string, Set<Listener>>();
const emit = (name: string, ...data: unknown[]) => listeners.get(name)?.forEach((fn) => fn(...data));

const statuses: LiveryStatus[] = ["Unchanged", "New", "UpdatePending", "Skipped", "Failed", "Unchanged", "Created"];
const teams = ["Emil Frey Racing", "Garage 59", "Rowe Racing", "Iron Lynx", "WRT", "Manthey EMA", "Akkodis ASP"];
const cars = ["Porsche 911 GT3 R (992)", "BMW M4 GT3", "Ferrari 296 GT3", "Lamborghini Huracan GT3 EVO2"];

function preview(i: number): string {
  const hue = (i * 47) % 360;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><defs><linearGradient id="g" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue},70%,45%)"/><stop offset="1" stop-color="hsl(${(hue + 80) % 360},70%,30%)"/></linearGradient></defs><rect width="320" height="180" fill="url(#g)"/><path d="M40 120 Q160 40 280 120" stroke="white" stroke-width="10" fill="none" opacity=".6"/></svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

function carFile(name: string, status: LiveryFileStatus): FileSyncItem {
  return {
    name,
    file: { id: name, name, checksums: { md5: "" }, url: "https://example.invalid/f", filename: name, lastChange: "" },
    status,
    status_message: status,
    LocalFilePath: "",
  };
}

const count = Number(params.get("items") ?? 14);
let items: LiverySyncItem[] = Array.from({ length: count }, (_, k) => {
  const i = count - k;
  const team = teams[i % teams.length];
  const status = statuses[i % statuses.length];
  return {
    Id: 1000 + i,
    Livery: {
      id: 1000 + i,
      uuid: `u${i}`,
      folder_name: `${team.replace(/\s+/g, "_")}_${i}${i % 5 === 0 ? "_with_a_really_long_folder_name_for_the_endurance_cup" : ""}`,
      title: `${team} #${i}`,
      url: "https://example.invalid/livery",
      created: 0,
      changed: Math.floor(Date.now() / 1000) - i * 3600 * 7,
      author: { name: ["speedpaint", "lia", "Max Decals"][i % 3], url: "", avatar: i % 3 === 0 ? preview(i + 9) : undefined },
      artist: { type: "myself" },
      car: cars[i % cars.length],
      preview: { medium: i % 4 === 0 ? "" : preview(i), large: "", wide: "" },
    },
    Status: status,
    StatusMessage: status === "Skipped" ? "Missing decals_1.dds" : "",
    LiveryFiles: null,
    CarFiles: i % 3 === 0 ? null : [carFile(`${i}-a.json`, "unchanged"), carFile(`${i}-b.json`, "unchanged"), carFile(`${i}-c.json`, "new")],
  };
});

// The garage: the car files of the first few liveries that have some.
let garage: GarageItem[] = items
  .filter((it) => it.CarFiles)
  .slice(0, 5)
  .map((it, i) => ({
    name: it.CarFiles![0].name,
    content: { teamName: it.Livery.title, raceNumber: 10 + i, customSkinName: i === 2 ? "" : it.Livery.folder_name ?? "" } as CarFileContent,
    file: it.CarFiles![0],
    livery: it,
    car: { id: 1, uuid: "", title: it.Livery.car, preview: { medium: "", large: "", wide: "" }, game_id: 30 },
  }));

let lastFilter = { name: "", status_disabled: {} as Record<string, boolean> };
const error = params.get("error");
let process: CurrentProcess = {
  Id: "SyncLiveries",
  Message: params.has("running") ? "Evaluating Emil_Frey_Racing_7" : error || params.has("canceled") ? "Loading collections" : "Sync complete.",
  Running: params.has("running"),
  Current: params.has("running") ? 5 : 0,
  Total: params.has("running") ? 12 : 0,
  Succeeded: !error && !params.has("running"),
  Canceled: params.has("canceled"),
  Error: error === "403" ? "invalid status code 403" : error === "500" ? "invalid status code 500" : error ? "Get \"https://zandrel.app/api\": dial tcp: connection refused" : "",
};

function putProcess(p: Partial<CurrentProcess>) {
  process = { ...process, ...p };
  emit("process:put", process);
}

let run: ReturnType<typeof setInterval> | undefined;

function statusMap() {
  const map: Record<string, number> = {};
  for (const it of items) map[it.Status || "Unknown"] = (map[it.Status || "Unknown"] ?? 0) + 1;
  return Object.fromEntries(Object.entries(map).sort(([a], [b]) => (a < b ? -1 : 1)));
}

function filtered() {
  return items.filter(
    (it) =>
      (it.Livery.folder_name ?? "").toLowerCase().includes(lastFilter.name.toLowerCase()) &&
      !lastFilter.status_disabled[it.Status || "Unknown"],
  );
}

const methods: Record<string, (...args: any[]) => unknown> = {
  "settings.LoadSettings": () => ({ ApiKey: "secret", DDSOnly: true, SyncOnStart: false, PreRelease: false, LogLevel: "", log: "", LiveryFolder: "", ACCDocumentsFolder: "" }),
  "settings.SaveSettings": () => ({ success: true, message: "Settings saved" }),
  "checks.CheckVersion": () => {
    const check = { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.2.0", commit: "12345678" }, is_newer: params.get("newer") !== "0" };
    setTimeout(() => emit("versionCheck:processed", check), 50);
    return check;
  },
  "checks.CheckMenuSettings": () => (params.has("texcap") ? (Number(params.get("texcap")) ? { texCap: Number(params.get("texcap")) } : {}) : { texCap: 1 }),
  "checks.GetCurrentUser": () => {
    const user = { id: 7, name: "driver", displayName: "Driver Seven", success: true, autoFollowCollections: "" };
    setTimeout(() => emit("currentUser:loaded", user), 50);
    return user;
  },
  "sync.StartSync": () => {
    if (process.Running) return;
    putProcess({ Message: "Loading collections", Running: true, Current: 0, Total: 0, Succeeded: false, Canceled: false, Error: "" });
    let step = 0;
    run = setInterval(() => {
      step++;
      if (step <= items.length) {
        const it = items[step - 1];
        putProcess({ Message: `Evaluating ${it.Livery.folder_name}`, Current: step, Total: items.length });
        emit("liverySyncItem:put", it);
        emit("GetItemsFiltered:update", it);
      } else {
        clearInterval(run);
        putProcess({ Message: "Sync complete.", Running: false, Succeeded: true });
      }
    }, 400);
  },
  "sync.CancelSync": () => {
    clearInterval(run);
    putProcess({ Running: false, Canceled: true });
  },
  "sync.GetCurrentProcess": () => process,
  "sync.GetSyncItemsCount": () => items.length,
  "sync.GetStatusMap": () => statusMap(),
  "sync.GetSyncItemsFiltered": (f) => {
    lastFilter = { name: f?.name ?? "", status_disabled: f?.status_disabled ?? {} };
    return filtered();
  },
  "sync.GetSyncItemCards": (f) => {
    lastFilter = { name: f?.name ?? "", status_disabled: f?.status_disabled ?? {} };
    return filtered();
  },
  "sync.GetSyncItem": (id) => items.find((it) => it.Id === id) ?? { Id: 0 },
  "sync.SyncCarFile": (name) => {
    const item = items.find((it) => it.CarFiles?.some((f) => f.name === name));
    const file = item?.CarFiles?.find((f) => f.name === name);
    if (!item || !file) return;
    const put = (status: LiveryFileStatus) => {
      file.status = status;
      items = items.map((it) => (it === item ? { ...item } : it));
      emit("liverySyncItem:put", item);
    };
    put(file.status === "new" ? "creating" : "updating");
    setTimeout(() => put(file.status === "creating" ? "created" : "updated"), 800);
  },
  "sync.RemoveCarFile": (name) => {
    garage = garage.filter((g) => g.name !== name);
    setTimeout(() => emit("garage:update"), 50);
  },
  "sync.GetGarage": () => garage,
  "update.Update": () => Promise.reject(new Error("no suitable binary found with name 'zandrel.exe'")),
  "update.Restart": () => Promise.reject(new Error("restart failed")),
};

const bridge: InjectedBridge = {
  async call(object, method, args) {
    const fn = methods[`${object}.${method}`];
    if (!fn) throw new Error(`unknown method ${object}.${method}`);
    await new Promise((r) => setTimeout(r, 20));
    return fn(...args);
  },
  on(name, fn) {
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(fn);
    return () => set.delete(fn);
  },
  emit(name) {
    console.log("[mock] page emitted", name);
  },
  log(message) {
    console.log("[mock] log", message);
  },
  openUrl(url) {
    console.log("[mock] open", url);
  },
};

window.zandrel = bridge;
