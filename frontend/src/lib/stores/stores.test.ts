import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get, type Readable } from "svelte/store";
import { Bridge } from "../bridge";
import { FakeTransport, deferred } from "../testing/fakeTransport";
import type { CardPage, CurrentProcess, ItemFilter, LiverySyncItem, Settings, VersionCheck } from "../types";
import { createCurrentUserStore } from "./currentUser";
import { createSettingsStore, createVersionCheckRequester, createVersionStore } from "./settings";
import {
  INITIAL_PROCESS,
  createFilterStore,
  createFilteredItemsStore,
  createGarageStore,
  createItemCountStore,
  createItemStore,
  createProcessStore,
  createStatusMapStore,
} from "./sync";

const item = (id: number, status = "Unchanged") => ({ Id: id, Status: status }) as LiverySyncItem;
/** A whole list as one page. */
const page = (cards: LiverySyncItem[], total = cards.length): CardPage => ({ total, cards });
const ids = (p: CardPage | undefined) => p!.cards.map((i) => i.Id);

/** Subscribes and keeps the latest value, like a component on screen. */
function watch<T>(store: Readable<T>) {
  const seen: T[] = [];
  const stop = store.subscribe((v) => seen.push(v));
  return { seen, stop, latest: () => seen[seen.length - 1] };
}

/** Lets answered calls reach the stores without moving the fake clock. */
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("stores that mirror the backend", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    let count = 3;
    const transport = new FakeTransport({
      "sync.GetSyncItemsCount": () => count,
      "sync.GetStatusMap": () => ({ New: 1, Unchanged: count - 1 }),
      "sync.GetSyncItemCardPage": (f) => page(f.status_disabled.Unchanged ? [item(3, "New")] : [item(3, "New"), item(2), item(1)]),
      "sync.GetGarage": () => null,
    });
    const bridge = new Bridge(transport);
    return { transport, bridge, setCount: (n: number) => (count = n) };
  }

  it("fetch once at start and once 500 ms after a burst of fifty item events", async () => {
    const { transport, bridge, setCount } = setup();
    const filter = createFilterStore();
    const countStore = watch(createItemCountStore(bridge));
    const mapStore = watch(createStatusMapStore(bridge));
    const listStore = watch(createFilteredItemsStore(bridge, filter));
    await settle();
    expect(countStore.latest()).toBe(3);
    expect(mapStore.latest()).toEqual({ New: 1, Unchanged: 2 });
    expect(ids(listStore.latest())).toEqual([3, 2, 1]);

    setCount(50);
    for (let i = 0; i < 50; i++) {
      transport.fire("liverySyncItem:put", item(i));
      transport.fire("GetItemsFiltered:update", item(i));
      vi.advanceTimersByTime(2);
    }
    await settle();
    const fetches = () =>
      ["GetSyncItemsCount", "GetStatusMap", "GetSyncItemCardPage"].map((m) => transport.callsOf(m).length);
    expect(fetches()).toEqual([1, 1, 1]);
    vi.advanceTimersByTime(400);
    await settle();
    expect(fetches()).toEqual([2, 2, 2]);
    expect(countStore.latest()).toBe(50);
    vi.advanceTimersByTime(2000);
    expect(fetches()).toEqual([2, 2, 2]);
  });

  it("show the answer to the latest filter even when an older answer arrives after it", async () => {
    const slow = deferred<CardPage>();
    const transport = new FakeTransport({
      "sync.GetSyncItemCardPage": (f) => (f.name === "a" ? slow.promise : page(f.name === "alp" ? [item(2)] : [])),
    });
    const bridge = new Bridge(transport);
    const filter = createFilterStore();
    const list = watch(createFilteredItemsStore(bridge, filter));
    filter.set({ name: "a", status_disabled: {} });
    filter.set({ name: "alp", status_disabled: {} });
    await settle();
    expect(ids(list.latest())).toEqual([2]);
    slow.resolve(page([item(3), item(2), item(1)]));
    await settle();
    expect(ids(list.latest())).toEqual([2]);
    list.stop();
  });

  it("fetch the filtered list at once with each new filter and keep one event listener", async () => {
    const { transport, bridge } = setup();
    const filter = createFilterStore();
    const list = watch(createFilteredItemsStore(bridge, filter));
    filter.set({ name: "a", status_disabled: {} });
    filter.set({ name: "ab", status_disabled: {} });
    filter.set({ name: "abc", status_disabled: { Unchanged: true } });
    await settle();
    expect(transport.callsOf("GetSyncItemCardPage").map((c) => c.args[0])).toEqual([
      { name: "", status_disabled: {} },
      { name: "a", status_disabled: {} },
      { name: "ab", status_disabled: {} },
      { name: "abc", status_disabled: { Unchanged: true } },
    ]);
    expect(ids(list.latest())).toEqual([3]);
    expect(transport.listenerCount("GetItemsFiltered:update")).toBe(1);

    list.stop();
    expect(transport.listenerCount("GetItemsFiltered:update")).toBe(0);
    transport.fire("GetItemsFiltered:update", item(1));
    vi.advanceTimersByTime(1000);
    expect(transport.callsOf("GetSyncItemCardPage")).toHaveLength(4);
  });

  it("keep the filter for later, so the list comes back filtered", async () => {
    const { transport, bridge } = setup();
    const filter = createFilterStore();
    const items = createFilteredItemsStore(bridge, filter);
    const first = watch(items);
    filter.set({ name: "", status_disabled: { Unchanged: true } });
    first.stop();
    const second = watch(items);
    await settle();
    expect(transport.callsOf("GetSyncItemCardPage").at(-1)?.args[0]).toEqual({ name: "", status_disabled: { Unchanged: true } });
    expect(ids(second.latest())).toEqual([3]);
  });

  it("garage: nothing before the answer, an empty answer is an empty list, and both item and garage events refetch", async () => {
    const { transport, bridge } = setup();
    const garage = watch(createGarageStore(bridge));
    expect(garage.seen).toEqual([undefined]);
    await settle();
    expect(garage.latest()).toEqual([]);
    transport.fire("garage:update");
    transport.fire("liverySyncItem:put", item(1));
    vi.advanceTimersByTime(500);
    expect(transport.callsOf("GetGarage")).toHaveLength(2);
    garage.stop();
    expect(transport.listenerCount("garage:update") + transport.listenerCount("liverySyncItem:put")).toBe(0);
  });
});

