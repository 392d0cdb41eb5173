import { readable, writable, type Readable, type Writable } from "svelte/store";
import type { Bridge } from "../bridge";
import { createThrottle } from "../throttle";
import type { CardPage, CurrentProcess, GarageItem, ItemFilter, LiverySyncItem, StatusMap } from "../types";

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

/** How many items the backend holds; `undefined` until it first answered. */
export function createItemCountStore(bridge: Bridge): Readable<number | undefined> {
  return mirror<number | undefined>(bridge, undefined, () => bridge.sync.GetSyncItemsCount(), [
    "liverySyncItem:put",
    "itemList:state",
  ]);
}

export function createStatusMapStore(bridge: Bridge): Readable<StatusMap> {
  return mirror(bridge, {}, async () => (await bridge.sync.GetStatusMap()) ?? {}, [
    "liverySyncItem:put",
    "itemList:state",
  ]);
}

/** The car files of the game's cars folder; `undefined` until the backend first answered. */
export function createGarageStore(bridge: Bridge): Readable<GarageItem[] | undefined> {
  return mirror<GarageItem[] | undefined>(bridge, undefined, async () => (await bridge.sync.GetGarage()) ?? [], [
    "liverySyncItem:put",
    "garage:update",
    "itemList:state",
  ]);
}

export function createFilterStore(): Writable<ItemFilter> {
  return writable<ItemFilter>({ name: "", status_disabled: {} });
}

const sameFilter = (a: ItemFilter, b: ItemFilter) => JSON.stringify(a) === JSON.stringify(b);

/** A screenful of cards at a time: what a page asks for first, and adds on each scroll to the end. */
export const PAGE_STEP = 24;

/** The filtered list's store; `showMore` asks for the next screenful of cards. */
export interface CardList extends Readable<CardPage | undefined> {
  showMore(): void;
}

/**
 * The cards of the first items that pass the filter, largest livery id first, with their total:
 * `undefined` until the first answer comes, then the latest answer for the current filter. A
 * library of thousands of liveries is never sent whole: the list holds `step` cards and grows
 * by `step` on `showMore`, and a new filter starts again with `step`.
 *
 * Under load an answer can take longer than the throttle period, so the list never drops an
 * answer for the current filter because a newer request might be on its way; instead it keeps
 * one request at a time in flight. Events that come while it waits mark the list stale, and one
 * follow-up goes out when the answer is in, no sooner than a throttle period after the request
 * before. A new filter asks at once; answers for a filter that is no longer current are dropped.
 */
export function createFilteredItemsStore(
  bridge: Bridge,
  filter: Readable<ItemFilter>,
  step = PAGE_STEP,
): CardList {
  let limit = step;
  let latest: CardPage | undefined;
  // Set while the store has subscribers: asks for the grown list at once, or after the answer on its way.
  let grow: (() => void) | undefined;

  // A store that starts again (the page shown again) keeps its last list until the new answer.
  const store = readable<CardPage | undefined>(undefined, (set) => {
    let current: ItemFilter | undefined;
    // Bumped for every new filter: an answer carries the generation it was asked in.
    let generation = 0;
    let pending = false;
    let stale = false;
    let wantsMore = false;
    let sentAt = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;

    const clearTimer = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
    const fetch = () => {
      clearTimer();
      if (!current) return;
      const asked = generation;
      const sent: ItemFilter = { name: current.name, status_disabled: { ...current.status_disabled } };
      pending = true;
      stale = false;
      wantsMore = false;
      sentAt = Date.now();
      const settle = (page: CardPage | null | undefined, answered: boolean) => {
        if (asked !== generation) return;
        pending = false;
        if (answered) {
          latest = { total: page?.total ?? 0, cards: page?.cards ?? [] };
          set(latest);
        }
        if (wantsMore) fetch();
        else if (stale) schedule(Math.max(0, sentAt + THROTTLE_MS - Date.now()));
      };
      bridge.sync.GetSyncItemCardPage(sent, limit).then(
        (page) => settle(page, true),
        // The list keeps what it showed; the next event asks again.
        () => settle(undefined, false),
      );
    };
    const schedule = (delay: number) => {
      if (delay <= 0) fetch();
      else if (timer === undefined) timer = setTimeout(fetch, delay);
    };
    grow = () => {
      if (pending) wantsMore = true;
      else fetch();
    };

    const off = bridge.on("GetItemsFiltered:update", () => {
      if (pending) stale = true;
      else schedule(THROTTLE_MS);
    });
    const unsubscribe = filter.subscribe((value) => {
      if (current && sameFilter(current, value)) return;
      current = value;
      limit = step;
      latest = undefined;
      generation++;
      fetch();
    });
    return () => {
      unsubscribe();
      off();
      clearTimer();
      grow = undefined;
      // Answers still on their way belong to a store that has stopped.
      generation++;
    };
  });

  return {
    subscribe: store.subscribe,
    showMore() {
      // Only once the list holds all it asked for, and while the filter keeps more.
      if (!latest || latest.cards.length < limit || latest.cards.length >= latest.total) return;
      limit += step;
      grow?.();
    },
  };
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

export interface ItemView {
  item: LiverySyncItem;
  /** False while only the card's slim record is known: its file lists are not loaded yet. */
  full: boolean;
}

/**
 * One item, kept current while subscribed: starts with the record the card showed, fetches the
 * full item at once and again on every announcement of the same id. An answer older than the
 * one on screen is dropped, so a late answer never turns "updated" back into "updating".
 */
export function createItemStore(bridge: Bridge, item: LiverySyncItem): Readable<ItemView> {
  return readable<ItemView>({ item, full: false }, (set) => {
    let asked = 0;
    let shown = 0;
    const fetch = () => {
      const n = ++asked;
      void bridge.sync.GetSyncItem(item.Id).then((full) => {
        if (n < shown) return;
        shown = n;
        set({ item: full, full: true });
      });
    };
    fetch();
    return bridge.on("liverySyncItem:put", (data) => {
      if ((data as LiverySyncItem | undefined)?.Id === item.Id) fetch();
    });
  });
}
