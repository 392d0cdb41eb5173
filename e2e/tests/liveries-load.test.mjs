// The Liveries page against the real backend under load: libraries of 2,000 and
// 3,000 liveries in the item store, and a sync that writes liveries one after
// another while the page watches. The page must keep showing the backend's
// answers, and reach the end of a long list at once.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, screenshot } from "../lib/browser.mjs";
import { GOOD_KEY } from "../lib/fake-service.mjs";
import { backendSession } from "../lib/backend-session.mjs";
import { backendUnavailable } from "../lib/zandrel.mjs";

const skip = backendUnavailable();

// Generous: the list must come, but how fast is for `make bench` to say.
const LIST_WAIT = 20000;
const RUN_WAIT = 60000;

const summary = (shown, total, active = false) => `Showing ${shown} of ${total} items (filters ${active ? "active" : "off"})`;

describe("Liveries page with the backend under load", { skip }, () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function session(serviceOptions) {
    const s = await backendSession(browser, GOOD_KEY, serviceOptions);
    return { ...s, all: [...s.service.liveries.values()].flat() };
  }


  /** Folder names of the cards in the grid, in order (text content: cards out of view render no inner text). */
  const cardFolders = async (page) => (await page.locator('[data-testid="livery-card"] header').allTextContents()).map((t) => t.trim());

  it("lists 2,000 liveries after the start-up run, filters them and lists them again after a reload", async () => {
    const s = await session({ collections: 4, liveriesPerCollection: 500, detailed: true });
    try {
      const { page, zandrel, all } = s;
      const newest = Math.max(...all.map((l) => l.id));
      await page.goto(zandrel.url + "#/liveries");
      // The page's ready event starts the run that loads and evaluates every livery.
      await zandrel.waitForProcess("Evaluation complete.", { timeout: RUN_WAIT });
      assert.equal(await zandrel.call("sync", "GetSyncItemsCount"), 2000);

      const filterSummary = page.getByTestId("filter-summary");
      await filterSummary.getByText(summary(2000, 2000), { exact: true }).waitFor({ timeout: LIST_WAIT });
      await page.locator(`[data-testid="livery-card"][data-id="${newest}"]`).waitFor({ timeout: LIST_WAIT });
      assert.equal(await page.getByTestId("livery-card").first().getAttribute("data-id"), String(newest));
      await page.getByTestId("status-chips").getByText("New (2000)").waitFor({ timeout: LIST_WAIT });
      // The cards follow the evaluation too, not only the chips.
      await page.locator(`[data-testid="livery-card"][data-id="${newest}"] [title^="Status: New"]`).waitFor({ timeout: LIST_WAIT });
      await screenshot(page, "load-2000-liveries");

      // Typing narrows the list to one car model; every card shown matches.
      const text = "porsche_9";
      const matching = all.filter((l) => l.folder_name.toLowerCase().includes(text));
      assert.ok(matching.length > 0 && matching.length < 2000);
      await page.getByTestId("filter-name").pressSequentially(text);
      await filterSummary.getByText(summary(matching.length, 2000, true), { exact: true }).waitFor({ timeout: LIST_WAIT });
      await page.waitForFunction(
        (t) => {
          const headers = [...document.querySelectorAll('[data-testid="livery-card"] header')];
          return headers.length > 0 && headers.every((h) => h.textContent.toLowerCase().includes(t));
        },
        text,
        { timeout: LIST_WAIT },
      );
      const shown = await cardFolders(page);
      assert.deepEqual(shown, matching.sort((a, b) => b.id - a.id).slice(0, shown.length).map((l) => l.folder_name));

      // A reload with the store full: the list comes back while the new start-up run re-reads it.
      await page.getByTestId("filter-name").fill("");
      await page.reload();
      await page.locator(`[data-testid="livery-card"][data-id="${newest}"]`).waitFor({ timeout: LIST_WAIT });
      await filterSummary.getByText(summary(2000, 2000), { exact: true }).waitFor({ timeout: LIST_WAIT });
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("reaches the last of 3,000 liveries with End, building only the cards in sight, and opens it", async () => {
    const s = await session({ collections: 6, liveriesPerCollection: 500, detailed: true });
    try {
      const { page, zandrel, all } = s;
      const byId = [...all].sort((a, b) => b.id - a.id);
      const oldest = byId.at(-1);
      await page.goto(zandrel.url + "#/liveries");
      await zandrel.waitForProcess("Evaluation complete.", { timeout: RUN_WAIT });
      await page.getByTestId("filter-summary").getByText(summary(3000, 3000), { exact: true }).waitFor({ timeout: LIST_WAIT });
      await page.locator(`[data-testid="livery-card"][data-id="${byId[0].id}"]`).waitFor({ timeout: LIST_WAIT });

      await page.getByRole("heading", { name: "Liveries" }).click();
      await page.keyboard.press("End");
      const last = page.locator(`[data-testid="livery-card"][data-id="${oldest.id}"]`);
      await last.waitFor({ timeout: LIST_WAIT });
      await page.waitForFunction(
        (id) => {
          const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
          const r = document.querySelector(`[data-testid="livery-card"][data-id="${id}"]`)?.getBoundingClientRect();
          return r !== undefined && r.top >= area.top && r.bottom <= area.bottom;
        },
        oldest.id,
        { timeout: LIST_WAIT },
      );
      // The cards before it in the list's order, and no more than a few screens of them.
      const built = await cardFolders(page);
      assert.ok(built.length < 100, `${built.length} cards built`);
      assert.deepEqual(built, byId.slice(-built.length).map((l) => l.folder_name));

      await last.click();
      await page.getByTestId("detail-title").getByText(oldest.title).waitFor({ timeout: LIST_WAIT });
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
      assert.ok(await last.isVisible());
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("changes the cards' statuses while a sync is running, not only at its end", async () => {
    // 40 liveries whose files each take a moment to download: the run lasts several seconds.
    const s = await session({ collections: 2, liveriesPerCollection: 20, fileDelayMs: 150 });
    try {
      const { page, zandrel, all } = s;
      await page.goto(zandrel.url + "#/liveries");
      await zandrel.waitForProcess("Evaluation complete.", { timeout: RUN_WAIT });
      await page.getByTestId("filter-summary").getByText(summary(all.length, all.length), { exact: true }).waitFor({ timeout: LIST_WAIT });
      await page.locator('[data-testid="livery-card"] [title^="Status: New"]').first().waitFor({ timeout: LIST_WAIT });

      const bar = page.getByTestId("sync-bar");
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await bar.getByRole("button", { name: "Cancel sync" }).waitFor({ timeout: LIST_WAIT });
      // While the bar still offers "Cancel sync", some cards must already show "Created" and
      // others still "New". The first of the two outcomes decides.
      const outcome = await page.waitForFunction(
        () => {
          const bar = document.querySelector('[data-testid="sync-bar"]');
          const running = [...bar.querySelectorAll("button")].some((b) => b.textContent.includes("Cancel sync"));
          if (!running || bar.textContent.includes("Sync complete.")) return "run ended first";
          const statuses = [...document.querySelectorAll('[data-testid="livery-card"] [title^="Status: "]')].map((e) => e.title);
          const created = statuses.filter((t) => t.startsWith("Status: Created")).length;
          const waiting = statuses.filter((t) => t.startsWith("Status: New")).length;
          return created > 0 && waiting > 0 ? "cards changed during the run" : false;
        },
        null,
        { polling: "raf", timeout: RUN_WAIT },
      );
      assert.equal(await outcome.jsonValue(), "cards changed during the run");
      await screenshot(page, "load-sync-running");

      // At the end every card shows its livery written.
      await bar.getByText("Sync complete.").waitFor({ timeout: RUN_WAIT });
      await page.waitForFunction(
        () => {
          const statuses = [...document.querySelectorAll('[data-testid="livery-card"] [title^="Status: "]')];
          return statuses.length > 0 && statuses.every((e) => e.title.startsWith("Status: Created"));
        },
        null,
        { timeout: LIST_WAIT },
      );
      assert.equal(await zandrel.call("sync", "GetStatusMap").then((m) => m.Created), all.length);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
});
