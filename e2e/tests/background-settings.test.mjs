// The Settings page's "Background sync" group in Chromium, with the fake backend behind the
// window bridge: its controls, the interval's lower bound, the save of its four settings, and
// the schedule's state with pause and resume.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { screenshot } from "../lib/browser.mjs";
import { contrastShortfalls } from "../lib/contrast.mjs";
import { fakeBackendPages } from "../lib/fake-pages.mjs";

const pages = fakeBackendPages();
const open = pages.open;

const SETTINGS = {
  ApiKey: "old-key-1234567",
  DDSOnly: true,
  SyncOnStart: false,
  PreRelease: false,
  LogLevel: "off",
  log: "",
  LiveryFolder: "",
  ACCDocumentsFolder: "",
  UseTrash: true,
  BackgroundSync: true,
  SyncInterval: 60,
  Notifications: true,
  StartWithSession: false,
};
const inMinutes = (minutes) => Math.floor(Date.now() / 1000) + minutes * 60 - 30;
const fake = (page, expr, arg) => page.evaluate(expr, arg);
const text = async (locator) => (await locator.innerText()).replace(/\s+/g, " ").trim();
const statusText = (page) => text(page.getByTestId("background-status-text"));
const waitStatus = (page, expected) =>
  page.waitForFunction((t) => document.querySelector('[data-testid="background-status-text"]')?.textContent.trim() === t, expected);

