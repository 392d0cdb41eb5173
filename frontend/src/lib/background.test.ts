import { describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { backgroundStatus, createBackgroundStore, formatWait, intervalProblem, NO_BACKGROUND, runsSchedule } from "./background";
import { Bridge } from "./bridge";
import { FakeTransport, deferred, flush } from "./testing/fakeTransport";
import type { BackgroundState } from "./types";

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const inMinutes = (minutes: number) => Math.floor(NOW / 1000) + minutes * 60;
const state = (patch: Partial<BackgroundState>): BackgroundState => ({ ...NO_BACKGROUND, ...patch });

describe("background status", () => {
  it.each<[string, Partial<BackgroundState>, string, string, string]>([
    ["a planned sync", { State: "idle", NextRun: inMinutes(42) }, "idle", "Next sync in 42 min", ""],
    ["a sync due in seconds", { State: "idle", NextRun: inMinutes(0.2) }, "idle", "Next sync in 1 min", ""],
    ["a sync that is late", { State: "idle", NextRun: inMinutes(-3) }, "idle", "Next sync in 1 min", ""],
    ["idle with none planned", { State: "idle" }, "idle", "Waiting for the next sync", ""],
    ["a running sync", { State: "running", NextRun: inMinutes(60) }, "busy", "Syncing…", ""],
    ["paused", { State: "paused", Paused: true }, "paused", "Paused", ""],
    ["a failure", { State: "failed", LastError: "invalid status code 500", NextRun: inMinutes(150) }, "error", "Last background sync failed: invalid status code 500", "Next sync in 2 h 30 min"],
    ["a failure without a text", { State: "failed" }, "error", "Last background sync failed: unknown error", ""],
    ["off", { State: "off" }, "off", "Background sync is off", ""],
  ])("%s", (_, patch, tone, text, detail) => {
    expect(backgroundStatus(state(patch), NOW)).toEqual({ tone, text, detail });
  });

  it.each<[string, Partial<BackgroundState>, boolean, boolean, string, string]>([
    ["browser mode, switched on", { State: "off", Scheduling: false }, true, true, "On in the desktop program", ""],
    ["browser mode, switched on, not saved", { State: "off", Scheduling: false }, true, false, "On in the desktop program", ""],
    ["browser mode, switched off", { State: "off", Scheduling: false }, false, true, "Background sync is off", ""],
    ["desktop, switched on, not saved", { State: "off", Scheduling: true }, true, false, "Background sync is off", "Turns on when you save."],
    ["desktop, switched off, not saved", { State: "idle", Scheduling: true, NextRun: inMinutes(42) }, false, true, "Next sync in 42 min", "Turns off when you save."],
    ["desktop, saved", { State: "idle", Scheduling: true, NextRun: inMinutes(42) }, true, true, "Next sync in 42 min", ""],
    ["older backend, a schedule running", { State: "running" }, true, true, "Syncing…", ""],
    ["older backend, nothing scheduled", { State: "off" }, true, true, "Background sync is off", ""],
  ])("follows the switch: %s", (_, patch, on, saved, text, detail) => {
    expect(backgroundStatus(state(patch), NOW, { on, saved })).toMatchObject({ text, detail });
  });

  it.each<[Partial<BackgroundState>, boolean | undefined]>([
    [{ State: "off", Scheduling: false }, false],
    [{ State: "off", Scheduling: true }, true],
    [{ State: "idle" }, true],
    [{ State: "off" }, undefined],
  ])("knows who keeps the schedule: %j", (patch, runs) => {
    expect(runsSchedule(state(patch))).toBe(runs);
  });

  it.each([
    [59 * 1000, "1 min"],
    [15 * 60000, "15 min"],
    [59 * 60000 + 1, "1 h"],
    [60 * 60000, "1 h"],
    [125 * 60000, "2 h 5 min"],
    [24 * 60 * 60000, "1 d"],
    [(7 * 24 * 60 - 30) * 60000, "6 d 23 h"],
  ])("waits %d ms: %s", (ms, text) => {
    expect(formatWait(ms)).toBe(text);
  });
});

describe("sync interval entry", () => {
  it.each([
    ["15", ""],
    [" 60 ", ""],
    ["10080", ""],
    ["14", "Background sync runs at most every 15 minutes: enter 15 or more."],
    ["0", "Background sync runs at most every 15 minutes: enter 15 or more."],
    ["10081", "Enter at most 10080 minutes (a week)."],
    ["", "Enter a whole number of minutes, at least 15."],
    ["30.5", "Enter a whole number of minutes, at least 15."],
    ["-20", "Enter a whole number of minutes, at least 15."],
  ])("%j: %j", (text, problem) => {
    expect(intervalProblem(text)).toBe(problem);
  });
});

describe("background store", () => {
  function setup() {
    const answer = deferred<BackgroundState>();
    const transport = new FakeTransport({ "background.GetBackgroundState": () => answer.promise });
    const store = createBackgroundStore(new Bridge(transport));
    return { transport, store, answer };
  }

  it("starts off, takes the answer, then every event and what pause answers", async () => {
    const { transport, store, answer } = setup();
    const seen: BackgroundState[] = [];
    const stop = store.subscribe((s) => seen.push(s));
    expect(seen).toEqual([NO_BACKGROUND]);
    answer.resolve(state({ State: "idle", NextRun: 100 }));
    await flush();
    expect(get(store)).toMatchObject({ State: "idle", NextRun: 100 });
    transport.fire("background:state", state({ State: "running", NextRun: 100 }));
    expect(get(store).State).toBe("running");
    store.set(state({ State: "paused", Paused: true }));
    expect(get(store)).toMatchObject({ State: "paused", Paused: true });
    // Something that is no state record changes nothing.
    transport.fire("background:state", null);
    expect(get(store).State).toBe("paused");
    stop();
    expect(transport.listenerCount("background:state")).toBe(0);
  });

  it("keeps an event that came before the first answer", async () => {
    const { transport, store, answer } = setup();
    const stop = store.subscribe(() => {});
    transport.fire("background:state", state({ State: "running" }));
    answer.resolve(state({ State: "idle" }));
    await flush();
    expect(get(store).State).toBe("running");
    stop();
  });

  it("stays off when the backend has no schedule to ask", async () => {
    const transport = new FakeTransport({
      "background.GetBackgroundState": () => {
        throw new Error("unknown method background.GetBackgroundState");
      },
    });
    const store = createBackgroundStore(new Bridge(transport));
    const stop = store.subscribe(() => {});
    await flush();
    expect(get(store)).toEqual(NO_BACKGROUND);
    stop();
  });
});
