import { describe, expect, it, vi } from "vitest";
import { Bridge } from "./bridge";
import { FakeTransport } from "./testing/fakeTransport";
import type { ItemFilter, Settings } from "./types";

const settings = { ApiKey: "k" } as Settings;
const filter: ItemFilter = { name: "a", status_disabled: {} };

describe("bridge", () => {
  it.each<[string, (b: Bridge) => Promise<unknown>, string, string, unknown[]]>([
    ["LoadSettings", (b) => b.settings.LoadSettings(), "settings", "LoadSettings", []],
    ["SaveSettings", (b) => b.settings.SaveSettings(settings), "settings", "SaveSettings", [settings]],
    ["CheckVersion", (b) => b.checks.CheckVersion(), "checks", "CheckVersion", []],
    ["CheckMenuSettings", (b) => b.checks.CheckMenuSettings(), "checks", "CheckMenuSettings", []],
    ["GetCurrentUser", (b) => b.checks.GetCurrentUser(), "checks", "GetCurrentUser", []],
    ["StartSync", (b) => b.sync.StartSync(), "sync", "StartSync", []],
    ["CancelSync", (b) => b.sync.CancelSync(), "sync", "CancelSync", []],
    ["GetCurrentProcess", (b) => b.sync.GetCurrentProcess(), "sync", "GetCurrentProcess", []],
    ["GetSyncItemsCount", (b) => b.sync.GetSyncItemsCount(), "sync", "GetSyncItemsCount", []],
    ["GetStatusMap", (b) => b.sync.GetStatusMap(), "sync", "GetStatusMap", []],
    ["GetListState", (b) => b.sync.GetListState(), "sync", "GetListState", []],
    ["CompareCarFile", (b) => b.sync.CompareCarFile("car.json"), "sync", "CompareCarFile", ["car.json"]],
    ["GetSyncItemsFiltered", (b) => b.sync.GetSyncItemsFiltered(filter), "sync", "GetSyncItemsFiltered", [filter]],
    ["GetSyncItemCardPage", (b) => b.sync.GetSyncItemCardPage(filter, 60), "sync", "GetSyncItemCardPage", [filter, 60, 0]],
    ["GetSyncItemCardPage from a position", (b) => b.sync.GetSyncItemCardPage(filter, 60, 120), "sync", "GetSyncItemCardPage", [filter, 60, 120]],
    ["GetSyncItem", (b) => b.sync.GetSyncItem(42), "sync", "GetSyncItem", [42]],
    ["SyncCarFile", (b) => b.sync.SyncCarFile("a.json"), "sync", "SyncCarFile", ["a.json"]],
    ["RemoveCarFile", (b) => b.sync.RemoveCarFile("a.json"), "sync", "RemoveCarFile", ["a.json"]],
    ["GetGarage", (b) => b.sync.GetGarage(), "sync", "GetGarage", []],
    ["Update", (b) => b.update.Update(), "update", "Update", []],
    ["Restart", (b) => b.update.Restart(), "update", "Restart", []],
  ])("%s calls the bound method by its exact names", async (_, invoke, object, method, args) => {
    const transport = new FakeTransport();
    await invoke(new Bridge(transport));
    expect(transport.calls).toEqual([{ object, method, args }]);
  });

  it("passes a failed call's text on", async () => {
    const transport = new FakeTransport({
      "update.Update": () => {
        throw new Error("no suitable binary found with name 'zandrel.exe'");
      },
    });
    await expect(new Bridge(transport).update.Update()).rejects.toThrow("no suitable binary found");
  });

  it("removes all listeners of one event and no others", () => {
    const transport = new FakeTransport();
    const bridge = new Bridge(transport);
    const a = vi.fn();
    const b = vi.fn();
    bridge.on("settings:saved", a);
    bridge.on("settings:saved", a);
    bridge.on("process:put", b);
    bridge.offAll("settings:saved");
    transport.fire("settings:saved", {});
    transport.fire("process:put", { Current: 1 });
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledWith({ Current: 1 });
    expect(transport.listenerCount("settings:saved")).toBe(0);
  });

  it("emits page events with their data as a list", () => {
    const transport = new FakeTransport();
    new Bridge(transport).emit("app:ready");
    expect(transport.emitted).toEqual([{ name: "app:ready", data: [] }]);
  });
});