describe("background sync settings", () => {
  it("keeps the interval and notifications disabled while background sync is off", async () => {
    const { page, errors, close } = await open("/settings", { settings: { ...SETTINGS, BackgroundSync: false } });
    try {
      const group = page.getByTestId("background-settings");
      await group.getByRole("heading", { name: "Background sync" }).waitFor();
      for (const label of ["Sync in the background", "Sync every", "Notify me of new liveries", "Start Zandrel when I log in"]) {
        await group.getByText(label, { exact: true }).waitFor();
      }
      await group.getByText("Closing the window keeps Zandrel in the tray, syncing every 60 minutes.").waitFor();
      const interval = page.getByTestId("sync-interval");
      const notifications = page.getByTestId("notifications").locator("input");
      const startWithSession = page.getByTestId("start-with-session").locator("input");
      const pause = page.getByTestId("background-pause");
      assert.equal(await interval.inputValue(), "60");
      assert.equal(await interval.isDisabled(), true);
      assert.equal(await notifications.isDisabled(), true);
      assert.equal(await notifications.isChecked(), true);
      assert.equal(await startWithSession.isDisabled(), false);
      assert.equal(await statusText(page), "Background sync is off");
      assert.equal(await pause.isDisabled(), true);
      // Off in the saved settings: no word of the desktop program.
      assert.equal(await page.getByTestId("desktop-only").count(), 0);

      await page.getByTestId("background-sync").click();
      await page.waitForFunction(() => !document.querySelector('[data-testid="sync-interval"]').disabled);
      assert.equal(await notifications.isDisabled(), false);
      // Nothing is saved until Save.
      assert.equal(await fake(page, () => window.__fake.count("SaveSettings")), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("refuses an interval below 15 minutes and saves the four settings", async () => {
    const { page, errors, close } = await open("/settings", { settings: SETTINGS });
    try {
      const interval = page.getByTestId("sync-interval");
      const problem = page.getByTestId("sync-interval-problem");
      await interval.fill("10");
      await problem.waitFor();
      assert.equal(await text(problem), "Background sync runs at most every 15 minutes: enter 15 or more.");
      assert.equal(await interval.getAttribute("aria-invalid"), "true");
      await page.getByTestId("save-settings").click();
      await page.waitForTimeout(200);
      assert.equal(await fake(page, () => window.__fake.count("SaveSettings")), 0);
      await screenshot(page, "background-settings-interval-refused");

      await interval.fill("");
      await page.getByText("Enter a whole number of minutes, at least 15.").waitFor();
      await interval.fill("30");
      await problem.waitFor({ state: "detached" });
      await page.getByText("Closing the window keeps Zandrel in the tray, syncing every 30 minutes.").waitFor();
      await page.getByTestId("notifications").click();
      await page.getByTestId("start-with-session").click();
      await page.getByTestId("save-settings").click();
      await page.locator('[data-testid="settings-form"][data-state="saved"]').waitFor();
      assert.equal(await fake(page, () => window.__fake.count("SaveSettings")), 1);
      assert.deepEqual(await fake(page, () => window.__fake.saved), {
        ...SETTINGS,
        SyncInterval: 30,
        Notifications: false,
        StartWithSession: true,
      });

      // The saved record comes back as the page's new copy; switching background sync off is saved too.
      assert.equal(await interval.inputValue(), "30");
      await page.getByTestId("background-sync").click();
      await page.getByTestId("save-settings").click();
      await page.waitForFunction(() => window.__fake.count("SaveSettings") === 2);
      await page.locator('[data-testid="settings-form"][data-state="saved"]').waitFor();
      assert.deepEqual(await fake(page, () => window.__fake.saved), {
        ...SETTINGS,
        BackgroundSync: false,
        SyncInterval: 30,
        Notifications: false,
        StartWithSession: true,
      });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("pauses and resumes the schedule and follows its state", async () => {
    const { page, errors, close } = await open("/settings", {
      settings: SETTINGS,
      background: { State: "idle", Paused: false, NextRun: inMinutes(42), LastError: "" },
    });
    try {
      const pause = page.getByTestId("background-pause");
      await waitStatus(page, "Next sync in 42 min");
      assert.equal(await text(pause), "Pause");

      await pause.click();
      await waitStatus(page, "Paused");
      assert.deepEqual(await fake(page, () => window.__fake.calls.filter((c) => c.method === "SetBackgroundPaused").map((c) => c.args)), [[true]]);
      assert.equal(await text(pause), "Resume");
      await screenshot(page, "background-settings-paused");

      await pause.click();
      await waitStatus(page, "Next sync in 42 min");
      assert.equal(await text(pause), "Pause");
      assert.deepEqual(await fake(page, () => window.__fake.calls.filter((c) => c.method === "SetBackgroundPaused").map((c) => c.args)), [[true], [false]]);

      // The schedule's own changes arrive as events.
      await fake(page, () => window.__fake.setBackground({ State: "running" }));
      await waitStatus(page, "Syncing…");
      await fake(page, (next) => window.__fake.setBackground({ State: "failed", LastError: "invalid status code 500", NextRun: next }), inMinutes(125));
      await waitStatus(page, "Last background sync failed: invalid status code 500");
      assert.equal(await text(page.getByTestId("background-status-detail")), "Next sync in 2 h 5 min");
      assert.equal(await page.getByTestId("background-status").getAttribute("data-state"), "failed");
      assert.equal(await pause.isDisabled(), false);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("says that the schedule runs only in the desktop program where there is none", async () => {
    // A backend that does not say who keeps the schedule: saved as on, nothing scheduled.
    const { page, close } = await open("/settings", { settings: SETTINGS });
    try {
      await page.getByTestId("desktop-only").waitFor();
      assert.equal(await text(page.getByTestId("desktop-only")), "Background sync runs only in the desktop program, not in the browser.");
      assert.equal(await statusText(page), "Background sync is off");
      assert.equal(await page.getByTestId("background-pause").isDisabled(), true);
      // Switched off in the form, it is no longer said.
      await page.getByTestId("background-sync").click();
      await page.getByTestId("desktop-only").waitFor({ state: "detached" });
    } finally {
      await close();
    }
  });

  it("says in browser mode from the start where its settings work, and the status follows the switch", async () => {
    const BROWSER = { State: "off", Paused: false, NextRun: 0, LastError: "", Scheduling: false };
    const { page, errors, close } = await open("/settings", { settings: { ...SETTINGS, BackgroundSync: false }, background: BROWSER });
    try {
      const note = page.getByTestId("desktop-only");
      await note.waitFor();
      assert.equal(
        await text(note),
        "Background sync and starting when you log in take effect in the desktop program: this browser page does not sync in the background.",
      );
      assert.equal(await statusText(page), "Background sync is off");
      assert.equal(await page.getByTestId("background-pause").isDisabled(), true);
      // Switched on, before any save: the status line says so, and the note stays.
      await page.getByTestId("background-sync").click();
      await waitStatus(page, "On in the desktop program");
      assert.equal(await note.count(), 1);
      await page.getByTestId("background-settings").scrollIntoViewIfNeeded();
      await screenshot(page, "background-settings-browser-mode");
      assert.equal(await page.getByTestId("background-pause").isDisabled(), true);
      await page.getByTestId("background-sync").click();
      await waitStatus(page, "Background sync is off");
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("says what a save of a changed switch does in the desktop program", async () => {
    const { page, errors, close } = await open("/settings", {
      settings: SETTINGS,
      background: { State: "idle", Paused: false, NextRun: inMinutes(42), LastError: "", Scheduling: true },
    });
    try {
      await waitStatus(page, "Next sync in 42 min");
      assert.equal(await page.getByTestId("background-status-detail").count(), 0);
      await page.getByTestId("background-sync").click();
      await page.getByTestId("background-status-detail").waitFor();
      assert.equal(await text(page.getByTestId("background-status-detail")), "Turns off when you save.");
      assert.equal(await page.getByTestId("desktop-only").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  for (const [width, height] of [
    [800, 600],
    [1920, 1080],
  ]) {
    for (const [name, settings, background] of [
      ["off", { ...SETTINGS, BackgroundSync: false }, undefined],
      ["failed", SETTINGS, { State: "failed", Paused: false, NextRun: inMinutes(42), LastError: "Could not authenticate to the API: invalid status code 403" }],
    ]) {
      it(`fits and reads well at ${width}x${height} (${name})`, async () => {
        const { page, errors, close } = await open("/settings", { settings, ...(background ? { background } : {}) }, { width, height });
        try {
          const group = page.getByTestId("background-settings");
          await group.waitFor();
          await page.getByTestId("background-status").waitFor();
          if (background) await page.locator(`[data-testid="background-status"][data-state="${background.State}"]`).waitFor();
          await group.scrollIntoViewIfNeeded();
          await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== "running"));
          assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
          const box = await group.boundingBox();
          assert.ok(box.width <= width, `${box.width} wide`);
          assert.deepEqual(await contrastShortfalls(page), []);
          await screenshot(page, `background-settings-${name}-${width}x${height}`);
          assert.deepEqual(errors, []);
        } finally {
          await close();
        }
      });
    }
  }
});
