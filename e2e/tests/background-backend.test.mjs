// The Settings page's "Background sync" group against the real backend in browser mode, which
// has no schedule: the four settings are saved into the settings file, and the page says that
// background sync runs only in the desktop program.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { openBrowser, screenshot } from "../lib/browser.mjs";
import { GOOD_KEY } from "../lib/fake-service.mjs";
import { backendSession } from "../lib/backend-session.mjs";
import { ZANDREL_BIN, backendUnavailable } from "../lib/zandrel.mjs";

const skip = backendUnavailable();

describe("background sync settings with the backend", { skip }, () => {
  let browser;
  before(async () => {
    browser = await openBrowser({ width: 1280, height: 900 });
  });
  after(async () => {
    await browser?.close();
  });

  it("saves the four settings into the file and has no schedule in browser mode", async () => {
    const s = await backendSession(browser, GOOD_KEY, {}, { settings: { "sync-interval": "45" } });
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/settings");
      const interval = page.getByTestId("sync-interval");
      await interval.waitFor({ timeout: 20000 });
      assert.equal(await interval.inputValue(), "45");
      assert.equal(await interval.isDisabled(), true);
      await page.locator('[data-testid="background-status"][data-state="off"]').waitFor();
      assert.equal(await page.getByTestId("background-pause").isDisabled(), true);
      // Browser mode says from the start, with the setting off, where these settings work.
      await page.getByTestId("desktop-only").waitFor();
      assert.match(await page.getByTestId("desktop-only").innerText(), /^Background sync and starting when you log in take effect in the desktop program/);
      assert.equal(await page.getByTestId("background-status-text").innerText(), "Background sync is off");

      await page.getByTestId("background-sync").click();
      await interval.fill("20");
      await page.getByTestId("notifications").click();
      await page.getByTestId("start-with-session").click();
      await page.getByTestId("save-settings").click();
      await page.locator('[data-testid="settings-form"][data-state="saved"]').waitFor({ timeout: 20000 });

      const file = readFileSync(join(s.zandrel.work, "settings.ini"), "utf8");
      for (const line of [/^background-sync\s*=\s*true$/m, /^sync-interval\s*=\s*20$/m, /^notifications\s*=\s*false$/m, /^start-with-session\s*=\s*true$/m]) {
        assert.match(file, line);
      }
      // The session's autostart entry starts this program in the tray; switched off, it goes.
      const entry = join(s.zandrel.home, ".config", "autostart", "zandrel.desktop");
      assert.match(readFileSync(entry, "utf8"), new RegExp(`^Exec=${ZANDREL_BIN.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} --background$`, "m"));
      await page.getByTestId("start-with-session").click();
      await page.getByTestId("save-settings").click();
      for (const until = Date.now() + 20000; existsSync(entry) && Date.now() < until; ) {
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal(existsSync(entry), false);
      assert.match(readFileSync(join(s.zandrel.work, "settings.ini"), "utf8"), /^start-with-session\s*=\s*false$/m);
      await page.getByTestId("start-with-session").click();
      await page.getByTestId("save-settings").click();
      for (const until = Date.now() + 20000; !existsSync(entry) && Date.now() < until; ) {
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal(existsSync(entry), true);

      // Saved as on, but the browser mode keeps no schedule: the page says where it runs.
      await page.getByTestId("desktop-only").waitFor();
      assert.equal(await page.getByTestId("background-status-text").innerText(), "On in the desktop program");
      const state = await page.evaluate(async () => {
        const response = await fetch("/bridge/call", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Zandrel-Session": sessionStorage.getItem("zandrel-session") },
          body: JSON.stringify({ object: "background", method: "GetBackgroundState", args: [] }),
        });
        return (await response.json()).result;
      });
      assert.deepEqual(state, { State: "off", Paused: false, NextRun: 0, LastError: "", Scheduling: false });
      await screenshot(page, "backend-background-settings");
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
});
