import { readable, writable, type Readable, type Writable } from "svelte/store";
import type { Bridge } from "../bridge";
import { createThrottle } from "../throttle";
import { fetchWindow, holds, type Range } from "../virtualList";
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

/** The cards asked for beyond those in sight, before and after them, and the step of a window's bounds. */
export const PAGE_STEP = 24;

/** A stretch of the filtered list: the cards from position `offset` on, and how many pass the filter. */
export interface CardWindow extends CardPage {
  offset: number;
}

/** The filtered list's store; `show` tells it which positions the page has in sight. */
export interface CardList extends Readable<CardWindow | undefined> {
  show(wanted: Range): void;
}

/**
 * A stretch of the cards of the items that pass the filter, largest livery id first, with their
 * total: `undefined` until the first answer comes, then the latest answer for the current
 * filter. A library of thousands of liveries is never sent whole: the store holds the cards the
 * page has in sight (`show`) and `step` more on either side, and asks for another stretch only
 * when the page comes to positions it does not hold.
 *
 * Under load an answer can take longer than the throttle period, so the list never drops an
 * answer for the current filter because a newer request might be on its way; instead it keeps
 * one request at a time in flight. Events that come while it waits mark the list stale, and one
 * follow-up goes out when the answer is in, no sooner than a throttle period after the request
 * before; a stretch the page scrolled to meanwhile is asked for as soon as the answer is in.
 * While the list is empty (the page at start, before the run has filled the store), the first
 * change is asked for without that wait.
 * A new filter asks at once; answers for a filter that is no longer current are dropped.
 */
export function createFilteredItemsStore(
  bridge: Bridge,
  filter: Readable<ItemFilter>,
  step = PAGE_STEP,
): CardList {
  let wanted: Range = { first: 0, end: step };
  // The latest answer for the current filter; undefined after a new filter until its answer.
  let latest: CardWindow | undefined;
  // Set while the store has subscribers: asks for the wanted stretch unless it is held or on its way.
  let reach: (() => void) | undefined;

  // A store that starts again (the page shown again) keeps its last list until the new answer.
  const store = readable<CardWindow | undefined>(undefined, (set) => {
    let current: ItemFilter | undefined;
    // Bumped for every new filter: an answer carries the generation it was asked in.
    let generation = 0;
    // The stretch of the request in flight, if one is.
    let asking: { offset: number; limit: number } | undefined;
    let stale = false;
    let wantsMore = false;
    let sentAt = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // An empty list has nothing on screen to keep steady: the first change to it is asked for
    // without the throttle's wait (once per filter, so a filter that matches nothing during a
    // run is throttled like any other). At start this is the store filling with the library.
    let quick = true;
    const quickFollowUp = () => {
      if (!quick || latest === undefined || latest.cards.length > 0) return false;
      quick = false;
      fetch();
      return true;
    };

    const clearTimer = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    };
    const held = () => latest !== undefined && holds(latest.offset, latest.cards.length, wanted, latest.total);
    const fetch = () => {
      clearTimer();
      if (!current) return;
      const asked = generation;
      const sent: ItemFilter = { name: current.name, status_disabled: { ...current.status_disabled } };
      const stretch = fetchWindow(wanted, step);
      asking = stretch;
      stale = false;
      wantsMore = false;
      sentAt = Date.now();
      const settle = (page: CardPage | null | undefined, answered: boolean) => {
        if (asked !== generation) return;
        asking = undefined;
        if (answered) {
          latest = { total: page?.total ?? 0, cards: page?.cards ?? [], offset: stretch.offset };
          set(latest);
        }
        if (wantsMore && !held()) fetch();
        else if (stale && !quickFollowUp()) schedule(Math.max(0, sentAt + THROTTLE_MS - Date.now()));
      };
      bridge.sync.GetSyncItemCardPage(sent, stretch.limit, stretch.offset).then(
        (page) => settle(page, true),
        // The list keeps what it showed; the next event asks again.
        () => settle(undefined, false),
      );
    };
    const schedule = (delay: number) => {
      if (delay <= 0) fetch();
      else if (timer === undefined) timer = setTimeout(fetch, delay);
    };
    reach = () => {
      if (asking) {
        if (!holds(asking.offset, asking.limit, wanted, latest?.total)) wantsMore = true;
      } else if (!held()) {
        fetch();
      }
    };

    const off = bridge.on("GetItemsFiltered:update", () => {
      if (asking) stale = true;
      else if (!quickFollowUp()) schedule(THROTTLE_MS);
    });
    const unsubscribe = filter.subscribe((value) => {
      if (current && sameFilter(current, value)) return;
      current = value;
      latest = undefined;
      quick = true;
      generation++;
      fetch();
    });
    return () => {
      unsubscribe();
      off();
      clearTimer();
      reach = undefined;
      // Answers still on their way belong to a store that has stopped.
      generation++;
    };
  });

  return {
    subscribe: store.subscribe,
    show(range) {
      wanted = { first: Math.max(0, range.first), end: Math.max(range.first, range.end) };
      reach?.();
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
