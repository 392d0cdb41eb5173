import { readable, writable, type Readable, type Writable } from "svelte/store";
import type { Bridge } from "../bridge";
import { createThrottle, type Throttle } from "../throttle";
import type { CurrentProcess, GarageItem, ItemFilter, LiverySyncItem, StatusMap } from "../types";

export const THROTTLE_MS = 500;

export const INITIAL_PROCESS: CurrentProcess = {
  Id: "",
  Message: 'Click "Sync liveries" for starting.',
  Running: false,
  Current: 0,
  Total: 0,
  Succeeded: false,
  Canceled: false,
  Error: "",
};

/**
 * A store that mirrors one backend query: it fetches when its first subscriber
 * comes and refetches, throttled, whenever one of `events` arrives.
 */
function mirror<T>(bridge: Bridge, initial: T, fetch: () => Promise<T>, events: string[]): Readable<T> {
  return readable<T>(initial, (set) => {
    const throttle = createThrottle(() => void fetch().then(set), THROTTLE_MS);
    const offs = events.map((name) => bridge.on(name, () => throttle.trigger()));
    return () => {
      throttle.stop();
      offs.forEach((off) => off());
    };
  });
}

export function createItemCountStore(bridge: Bridge): Readable<number> {
  return mirror(bridge, 0, () => bridge.sync.GetSyncItemsCount(), ["liverySyncItem:put"]);
}

export function createStatusMapStore(bridge: Bridge): Readable<StatusMap> {
  return mirror(bridge, {}, async () => (await bridge.sync.GetStatusMap()) ?? {}, ["liverySyncItem:put"]);
}

export function createGarageStore(bridge: Bridge): Readable<GarageItem[]> {
  return mirror(bridge, [], async () => (await bridge.sync.GetGarage()) ?? [], [
    "liverySyncItem:put",
    "garage:update",
  ]);
}

export function createFilterStore(): Writable<ItemFilter> {
  return writable<ItemFilter>({ name: "", status_disabled: {} });
}

/** The items that pass the filter, largest livery id first; a new filter fetches at once. */
export function createFilteredItemsStore(bridge: Bridge, filter: Readable<ItemFilter>): Readable<LiverySyncItem[]> {
  return readable<LiverySyncItem[]>([], (set) => {
    let throttle: Throttle | undefined;
    let off: (() => void) | undefined;
    // Answers may arrive out of order (a slow answer for "a" after the one for "alp"): only
    // the answer to the latest request is shown.
    let latest = 0;
    const stopCurrent = () => {
      throttle?.stop();
      off?.();
    };
    const unsubscribe = filter.subscribe((value) => {
      stopCurrent();
      const sent: ItemFilter = { name: value.name, status_disabled: { ...value.status_disabled } };
      const current = createThrottle(
        () => {
          const request = ++latest;
          void bridge.sync.GetSyncItemsFiltered(sent).then((items) => {
            if (request === latest) set(items ?? []);
          });
        },
        THROTTLE_MS,
      );
      throttle = current;
      off = bridge.on("GetItemsFiltered:update", () => current.trigger());
    });
    return () => {
      unsubscribe();
      stopCurrent();
    };
  });
}

/** The backend's current process: every announced record at once, then a throttled refetch. */
export function createProcessStore(bridge: Bridge): Readable<CurrentProcess> {
  return readable<CurrentProcess>(INITIAL_PROCESS, (set) => {
    const throttle = createThrottle(() => void bridge.sync.GetCurrentProcess().then(set), THROTTLE_MS);
    const off = bridge.on("process:put", (data) => {
      set(data as CurrentProcess);
      throttle.trigger();
    });
    return () => {
      throttle.stop();
      off();
    };
  });
}

/** One item, kept current while subscribed: refetched on every announcement of the same id. */
export function createItemStore(bridge: Bridge, item: LiverySyncItem): Readable<LiverySyncItem> {
  return readable<LiverySyncItem>(item, (set) => {
    const fetch = () => void bridge.sync.GetSyncItem(item.Id).then(set);
    fetch();
    return bridge.on("liverySyncItem:put", (data) => {
      if ((data as LiverySyncItem | undefined)?.Id === item.Id) fetch();
    });
  });
}
