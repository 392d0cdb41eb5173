// The clean-up of liveries no longer followed through the real backend in browser mode and a
// fake service: what is removed goes to the trash of the backend's home.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openBrowser, screenshot } from "../lib/browser.mjs";
import { GOOD_KEY } from "../lib/fake-service.mjs";
import { backendSession } from "../lib/backend-session.mjs";
import { backendUnavailable } from "../lib/zandrel.mjs";

const skip = backendUnavailable();

describe("clean-up with the backend", { skip }, () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("lists the liveries of an unfollowed collection with their sizes and moves them all to the trash", async () => {
    const s = await session();
    try {
      const { page, zandrel, service } = s;
      const trash = join(zandrel.work, "..", ".local", "share", "Trash");
      // A folder made by hand is never listed nor touched.
      mkdirSync(join(zandrel.liveryFolder, "My_Own_Paint"), { recursive: true });
      writeFileSync(join(zandrel.liveryFolder, "My_Own_Paint", "decals.png"), "mine");

      await page.goto(zandrel.url + "#/collections");
      const section = page.getByTestId("unfollowed-section");
      const bar = page.getByTestId("sync-bar");
      // The page's ready event starts a run that loads and evaluates.
      await bar.getByText("Evaluation complete.").waitFor({ timeout: 20000 });
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await zandrel.waitForProcess("Sync complete.");
      // Measured again once the run ended.
      await page.waitForFunction(
        () => [...document.querySelectorAll('[data-testid="collection-on-disk"]')].map((e) => e.textContent.replace(/\s+/g, " ").trim()).join("|") === "2 of 2 liveries on disk|2 of 2 liveries on disk",
        null,
        { timeout: 10000 },
      );
      await section.getByText("Nothing to clean up", { exact: false }).waitFor({ timeout: 10000 });

      // The second collection is unfollowed on the web site; the next sync finds it gone.
      const unfollowed = service.liveries.get(2).map((l) => l.folder_name);
      const followed = service.liveries.get(1).map((l) => l.folder_name);
      service.liveries.delete(2);
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await section.getByTestId("unfollowed-row").nth(1).waitFor({ timeout: 20000 });
      assert.deepEqual((await section.getByTestId("unfollowed-name").allInnerTexts()).sort(), [...unfollowed].sort());
      for (const size of await section.getByTestId("unfollowed-size").allInnerTexts()) assert.match(size, /^\d+ B$/);
      for (const synced of await section.getByTestId("unfollowed-synced").allInnerTexts()) assert.match(synced, /^synced (a few seconds|a minute) ago$/);
      assert.equal(await page.getByTestId("collection-usage").count(), 1);
      await section.scrollIntoViewIfNeeded();
      await screenshot(page, "backend-collections-cleanup");

      await section.getByTestId("remove-all").click();
      await page.getByTestId("confirm-remove-unfollowed").click();
      await section.getByTestId("cleanup-result").waitFor({ timeout: 10000 });
      assert.match((await section.getByTestId("cleanup-result").innerText()).trim(), /^Moved 2 folders to the trash; empty the trash to free \d+ B\.$/);
      await section.getByText("Nothing to clean up", { exact: false }).waitFor();

      for (const name of unfollowed) {
        assert.equal(existsSync(join(zandrel.liveryFolder, name)), false, name);
        assert.equal(existsSync(join(trash, "files", name, "livery.json")), true, name);
        assert.match(readFileSync(join(trash, "info", `${name}.trashinfo`), "utf8"), new RegExp(`/Customs/Liveries/${name}\\n`));
      }
      for (const name of followed) assert.equal(existsSync(join(zandrel.liveryFolder, name, "zandrel.txt")), true, name);
      assert.equal(readFileSync(join(zandrel.liveryFolder, "My_Own_Paint", "decals.png"), "utf8"), "mine");
      assert.deepEqual(readdirSync(join(trash, "files")).sort(), [...unfollowed].sort());

      // The Info page shows the folder's parts: nothing left that is no longer followed.
      await page.goto(zandrel.url + "#/");
      const usage = page.getByTestId("library-usage");
      await usage.getByTestId("library-bar").waitFor({ timeout: 10000 });
      assert.match(await usage.getByTestId("library-legend").innerText(), /No longer followed\s+0 B/);
      assert.match(await usage.getByTestId("library-legend").innerText(), /Not made by Zandrel\s+4 B/);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("says what a clean-up freed when the trash is switched off", async () => {
    const s = await session({ settings: { "use-trash": "false" } });
    try {
      const { page, zandrel, service } = s;
      await page.goto(zandrel.url + "#/collections");
      const section = page.getByTestId("unfollowed-section");
      const bar = page.getByTestId("sync-bar");
      await bar.getByText("Evaluation complete.").waitFor({ timeout: 20000 });
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await zandrel.waitForProcess("Sync complete.");
      const unfollowed = service.liveries.get(2).map((l) => l.folder_name);
      service.liveries.delete(2);
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await section.getByTestId("unfollowed-row").nth(1).waitFor({ timeout: 20000 });
      await section.getByText("Removed folders are deleted for good.").waitFor();

      await section.getByTestId("remove-all").click();
      await page.getByTestId("confirm-remove-unfollowed").click();
      await section.getByTestId("cleanup-result").waitFor({ timeout: 10000 });
      // Deleted for good: the room is free at once, and no trash is mentioned.
      assert.match((await section.getByTestId("cleanup-result").innerText()).trim(), /^Deleted 2 folders \(\d+ B freed\)\.$/);
      for (const name of unfollowed) assert.equal(existsSync(join(zandrel.liveryFolder, name)), false, name);
      assert.equal(existsSync(join(zandrel.work, "..", ".local", "share", "Trash", "files")), false);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  const session = (zandrelOptions = {}) => backendSession(browser, GOOD_KEY, { collections: 2 }, zandrelOptions);
});