describe("filtered list under load", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A backend whose list answers come only when the test says so, in the order asked. */
  function slowBackend() {
    const answers: {
      filter: ItemFilter;
      limit: number;
      offset: number;
      answer: ReturnType<typeof deferred<CardPage | null>>;
    }[] = [];
    const transport = new FakeTransport({
      "sync.GetSyncItemCardPage": (filter: ItemFilter, limit: number, offset: number) => {
        const answer = deferred<CardPage | null>();
        answers.push({ filter, limit, offset, answer });
        return answer.promise;
      },
    });
    return { transport, bridge: new Bridge(transport), answers };
  }

  /** Item events every 100 ms for the given time, as during a sync of many liveries. */
  async function eventsFor(transport: FakeTransport, ms: number) {
    for (let t = 0; t < ms; t += 100) {
      transport.fire("GetItemsFiltered:update", item(t));
      vi.advanceTimersByTime(100);
      await settle();
    }
  }

  it("has no value until the first answer, and an empty answer is an empty list", async () => {
    const { bridge, answers } = slowBackend();
    const list = watch(createFilteredItemsStore(bridge, createFilterStore()));
    expect(list.latest()).toBeUndefined();
    answers[0].answer.resolve(null);
    await settle();
    expect(list.latest()).toEqual({ total: 0, cards: [], offset: 0 });
  });

  it("shows answers slower than the throttle while events keep coming, one request at a time", async () => {
    const { transport, bridge, answers } = slowBackend();
    const list = watch(createFilteredItemsStore(bridge, createFilterStore()));
    await eventsFor(transport, 3000);
    // Still waiting for the first answer: nothing new was asked meanwhile.
    expect(answers).toHaveLength(1);

    answers[0].answer.resolve(page([item(2), item(1)]));
    await settle();
    expect(ids(list.latest())).toEqual([2, 1]);
    // The events that came while it waited: exactly one follow-up, at once since the period is long over.
    expect(answers).toHaveLength(2);

    await eventsFor(transport, 2000);
    expect(answers).toHaveLength(2);
    answers[1].answer.resolve(page([item(3), item(2), item(1)]));
    await settle();
    expect(ids(list.latest())).toEqual([3, 2, 1]);
    expect(answers).toHaveLength(3);

    // A quiet backend: the follow-up answers and nothing more is asked.
    answers[2].answer.resolve(page([item(3), item(2), item(1)]));
    await settle();
    vi.advanceTimersByTime(5000);
    expect(answers).toHaveLength(3);
    list.stop();
  });

  it("waits out the throttle period before a follow-up to a fast answer", async () => {
    const { transport, bridge, answers } = slowBackend();
    watch(createFilteredItemsStore(bridge, createFilterStore()));
    transport.fire("GetItemsFiltered:update", item(1));
    vi.advanceTimersByTime(100);
    answers[0].answer.resolve(page([item(1)]));
    await settle();
    expect(answers).toHaveLength(1);
    vi.advanceTimersByTime(399);
    expect(answers).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(answers).toHaveLength(2);
  });

  it("asks at once for the first change to an empty list, then throttles again", async () => {
    const { transport, bridge, answers } = slowBackend();
    const filter = createFilterStore();
    const list = watch(createFilteredItemsStore(bridge, filter));
    // The page at start: the store fills while the first (empty) answer is on its way.
    transport.fire("GetItemsFiltered:update", item(1));
    answers[0].answer.resolve(page([]));
    await settle();
    expect(answers).toHaveLength(2);
    // Still empty: the next change waits out the throttle, as for a list on screen.
    answers[1].answer.resolve(page([]));
    await settle();
    transport.fire("GetItemsFiltered:update", item(2));
    vi.advanceTimersByTime(499);
    expect(answers).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(answers).toHaveLength(3);
    answers[2].answer.resolve(page([item(2), item(1)]));
    await settle();
    expect(ids(list.latest())).toEqual([2, 1]);

    // A new filter that matches nothing: its first change is asked for at once, when no answer is pending too.
    filter.set({ name: "zz", status_disabled: {} });
    answers[3].answer.resolve(page([]));
    await settle();
    transport.fire("GetItemsFiltered:update", item(3));
    expect(answers).toHaveLength(5);
    expect(answers[4].filter.name).toBe("zz");
  });

  it("drops answers to a filter that is no longer current and asks at once for the new one", async () => {
    const { transport, bridge, answers } = slowBackend();
    const filter = createFilterStore();
    const list = watch(createFilteredItemsStore(bridge, filter));
    filter.set({ name: "alp", status_disabled: {} });
    expect(answers.map((a) => a.filter.name)).toEqual(["", "alp"]);
    // An event for the new filter while its answer is pending only marks the list stale.
    transport.fire("GetItemsFiltered:update", item(1));
    answers[0].answer.resolve(page([item(3), item(2), item(1)]));
    await settle();
    expect(list.latest()).toBeUndefined();
    answers[1].answer.resolve(page([item(2)]));
    await settle();
    expect(ids(list.latest())).toEqual([2]);
    vi.advanceTimersByTime(500);
    expect(answers.map((a) => a.filter.name)).toEqual(["", "alp", "alp"]);
  });

  it("asks nothing for a filter equal to the current one", async () => {
    const { bridge, answers } = slowBackend();
    const filter = createFilterStore();
    watch(createFilteredItemsStore(bridge, filter));
    filter.set({ name: "", status_disabled: {} });
    expect(answers).toHaveLength(1);
  });

  it("holds the cards in sight with a margin and asks for another stretch only where the page comes to new positions", async () => {
    const { transport, bridge, answers } = slowBackend();
    const filter = createFilterStore();
    const list = createFilteredItemsStore(bridge, filter, 2);
    const seen = watch(list);
    const asked = () => answers.map((a) => [a.filter.name, a.limit, a.offset]);
    const stretch = (offset: number, first: number, count: number, total: number) => ({
      total,
      offset,
      cards: Array.from({ length: count }, (_, i) => item(100 - first - i)),
    });
    // The first screen and a step beyond it.
    expect(asked()).toEqual([["", 4, 0]]);
    // What is on its way already holds it.
    list.show({ first: 0, end: 2 });
    expect(asked()).toHaveLength(1);
    answers[0].answer.resolve(page(stretch(0, 0, 4, 10).cards, 10));
    await settle();
    expect(seen.latest()).toEqual(stretch(0, 0, 4, 10));

    // Scrolling within what is held asks nothing; beyond it, the new positions with a step on either side.
    list.show({ first: 2, end: 4 });
    expect(asked()).toHaveLength(1);
    list.show({ first: 4, end: 6 });
    expect(asked().slice(1)).toEqual([["", 6, 2]]);
    // Jumps while that is on its way: one request for where the page ends up, once the answer is in.
    list.show({ first: 6, end: 8 });
    list.show({ first: 8, end: 10 });
    expect(asked()).toHaveLength(2);
    answers[1].answer.resolve(page(stretch(2, 2, 6, 10).cards, 10));
    await settle();
    expect(seen.latest()).toEqual(stretch(2, 2, 6, 10));
    expect(asked().slice(2)).toEqual([["", 6, 6]]);
    answers[2].answer.resolve(page(stretch(6, 6, 4, 10).cards, 10));
    await settle();
    expect(seen.latest()).toEqual(stretch(6, 6, 4, 10));
    // Positions past the end of the list are nothing to ask for.
    list.show({ first: 9, end: 12 });
    expect(asked()).toHaveLength(3);

    // An event asks again for the stretch in sight; a new filter asks at once for the same positions.
    transport.fire("GetItemsFiltered:update", item(1));
    vi.advanceTimersByTime(500);
    expect(asked().slice(3)).toEqual([["", 8, 6]]);
    filter.set({ name: "x", status_disabled: {} });
    expect(asked().slice(4)).toEqual([["x", 8, 6]]);
    answers[4].answer.resolve(page([], 3));
    await settle();
    expect(seen.latest()).toEqual({ total: 3, offset: 6, cards: [] });
    // The page, now shorter, shows its top: asked for at once, and its cards shown.
    list.show({ first: 0, end: 3 });
    expect(asked().slice(5)).toEqual([["x", 6, 0]]);
    answers[5].answer.resolve(page([item(9), item(8), item(7)], 3));
    await settle();
    expect(ids(seen.latest())).toEqual([9, 8, 7]);
    // The answer to the event's request, for a filter no longer current, changes nothing.
    answers[3].answer.resolve(page([item(1)], 10));
    await settle();
    expect(ids(seen.latest())).toEqual([9, 8, 7]);
  });

  it("keeps going after a failed request", async () => {
    const { transport, bridge, answers } = slowBackend();
    const list = watch(createFilteredItemsStore(bridge, createFilterStore()));
    transport.fire("GetItemsFiltered:update", item(1));
    answers[0].answer.reject(new Error("backend gone"));
    await settle();
    expect(list.latest()).toBeUndefined();
    vi.advanceTimersByTime(500);
    expect(answers).toHaveLength(2);
    answers[1].answer.resolve(page([item(1)]));
    await settle();
    expect(ids(list.latest())).toEqual([1]);
  });
});

