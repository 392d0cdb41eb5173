import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { Bridge } from "./bridge";
import { cleanupResultText, cleanupState, formatSize, unfollowedBytes, usageParts } from "./library";
import { LIBRARY_THROTTLE_MS, createLibraryStore } from "./stores/library";
import { FakeTransport, deferred } from "./testing/fakeTransport";
import type { LibraryReport } from "./types";

const report = (over: Partial<LibraryReport> = {}): LibraryReport => ({
  known: true,
  complete: true,
  liveryFolder: "/docs/Customs/Liveries",
  error: "",
  total: 1000,
  followed: 600,
  unfollowed: 300,
  notOurs: 100,
  collections: [],
  unfollowedFolders: [
    { folderName: "a", bytes: 100, lastSynced: 1 },
    { folderName: "b", bytes: 200, lastSynced: 2 },
  ],
  ...over,
});

describe("sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KiB"],
    [1536, "1.5 KiB"],
    [10 * 1024 - 1, "10 KiB"],
    [340 * 1024 * 1024, "340 MiB"],
    [1.2 * 1024 ** 3, "1.2 GiB"],
    [5 * 1024 ** 5, "5120 TiB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("a clean-up's result", () => {
  const MiB = 1024 * 1024;
  it.each([
    ["to the trash: nothing freed yet", { moved: 2, movedBytes: 60 * MiB }, "Moved 2 folders to the trash; empty the trash to free 60 MiB."],
    ["one to the trash", { moved: 1, movedBytes: 1.4 * MiB }, "Moved 1 folder to the trash; empty the trash to free 1.4 MiB."],
    ["deleted for good: freed", { deleted: 1, deletedBytes: 12 * MiB }, "Deleted 1 folder (12 MiB freed)."],
    [
      "both: only the deleted ones freed",
      { moved: 1, movedBytes: 48 * MiB, deleted: 2, deletedBytes: 12 * MiB },
      "Moved 1 folder to the trash, deleted 2 folders (12 MiB freed; empty the trash to free 48 MiB).",
    ],
    ["nothing removed", {}, ""],
  ])("%s", (_, tally, text) => {
    expect(cleanupResultText({ moved: 0, movedBytes: 0, deleted: 0, deletedBytes: 0, ...tally })).toBe(text);
  });
});

describe("the livery folder's parts", () => {
  it("share the total in the bar's order", () => {
    expect(usageParts(report()).map((p) => [p.key, p.label, p.percent])).toEqual([
      ["followed", "Followed", 60],
      ["unfollowed", "No longer followed", 30],
      ["notOurs", "Not made by Zandrel", 10],
    ]);
    expect(usageParts(report({ total: 0, followed: 0, unfollowed: 0, notOurs: 0 })).map((p) => p.percent)).toEqual([0, 0, 0]);
    expect(unfollowedBytes(report())).toBe(300);
  });

  it.each([
    ["measuring", undefined],
    ["unknown", report({ known: false, complete: false, unfollowedFolders: [] })],
    // A collection that failed to load: never an offer, whatever the list says.
    ["incomplete", report({ complete: false })],
    ["unreadable", report({ unfollowedFolders: [], error: "read /x: No such file or directory" })],
    ["clean", report({ unfollowedFolders: [] })],
    ["offer", report()],
  ] as const)("a clean-up is %s", (state, value) => {
    expect(cleanupState(value)).toBe(state);
  });
});

describe("library store", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };

  function setup() {
    let current = report();
    const transport = new FakeTransport({
      "sync.GetLibrary": () => current,
      "sync.RemoveUnfollowedFolders": (names: string[]) => {
        current = report({ unfollowedFolders: current.unfollowedFolders.filter((f) => !names.includes(f.folderName)) });
        return names.map((folderName) => ({ folderName, removed: true, outcome: "Moved to trash" }));
      },
    });
    return { transport, store: createLibraryStore(new Bridge(transport)) };
  }

  it("measures on first subscriber and once after a run's processes end, not on every progress step", async () => {
    const { transport, store } = setup();
    const stop = store.subscribe(() => {});
    await settle();
    expect(transport.callsOf("GetLibrary")).toHaveLength(1);
    expect(get(store)?.unfollowedFolders).toHaveLength(2);

    for (let i = 0; i < 20; i++) transport.fire("process:put", { Running: true, Current: i });
    vi.advanceTimersByTime(5000);
    expect(transport.callsOf("GetLibrary")).toHaveLength(1);
    // The loader ends, the evaluation runs and ends: one measurement after the burst.
    transport.fire("process:put", { Running: false });
    transport.fire("process:put", { Running: true });
    transport.fire("process:put", { Running: false });
    vi.advanceTimersByTime(LIBRARY_THROTTLE_MS);
    await settle();
    expect(transport.callsOf("GetLibrary")).toHaveLength(2);
    // An idle record without a run before it measures nothing.
    transport.fire("process:put", { Running: false });
    vi.advanceTimersByTime(5000);
    expect(transport.callsOf("GetLibrary")).toHaveLength(2);
    stop();
    expect(transport.listenerCount("process:put")).toBe(0);
  });

  it("removes, then measures again at once", async () => {
    const { transport, store } = setup();
    const stop = store.subscribe(() => {});
    await settle();
    const outcomes = await store.remove(["a"]);
    await settle();
    expect(outcomes).toEqual([{ folderName: "a", removed: true, outcome: "Moved to trash" }]);
    expect(transport.callsOf("RemoveUnfollowedFolders")[0].args).toEqual([["a"]]);
    expect(transport.callsOf("GetLibrary")).toHaveLength(2);
    expect(get(store)?.unfollowedFolders.map((f) => f.folderName)).toEqual(["b"]);
    stop();
  });

  it("shows the answer to the latest request only", async () => {
    const slow = deferred<LibraryReport>();
    let first = true;
    const transport = new FakeTransport({
      "sync.GetLibrary": () => {
        if (!first) return report({ total: 2 });
        first = false;
        return slow.promise;
      },
    });
    const store = createLibraryStore(new Bridge(transport));
    const stop = store.subscribe(() => {});
    store.refresh();
    await settle();
    expect(get(store)?.total).toBe(2);
    slow.resolve(report({ total: 1 }));
    await settle();
    expect(get(store)?.total).toBe(2);
    stop();
  });
});
