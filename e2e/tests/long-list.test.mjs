// The Liveries page with a library of thousands (fake backend): only the cards in sight are
// built, while the scroll bar, End, Home and PageDown reach the whole list, Tab walks the cards
// in order, and a detail opened deep in the list closes back to the same place.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { screenshot } from "../lib/browser.mjs";
import { fakeBackendPages } from "../lib/fake-pages.mjs";
import { livery } from "../lib/fake-bridge.mjs";

const COUNT = 3000;
// Largest id first, as the backend sorts: the last card has the smallest id.
const NEWEST = 9000;
const OLDEST = NEWEST - COUNT + 1;
const items = Array.from({ length: COUNT }, (_, i) => livery(NEWEST - i));
// Far fewer than the list: what a few screens hold.
const MOST_BUILT = 100;

const pages = fakeBackendPages({ items });

const card = (page, id) => page.locator(`[data-testid="livery-card"][data-id="${id}"]`);
const builtCards = (page) => page.getByTestId("livery-card").count();

/** What the page's scroller shows: its offset, whole height, and the ids of the cards wholly in sight, in order. */
const inSight = (page) =>
  page.evaluate(() => {
    const area = document.querySelector('[data-testid="page-area"]');
    const box = area.getBoundingClientRect();
    const ids = [...document.querySelectorAll('[data-testid="livery-card"]')]
      .filter((c) => {
        const r = c.getBoundingClientRect();
        return r.top >= box.top && r.bottom <= box.bottom;
      })
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top || a.getBoundingClientRect().left - b.getBoundingClientRect().left)
      .map((c) => Number(c.dataset.id));
    return { top: area.scrollTop, height: area.scrollHeight, view: area.clientHeight, ids };
  });

/** Waits until the card is wholly on screen (keys scroll smoothly: the scroll may take a few frames). */
const whollyInSight = (page, id) =>
  page.waitForFunction((id) => {
    const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
    const r = document.querySelector(`[data-testid="livery-card"][data-id="${id}"]`)?.getBoundingClientRect();
    return r !== undefined && r.top >= area.top && r.bottom <= area.bottom;
  }, id);

/** Scrolls the page as a drag of its scroll bar does, to `share` of its height, and waits for the cards there. */
async function dragBarTo(page, share) {
  await page.evaluate((share) => {
    const area = document.querySelector('[data-testid="page-area"]');
    area.scrollTop = area.scrollHeight * share;
  }, share);
  await page.waitForFunction(() => {
    const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
    const cards = [...document.querySelectorAll('[data-testid="livery-card"]')].map((c) => c.getBoundingClientRect());
    return document.querySelectorAll('[data-testid="livery-placeholder"]').length === 0 && cards.some((r) => r.top >= area.top && r.bottom <= area.bottom);
  });
}

/** Gives the page (not a card) the keyboard, as a click on its heading does. */
const clickPage = (page) => page.getByRole("heading", { name: "Liveries" }).click();

