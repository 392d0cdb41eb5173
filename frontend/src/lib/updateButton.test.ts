import { describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { deferred, flush } from "./testing/fakeTransport";
import { createUpdateButton, updateLook, type UpdateState } from "./updateButton";

function setup() {
  const update = deferred<void>();
  const restart = deferred<void>();
  const actions = {
    update: vi.fn(() => update.promise),
    restart: vi.fn(() => restart.promise),
    openDownloadPage: vi.fn(),
  };
  const button = createUpdateButton(actions);
  return { button, actions, update, restart, state: () => get(button.state), reason: () => get(button.reason) };
}

describe("update button", () => {
  it("updates, ignores clicks while busy, then restarts on the next click", async () => {
    const { button, actions, update, state } = setup();
    expect(state()).toBe("init");
    button.click();
    expect(state()).toBe("processing");
    button.click();
    expect(actions.update).toHaveBeenCalledOnce();
    update.resolve();
    await flush();
    expect(state()).toBe("success");
    expect(actions.restart).not.toHaveBeenCalled();
    button.click();
    expect(state()).toBe("restarting");
    button.click();
    expect(actions.restart).toHaveBeenCalledOnce();
  });

  it("a failed update leads to the download page on every click and keeps its state", async () => {
    const { button, actions, update, state, reason } = setup();
    expect(reason()).toBe("");
    button.click();
    update.reject(new Error("no suitable binary found"));
    await flush();
    expect(state()).toBe("error");
    expect(reason()).toBe("no suitable binary found");
    button.click();
    button.click();
    expect(actions.openDownloadPage).toHaveBeenCalledTimes(2);
    expect(actions.update).toHaveBeenCalledOnce();
    expect(state()).toBe("error");
  });

  it.each([
    ["a failed restart", false, "restart-failed"],
    ["a restart that answers after all", true, "restarted"],
  ])("%s ends in %s and offers nothing further", async (_, works, end) => {
    const { button, actions, update, restart, state } = setup();
    button.click();
    update.resolve();
    await flush();
    button.click();
    if (works) restart.resolve();
    else restart.reject(new Error("restart failed"));
    await flush();
    expect(state()).toBe(end);
    button.click();
    expect(actions.restart).toHaveBeenCalledOnce();
    expect(actions.openDownloadPage).not.toHaveBeenCalled();
  });

  it("a new button starts at init while an earlier update still runs", () => {
    const first = setup();
    first.button.click();
    const second = createUpdateButton(first.actions);
    expect(get(second.state)).toBe("init");
  });

  it.each<[UpdateState | string, string | undefined, string, string | undefined, boolean]>([
    ["init", "0.2.0", "Update to 0.2.0 now!", undefined, false],
    ["init", undefined, "Update to undefined now!", undefined, false],
    ["processing", "0.2.0", "Updating...", "spinner", true],
    ["success", "0.2.0", "Success! Click to restart!", "refresh", false],
    ["error", "0.2.0", "Updating failed. Download manually!", "alert-octagon", false],
    ["restarting", "0.2.0", "Restarting...", "spinner", true],
    ["restart-failed", "0.2.0", "Restart failed. Restart manually!", "alert-octagon", true],
    ["restarted", "0.2.0", "Unknown status", undefined, true],
  ])("state %s looks right", (state, version, text, icon, disabled) => {
    const look = updateLook(state, version);
    expect(look.text).toBe(text);
    expect(look.icon).toBe(icon);
    expect(look.disabled).toBe(disabled);
    expect(look.classes === undefined).toBe(text === "Unknown status");
  });
});
