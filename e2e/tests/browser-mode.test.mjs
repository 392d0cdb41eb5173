// The built front end over the browser-mode HTTP protocol: after the backend
// restarts itself, the page comes back by itself.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, screenshot } from "../lib/browser.mjs";
import { startFakeHttpBridge } from "../lib/fake-http-bridge.mjs";

const SETTINGS = { ApiKey: "key-123456", DDSOnly: false, SyncOnStart: false, PreRelease: false, LogLevel: "off", log: "", LiveryFolder: "", ACCDocumentsFolder: "" };

describe("browser mode", () => {
  let browser;
  before(async () => {
    browser = await openBrowser({ width: 1024, height: 768 });
  });
  after(async () => {
    await browser?.close();
  });

  it("switching the debug mode restarts the backend and the page reloads from the new process", async () => {
    const backend = await startFakeHttpBridge({ settings: SETTINGS });
    const page = await browser.context.newPage();
    try {
      await page.goto(backend.url() + "#/settings");
      await page.getByTestId("settings-form").waitFor();
      await page.getByTestId("sync-bar").getByText("Process 1 is idle.").waitFor();
      await page.locator("#debug-mode").selectOption({ label: "Enabled" });
      await page.getByTestId("save-settings").click();
      // The Restart call breaks off with the old process; that is no failure.
      await page.getByTestId("sync-bar").getByText("Process 2 is idle.").waitFor({ timeout: 15000 });
      await page.locator('[data-testid="settings-form"][data-state="init"]').waitFor();
      assert.equal(await page.locator("#debug-mode").inputValue(), "info");
      assert.equal(await page.getByTestId("save-settings").innerText(), "Save settings");
      assert.deepEqual(
        backend.state.seen.filter(([, kind]) => kind === "emit"),
        [
          [1, "emit", "app:ready"],
          [2, "emit", "app:ready"],
        ],
      );
      const saves = backend.state.seen.filter(([, , name]) => name === "settings.SaveSettings");
      assert.deepEqual(saves, [[1, "call", "settings.SaveSettings"]]);

      // The new process's events reach the page.
      await page.locator('[data-name="info"]').click();
      await page.getByText("Welcome back Driver of process 2!").waitFor();
      backend.publish("process:put", { Id: "SyncLiveries", Message: "Loading collections", Running: true, Current: 1, Total: 3 });
      await page.getByTestId("sync-bar").getByText("1 of 3").waitFor();
      await screenshot(page, "browser-mode-after-restart");
    } finally {
      await page.close();
      await backend.close();
    }
  });

  it("a plain drop of the event stream does not reload the page", async () => {
    const backend = await startFakeHttpBridge({ settings: SETTINGS });
    const page = await browser.context.newPage();
    try {
      await page.goto(backend.url() + "#/");
      await page.getByText("Welcome back Driver of process 1!").waitFor();
      await page.evaluate(() => (window.__marker = "still here"));
      // The server ends the stream; the same process answers the reconnection.
      backend.publish("process:put", { Id: "", Message: "before the drop", Current: 0, Total: 0 });
      await page.getByText("before the drop").waitFor();
      await backend.dropStreams();
      await backend.streamOpen();
      backend.publish("process:put", { Id: "", Message: "after the drop", Current: 0, Total: 0 });
      await page.getByText("after the drop").waitFor();
      assert.equal(await page.evaluate(() => window.__marker), "still here");
      assert.equal(backend.state.seen.filter(([, kind]) => kind === "emit").length, 1);
    } finally {
      await page.close();
      await backend.close();
    }
  });
});