describe("a list of thousands of liveries", () => {
  for (const [width, height, columns] of [
    [800, 600, 2],
    [1024, 768, 2],
    [1280, 800, 3],
  ]) {
    it(`reaches its end and its start at once with End and Home at ${width}x${height}, building only the cards in sight`, async () => {
      const { page, errors, close } = await pages.open("/liveries", {}, { width, height });
      try {
        await card(page, NEWEST).waitFor();
        const top = await inSight(page);
        // The scroll bar shows the whole list: a row of 112 px cards and a 16 px gap per `columns` items.
        assert.ok(top.height >= (COUNT / columns) * 128 - 16, `the page is ${top.height} px tall`);
        assert.equal(top.ids[0], NEWEST);
        // A row holds `columns` cards.
        const row = await page.getByTestId("livery-card").evaluateAll((cards) => cards.filter((c) => c.getBoundingClientRect().top === cards[0].getBoundingClientRect().top).length);
        assert.equal(row, columns);
        assert.ok((await builtCards(page)) < MOST_BUILT, `${await builtCards(page)} cards built`);
        await screenshot(page, `long-list-top-${width}x${height}`);

        await clickPage(page);
        await page.keyboard.press("End");
        await whollyInSight(page, OLDEST);
        await page.waitForFunction(() => {
          const area = document.querySelector('[data-testid="page-area"]');
          return Math.abs(area.scrollTop + area.clientHeight - area.scrollHeight) <= 1;
        });
        const end = await inSight(page);
        assert.equal(end.ids.at(-1), OLDEST);
        assert.ok((await builtCards(page)) < MOST_BUILT, `${await builtCards(page)} cards built at the end`);
        await screenshot(page, `long-list-end-${width}x${height}`);

        await page.keyboard.press("Home");
        await whollyInSight(page, NEWEST);
        await page.waitForFunction(() => document.querySelector('[data-testid="page-area"]').scrollTop === 0);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  it("moves a screen with PageDown and PageUp, and the scroll bar reaches any card", async () => {
    const { page, errors, close } = await pages.open("/liveries");
    try {
      await card(page, NEWEST).waitFor();
      await clickPage(page);
      const before = await inSight(page);
      await page.keyboard.press("PageDown");
      // The key scrolls smoothly: wait until the first card has left the screen.
      await page.waitForFunction((newest) => {
        const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
        const first = document.querySelector(`[data-testid="livery-card"][data-id="${newest}"]`);
        return !first || first.getBoundingClientRect().bottom <= area.top;
      }, NEWEST);
      const after = await inSight(page);
      assert.ok(after.ids.length > 0 && after.ids[0] < before.ids[0], `${after.ids[0]} after ${before.ids[0]}`);
      await page.keyboard.press("PageUp");
      await whollyInSight(page, NEWEST);

      // Dragging the bar to the middle: the cards there come (placeholders while they are asked for).
      await dragBarTo(page, 0.5);
      const middle = await inSight(page);
      assert.ok(middle.ids.length > 0);
      const position = NEWEST - middle.ids[0];
      assert.ok(position > COUNT * 0.4 && position < COUNT * 0.6, `the middle shows position ${position}`);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("reaches the end with End right after the screen was chosen in the rail, and with nothing focused", async () => {
    const { page, errors, close } = await pages.open("/garage");
    try {
      await page.locator('[data-name="liveries"]').click();
      await card(page, NEWEST).waitFor();
      await page.keyboard.press("End");
      await whollyInSight(page, OLDEST);
      await page.keyboard.press("PageUp");
      await page.waitForFunction((oldest) => {
        const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
        const r = document.querySelector(`[data-testid="livery-card"][data-id="${oldest}"]`)?.getBoundingClientRect();
        return !r || r.top >= area.bottom;
      }, OLDEST);
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press("Home");
      await whollyInSight(page, NEWEST);
      // Typing in the filter keeps its keys: End moves the caret, not the screen.
      await page.getByTestId("filter-name").fill("livery");
      await page.keyboard.press("End");
      await page.waitForTimeout(200);
      assert.equal(await page.evaluate(() => document.querySelector('[data-testid="page-area"]').scrollTop), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("shows placeholders where the cards are still on their way, then the cards", async () => {
    const { page, errors, close } = await pages.open("/liveries", { slow: { "sync.GetSyncItemCardPage": 1500 } });
    try {
      await card(page, NEWEST).waitFor();
      await clickPage(page);
      await page.keyboard.press("End");
      await page.getByTestId("livery-placeholder").first().waitFor();
      assert.equal(await card(page, OLDEST).count(), 0);
      assert.equal(await page.getByTestId("livery-placeholder").first().getAttribute("aria-hidden"), "true");
      await screenshot(page, "long-list-placeholders");
      await whollyInSight(page, OLDEST);
      assert.equal(await page.getByTestId("livery-placeholder").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("opens a card deep in the list and comes back to the same place, the card focused", async () => {
    const { page, errors, close } = await pages.open("/liveries");
    try {
      await card(page, NEWEST).waitFor();
      await dragBarTo(page, 0.8);
      const deep = await inSight(page);
      const id = deep.ids[1];
      assert.ok(id < NEWEST - COUNT / 2, `card ${id} is not deep in the list`);
      await card(page, id).click();
      await page.getByTestId("detail-title").getByText(`Livery ${id}`).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
      const back = await inSight(page);
      assert.equal(back.top, deep.top);
      assert.deepEqual(back.ids, deep.ids);
      assert.equal(await page.evaluate(() => Number(document.activeElement?.dataset.id)), id);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("walks the cards in order with Tab, and keeps the focused card while it is scrolled far away", async () => {
    const { page, errors, close } = await pages.open("/liveries");
    try {
      await card(page, NEWEST).waitFor();
      await card(page, NEWEST).focus();
      const focusedId = () => page.evaluate(() => Number(document.activeElement?.dataset.id));
      // More cards than a screen holds with its margin: Tab walks past the cards built at first.
      const steps = 40;
      for (let i = 1; i <= steps; i++) {
        await page.keyboard.press("Tab");
        assert.equal(await focusedId(), NEWEST - i, `Tab number ${i}`);
      }
      await page.keyboard.press("Shift+Tab");
      assert.equal(await focusedId(), NEWEST - steps + 1);

      // Scrolled a few screens on, and then to the end, the focused card is still there, focused;
      // Tab goes on from it.
      const focused = NEWEST - steps + 1;
      await page.evaluate(() => {
        document.querySelector('[data-testid="page-area"]').scrollTop += 1500;
      });
      await page.waitForFunction((id) => {
        const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
        const r = document.activeElement?.getBoundingClientRect();
        return document.activeElement?.dataset.id === String(id) && r.bottom < area.top;
      }, focused);
      await page.evaluate(() => {
        const area = document.querySelector('[data-testid="page-area"]');
        area.scrollTop = area.scrollHeight;
      });
      await card(page, OLDEST).waitFor();
      assert.equal(await focusedId(), focused);
      assert.ok((await builtCards(page)) < MOST_BUILT);
      await page.keyboard.press("Tab");
      assert.equal(await focusedId(), focused - 1);
      await card(page, focused - 1).waitFor();
      assert.ok(await card(page, focused - 1).isVisible());
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("keeps the rows right when the window grows from two columns to three", async () => {
    const { page, errors, close } = await pages.open("/liveries");
    try {
      await card(page, NEWEST).waitFor();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.waitForFunction(
        (newest) => {
          const first = document.querySelector(`[data-testid="livery-card"][data-id="${newest}"]`);
          const third = document.querySelector(`[data-testid="livery-card"][data-id="${newest - 2}"]`);
          return first && third && first.getBoundingClientRect().top === third.getBoundingClientRect().top;
        },
        NEWEST,
      );
      await clickPage(page);
      await page.keyboard.press("End");
      await whollyInSight(page, OLDEST);
      const end = await inSight(page);
      assert.equal(end.ids.at(-1), OLDEST);
      // 3,000 in three columns: the last row is full, its first card is the third from the end.
      assert.deepEqual(end.ids.slice(-3), [OLDEST + 2, OLDEST + 1, OLDEST]);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
