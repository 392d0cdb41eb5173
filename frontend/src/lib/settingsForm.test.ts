import { describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { deferred, flush } from "./testing/fakeTransport";
import { createSettingsForm, submitIcon, submitLabel, submitLogLine, type FormState } from "./settingsForm";
import type { Result, Settings } from "./types";

const KEY = "s3cret-api-key-0123";

const stored: Settings = {
  ApiKey: KEY,
  DDSOnly: true,
  SyncOnStart: false,
  PreRelease: false,
  LogLevel: "off",
  log: "",
  LiveryFolder: "",
  ACCDocumentsFolder: "",
};

function setup(initial: Settings = stored) {
  const saves: ReturnType<typeof deferred<Result>>[] = [];
  const restart = deferred<void>();
  const logged: string[] = [];
  const actions = {
    save: vi.fn((_: Settings) => {
      const d = deferred<Result>();
      saves.push(d);
      return d.promise;
    }),
    restart: vi.fn(() => restart.promise),
    log: (line: string) => logged.push(line),
  };
  const form = createSettingsForm(initial, actions);
  const view = () => get(form.view);
  const edit = (patch: Partial<Settings>) => form.change({ ...view().values, ...patch });
  return { form, actions, saves, restart, logged, view, edit };
}

describe("settings form", () => {
  it("saves once however often it is submitted while saving, with the key trimmed", async () => {
    const { form, actions, saves, view, edit } = setup();
    edit({ ApiKey: `  \t${KEY} \n` });
    form.submit();
    form.submit();
    expect(actions.save).toHaveBeenCalledOnce();
    expect(actions.save.mock.calls[0][0].ApiKey).toBe(KEY);
    expect(view()).toMatchObject({ state: "saving", message: "Saving settings ..." });
    saves[0].resolve({ success: true, message: "Settings saved" });
    await flush();
    expect(view()).toMatchObject({ state: "saved", message: "Settings saved" });
    expect(view().values.ApiKey).toBe(KEY);
    expect(actions.restart).not.toHaveBeenCalled();
    form.submit();
    expect(actions.save).toHaveBeenCalledTimes(2);
  });

  it("keeps the restart flag once the debug mode changed, even when changed back, and restarts after saving", async () => {
    const { form, actions, saves, restart, view, edit } = setup();
    expect(view().restartNeeded).toBe(false);
    edit({ PreRelease: true });
    expect(view().restartNeeded).toBe(false);
    edit({ LogLevel: "info" });
    expect(view().restartNeeded).toBe(true);
    edit({ LogLevel: "off" });
    expect(view().restartNeeded).toBe(true);
    // A new value from the store does not clear it either.
    form.change({ ...stored });
    expect(view().restartNeeded).toBe(true);

    form.submit();
    saves[0].resolve({ success: true, message: "Settings saved" });
    await flush();
    expect(view()).toMatchObject({ state: "restarting", message: "Restarting ..." });
    expect(actions.restart).toHaveBeenCalledOnce();
    form.submit();
    expect(actions.save).toHaveBeenCalledOnce();
    restart.reject(new Error("restart failed"));
    await flush();
    expect(view()).toMatchObject({ state: "restart-failed", message: "Restart failed", restartNeeded: true });
  });

  it("a refused save shows the message, does not restart, and the next edit clears it", async () => {
    const { form, actions, saves, view, edit } = setup();
    edit({ LogLevel: "error" });
    form.submit();
    saves[0].resolve({ success: false, message: "open settings.ini: permission denied" });
    await flush();
    expect(view()).toMatchObject({ state: "failed", message: "open settings.ini: permission denied" });
    expect(actions.restart).not.toHaveBeenCalled();
    edit({ DDSOnly: false });
    expect(view()).toMatchObject({ state: "init", message: "" });
  });

  it("a new store value while saving replaces the copy but not the state", async () => {
    const { form, saves, view } = setup();
    form.submit();
    form.change({ ...stored, ApiKey: "other" });
    expect(view()).toMatchObject({ state: "saving", values: { ApiKey: "other" } });
    saves[0].resolve({ success: true, message: "ok" });
    await flush();
    expect(view().state).toBe("saved");
    form.change({ ...stored });
    expect(view().state).toBe("init");
  });

  it("the store's reload of the saved values keeps the saved state; a different value clears it", async () => {
    const { form, saves, view, edit } = setup();
    edit({ ApiKey: "  new-key " });
    form.submit();
    saves[0].resolve({ success: true, message: "Settings saved" });
    await flush();
    form.change({ ...view().values });
    expect(view()).toMatchObject({ state: "saved", message: "Settings saved", values: { ApiKey: "new-key" } });
    form.change({ ...view().values, DDSOnly: !view().values.DDSOnly });
    expect(view()).toMatchObject({ state: "init", message: "" });
  });

  it("a restart that answers after all ends as restarted", async () => {
    const { form, saves, restart, view, edit } = setup();
    edit({ LogLevel: "info" });
    form.submit();
    saves[0].resolve({ success: true, message: "ok" });
    await flush();
    restart.resolve();
    await flush();
    expect(view()).toMatchObject({ state: "restarted", message: "Restarted" });
  });

  it("never logs the API key", () => {
    const { form, logged, edit } = setup();
    edit({ ApiKey: `  ${KEY}  `, LiveryFolder: `/home/me/${KEY}` });
    form.submit();
    expect(logged).toHaveLength(1);
    expect(logged[0]).not.toContain(KEY);
    expect(logged[0]).not.toContain("ApiKey");
    expect(logged[0]).toMatch(/^\[frontend\] /);
    expect(logged[0]).toContain('"LogLevel":"off"');
  });

  it("logs a short key's record without the key", () => {
    expect(submitLogLine({ ...stored, ApiKey: "ab", log: "x.log" })).toBe(
      '[frontend] Saving settings {"DDSOnly":true,"SyncOnStart":false,"PreRelease":false,"LogLevel":"off","log":"x.log","LiveryFolder":"","ACCDocumentsFolder":""}',
    );
  });

  it.each<[FormState, boolean, string, string]>([
    ["init", false, "device-floppy", "Save settings"],
    ["init", true, "device-floppy", "Save settings and restart"],
    ["saving", false, "spinner", "Save settings"],
    ["saved", true, "circle-check", "Save settings and restart"],
    ["failed", false, "alert-octagon", "Save settings"],
    ["restarting", true, "spinner", "Restarting ..."],
    ["restart-failed", true, "alert-octagon", "Restart failed"],
    ["restarted", true, "device-floppy", "Save settings and restart"],
  ])("submit button in %s (restart %s): %s, %s", (state, restart, icon, label) => {
    expect(submitIcon(state)).toBe(icon);
    expect(submitLabel(state, restart)).toBe(label);
  });
});
