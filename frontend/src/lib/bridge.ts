import { BackendUnreachable, type Listener, type Transport } from "./transport";
import type {
  BackgroundState,
  CardPage,
  CarFileComparison,
  CurrentProcess,
  CurrentUser,
  FolderRemoval,
  GarageItem,
  LibraryReport,
  ItemFilter,
  ItemListState,
  LiverySyncItem,
  MenuSettings,
  Result,
  Settings,
  StatusMap,
  VersionCheck,
} from "./types";

/**
 * The page's side of the backend: one typed wrapper per bound method, plus
 * events in both directions and the shell's log and browser services.
 */
export class Bridge {
  private readonly listeners = new Map<string, Set<() => void>>();

  constructor(private readonly transport: Transport) {}

  private call<T>(object: string, method: string, ...args: unknown[]): Promise<T> {
    return this.transport.call(object, method, args) as Promise<T>;
  }

  /** Listens to a backend event; the listener gets the event's data first. Returns the remover. */
  on(name: string, fn: Listener): () => void {
    const off = this.transport.on(name, fn);
    let offs = this.listeners.get(name);
    if (!offs) this.listeners.set(name, (offs = new Set()));
    const remove = () => {
      off();
      offs.delete(remove);
    };
    offs.add(remove);
    return remove;
  }

  /** Removes every listener of an event registered through this bridge. */
  offAll(name: string): void {
    for (const remove of [...(this.listeners.get(name) ?? [])]) remove();
  }

  emit(name: string, ...data: unknown[]): void {
    this.transport.emit(name, data);
  }

  log(message: string): void {
    this.transport.log(message);
  }

  openUrl(url: string): void {
    this.transport.openUrl(url);
  }

  readonly settings = {
    LoadSettings: () => this.call<Settings>("settings", "LoadSettings"),
    SaveSettings: (settings: Settings) => this.call<Result>("settings", "SaveSettings", settings),
  };

  readonly checks = {
    CheckVersion: () => this.call<VersionCheck>("checks", "CheckVersion"),
    CheckMenuSettings: () => this.call<MenuSettings>("checks", "CheckMenuSettings"),
    GetCurrentUser: () => this.call<CurrentUser>("checks", "GetCurrentUser"),
  };

  readonly sync = {
    StartSync: () => this.call<void>("sync", "StartSync"),
    CancelSync: () => this.call<void>("sync", "CancelSync"),
    GetCurrentProcess: () => this.call<CurrentProcess>("sync", "GetCurrentProcess"),
    GetSyncItemsCount: () => this.call<number>("sync", "GetSyncItemsCount"),
    GetStatusMap: () => this.call<StatusMap>("sync", "GetStatusMap"),
    GetListState: () => this.call<ItemListState>("sync", "GetListState"),
    CompareCarFile: (name: string) => this.call<CarFileComparison>("sync", "CompareCarFile", name),
    GetSyncItemsFiltered: (filter: ItemFilter) =>
      this.call<LiverySyncItem[] | null>("sync", "GetSyncItemsFiltered", filter),
    /**
     * What the cards show of `limit` items that pass the filter, from position `offset` on (no
     * file lists, no texts of the detail), and how many pass it in all.
     */
    GetSyncItemCardPage: (filter: ItemFilter, limit: number, offset = 0) =>
      this.call<CardPage | null>("sync", "GetSyncItemCardPage", filter, limit, offset),
    GetSyncItem: (id: number) => this.call<LiverySyncItem>("sync", "GetSyncItem", id),
    SyncCarFile: (name: string) => this.call<void>("sync", "SyncCarFile", name),
    RemoveCarFile: (name: string) => this.call<void>("sync", "RemoveCarFile", name),
    TakeOverFolder: (id: number) => this.call<void>("sync", "TakeOverFolder", id),
    GetGarage: () => this.call<GarageItem[] | null>("sync", "GetGarage"),
    GetLibrary: () => this.call<LibraryReport>("sync", "GetLibrary"),
    RemoveUnfollowedFolders: (names: string[]) =>
      this.call<FolderRemoval[] | null>("sync", "RemoveUnfollowedFolders", names),
  };

  /** The desktop program's background schedule; "off" with no next run in browser mode. */
  readonly background = {
    GetBackgroundState: () => this.call<BackgroundState>("background", "GetBackgroundState"),
    SetBackgroundPaused: (paused: boolean) => this.call<BackgroundState>("background", "SetBackgroundPaused", paused),
  };

  readonly update = {
    /** Rejects with the backend's error text when the update failed. */
    Update: () => this.call<void>("update", "Update"),
    /** Never settles when it works: the process ends. Rejects with the error text otherwise. */
    Restart: () =>
      this.call<void>("update", "Restart").then(
        () => {
          // It answered, but it is on its way out all the same.
          this.transport.expectRestart?.();
        },
        (error: unknown) => {
          // The connection broke because the process ended: that is success.
          if (error instanceof BackendUnreachable) return new Promise<void>(() => {});
          throw error;
        },
      ),
  };
}