describe("process store", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows the starting hint, takes every announced record at once and refetches after the burst", async () => {
    const backend: CurrentProcess = { ...INITIAL_PROCESS, Id: "SyncLiveries", Message: "Sync complete.", Succeeded: true };
    const answer = deferred<CurrentProcess>();
    const transport = new FakeTransport({ "sync.GetCurrentProcess": () => answer.promise });
    const store = watch(createProcessStore(new Bridge(transport)));
    expect(store.latest().Message).toBe('Click "Sync liveries" for starting.');
    expect(store.latest()).toMatchObject({ Current: 0, Total: 0, Running: false });

    const running = { ...INITIAL_PROCESS, Message: "Loading collections", Running: true, Current: 5, Total: 12 };
    transport.fire("process:put", running);
    expect(store.latest()).toEqual(running);

    answer.resolve(backend);
    await settle();
    expect(store.latest()).toEqual(backend);
    transport.handlers["sync.GetCurrentProcess"] = () => running;
    vi.advanceTimersByTime(500);
    await settle();
    expect(transport.callsOf("GetCurrentProcess")).toHaveLength(2);
    expect(store.latest()).toEqual(running);
  });
});

describe("settings and version stores", () => {
  const saved = { ApiKey: "new" } as Settings;

  it("settings: no value, then the loaded record, then every saved record; listeners go with the last subscriber", async () => {
    const transport = new FakeTransport({ "settings.LoadSettings": () => ({ ApiKey: "old" }) });
    const store = createSettingsStore(new Bridge(transport));
    const seen = watch(store);
    expect(seen.seen).toEqual([undefined]);
    await settle();
    expect(seen.latest()).toEqual({ ApiKey: "old" });
    transport.fire("settings:saved", saved);
    expect(seen.latest()).toBe(saved);
    seen.stop();
    expect(transport.listenerCount("settings:saved")).toBe(0);
  });

  it("version checks: one at a time, requests while one is pending are dropped", async () => {
    const answers: ReturnType<typeof deferred<VersionCheck>>[] = [];
    const transport = new FakeTransport({
      "checks.CheckVersion": () => {
        const d = deferred<VersionCheck>();
        answers.push(d);
        return d.promise;
      },
    });
    const request = createVersionCheckRequester(new Bridge(transport));
    request();
    request();
    expect(transport.callsOf("CheckVersion")).toHaveLength(1);
    answers[0].resolve({});
    await settle();
    request();
    expect(transport.callsOf("CheckVersion")).toHaveLength(2);
  });

  it.each([
    ["the first check has finished when the settings arrive", true, 2],
    ["the first check is still pending when the settings arrive", false, 1],
  ])("start-up runs one or two checks: %s", async (_, firstDone, checks) => {
    const check = deferred<VersionCheck>();
    const load = deferred<Settings>();
    const transport = new FakeTransport({
      "settings.LoadSettings": () => load.promise,
      "checks.CheckVersion": () => check.promise,
    });
    const bridge = new Bridge(transport);
    const request = createVersionCheckRequester(bridge);
    createSettingsStore(bridge).subscribe(() => request());
    if (firstDone) check.resolve({});
    await settle();
    load.resolve({} as Settings);
    await settle();
    expect(transport.callsOf("CheckVersion")).toHaveLength(checks);
  });

  it("version: an empty record, then each announced check; subscribing asks for a check", () => {
    const transport = new FakeTransport();
    const request = vi.fn();
    const version = watch(createVersionStore(new Bridge(transport), request));
    expect(version.latest()).toEqual({});
    expect(request).toHaveBeenCalledOnce();
    const check = { is_newer: true, remote: { version: "0.2.0", commit: "x" } };
    transport.fire("versionCheck:processed", check);
    expect(version.latest()).toBe(check);
    version.stop();
    expect(transport.listenerCount("versionCheck:processed")).toBe(0);
  });

  it("version: the answer of a check counts, also when its announcement was missed", async () => {
    const failed = { current: { version: "0.1.0", commit: "x" }, error: "connection refused" };
    const transport = new FakeTransport({ "checks.CheckVersion": () => Promise.resolve(failed) });
    const bridge = new Bridge(transport);
    const version = watch(createVersionStore(bridge, createVersionCheckRequester(bridge)));
    await settle();
    expect(version.latest()).toEqual(failed);
    // A later announcement (another page's check) still comes through.
    const newer = { is_newer: true, remote: { version: "0.2.0", commit: "y" } };
    transport.fire("versionCheck:processed", newer);
    expect(version.latest()).toBe(newer);
    version.stop();
  });

  it("current user: keeps its value between pages and fetches again for the next page", async () => {
    const transport = new FakeTransport();
    const store = createCurrentUserStore(new Bridge(transport));
    const first = watch(store);
    const user = { id: 7, success: true };
    transport.fire("currentUser:loaded", user);
    await settle();
    first.stop();
    expect(transport.listenerCount("currentUser:loaded")).toBe(0);
    expect(get(store)).toBe(user);
    const second = watch(store);
    expect(second.seen[0]).toBe(user);
    expect(transport.callsOf("GetCurrentUser")).toHaveLength(2);
  });
});

describe("one item's store", () => {
  it("refetches only for announcements of its own item", async () => {
    const transport = new FakeTransport({ "sync.GetSyncItem": (id) => ({ ...item(id), Status: "Updated" }) });
    const store = watch(createItemStore(new Bridge(transport), item(5)));
    expect(store.seen[0]).toEqual({ item: item(5), full: false });
    await settle();
    expect(store.latest()).toMatchObject({ item: { Status: "Updated" }, full: true });
    transport.fire("liverySyncItem:put", item(6));
    transport.fire("liverySyncItem:put", item(5));
    expect(transport.callsOf("GetSyncItem").map((c) => c.args)).toEqual([[5], [5]]);
    store.stop();
    expect(transport.listenerCount("liverySyncItem:put")).toBe(0);
  });
});
