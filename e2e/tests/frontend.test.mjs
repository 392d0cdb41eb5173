// The built front end in Chromium, with a fake backend behind the window bridge.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { assertCloseInside, openBrowser, screenshot } from "../lib/browser.mjs";
import { contrastShortfalls } from "../lib/contrast.mjs";
import { fakeBackendPages } from "../lib/fake-pages.mjs";
import { startFakeHttpBridge } from "../lib/fake-http-bridge.mjs";
import { IDLE_PROCESS, carFile, garageItem, livery } from "../lib/fake-bridge.mjs";


const PREVIEW =
  "data:image/svg+xml," +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="18"><rect width="32" height="18" fill="teal"/></svg>');

const library = [
  livery(5, { status: "New", folder: "Alpha_Racing_5", preview: PREVIEW, carFiles: [carFile("a.json", "unchanged"), carFile("b.json", "unchanged"), carFile("c.json", "new")] }),
  livery(4, { status: "Unchanged", folder: "Beta_Motorsport_4", author: "lia" }),
  livery(3, { status: "Unchanged", folder: "Alpine_Team_3", preview: PREVIEW, avatar: PREVIEW }),
  livery(2, { status: "Skipped", message: "Missing decals_1.dds", folder: "Gamma_2", preview: PREVIEW }),
  livery(1, { status: "Failed", message: "Failed evaluating sponsors_1.dds", folder: "Delta_1", preview: PREVIEW }),
];

const pages = fakeBackendPages({ items: library });
const open = pages.open;

const fake = (page, expr, arg) => page.evaluate(expr, arg);
const text = async (locator) => (await locator.innerText()).replace(/\s+/g, " ").trim();
const cardCount = (page, n) => page.waitForFunction((k) => document.querySelectorAll('[data-testid="livery-card"]').length === k, n);

describe("frame", () => {
  it("emits app:ready once, selects the route in the rail and keeps the frame on unknown routes", async () => {
    const { browser, page, errors } = await open("/liveries");
    try {
      await page.getByTestId("livery-card").first().waitFor();
      assert.equal(await page.title(), "Zandrel Desktop Client");
      assert.equal(await page.getAttribute("body", "data-theme"), "my-custom-theme");
      assert.deepEqual(await fake(page, () => window.__fake.emitted), [{ name: "app:ready", data: [] }]);
      assert.equal(await page.locator('[data-name="liveries"]').getAttribute("aria-current"), "page");
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, "rgb(27, 38, 54)");

      await page.locator('[data-name="garage"]').click();
      await page.waitForURL(/#\/garage$/);
      assert.equal(await page.locator('[data-name="garage"]').getAttribute("aria-current"), "page");

      await page.goto(`${pages.url()}#/nowhere`);
      await page.getByTestId("sync-bar").waitFor();
      assert.equal((await page.getByTestId("page-area").innerText()).trim(), "");
      assert.equal(await page.getByTestId("nav-rail").isVisible(), true);
      await page.getByText("FAQ").click();
      await page.waitForFunction(() => window.__fake.opened.length === 1);
      assert.match((await fake(page, () => window.__fake.opened))[0], /\/faq$/);
      assert.match(page.url(), /#\/nowhere$/);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  it("goes to the screen the desktop program asks for, and to no other place", async () => {
    const { browser, page, errors } = await open("/");
    try {
      await page.getByTestId("status-lines").waitFor();
      await page.evaluate(() => window.__fake.fire("window:navigate", "/liveries"));
      await page.waitForURL(/#\/liveries$/);
      await page.getByTestId("livery-card").first().waitFor();
      for (const path of ["/nowhere", "https://example.invalid/", "constructor"]) {
        await page.evaluate((p) => window.__fake.fire("window:navigate", p), path);
      }
      await page.waitForTimeout(200);
      assert.match(page.url(), /#\/liveries$/);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  it("shows the texCap warning and one new-version notice whose action leads to the Info page's update button", async () => {
    const { browser, page } = await open("/liveries", {
      menuSettings: { texCap: 2 },
      version: { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.2.0", commit: "12345678" }, is_newer: true },
    });
    try {
      await page.getByText("ACC's texCap is not set to 1. It is 2 instead.").waitFor();
      await page
        .getByText("As currently only _1.dds files are supported for download, you need to change that in the menuSettings.json to 1.")
        .waitFor();
      await page.getByText("A new version is available!").waitFor();
      // One of each, in the order their answers came.
      assert.deepEqual((await page.getByTestId("notice").evaluateAll((els) => els.map((e) => e.dataset.kind))).sort(), ["info", "warning"]);
      // A second check that still reports newer opens no second notice.
      await page.evaluate(() => window.__fake.fire("versionCheck:processed", { current: { version: "0.1.0" }, is_newer: true, remote: { version: "0.2.0" } }));
      await page.waitForTimeout(200);
      assert.equal(await page.getByText("A new version is available!").count(), 1);
      await screenshot(page, "notices");
      await page.getByRole("button", { name: "Update to 0.2.0" }).click();
      await page.waitForURL(/#\/$/);
      // There the update button has the focus.
      await page.waitForFunction(() => document.activeElement?.dataset.testid === "update-button");
      // A check that is no longer newer closes the notice.
      await page.evaluate(() => window.__fake.fire("versionCheck:processed", { remote: { version: "0.1.0" } }));
      await page.getByText("A new version is available!").waitFor({ state: "detached" });
      assert.equal(await page.getByText("ACC's texCap is not set to 1. It is 2 instead.").count(), 1);
    } finally {
      await browser.close();
    }
  });

  it("closes a notice with its dismiss button and shows a new-version notice again on the next newer check", async () => {
    const newer = { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.2.0", commit: "12345678" }, is_newer: true };
    const { browser, page } = await open("/garage", { menuSettings: {}, version: newer });
    try {
      const notices = page.getByTestId("notice");
      await page.getByText("A new version is available!").waitFor();
      await page.getByText("Could not read ACC's menu settings!").waitFor();
      assert.equal(await notices.filter({ hasText: "Could not read" }).getAttribute("role"), "alert");
      for (const kind of ["info", "error"]) {
        await page.locator(`[data-testid="notice"][data-kind="${kind}"]`).getByRole("button", { name: "Dismiss" }).click();
      }
      await page.getByTestId("notices").waitFor({ state: "detached" });
      await page.evaluate((v) => window.__fake.fire("versionCheck:processed", v), newer);
      await page.getByText("A new version is available!").waitFor();
      assert.equal(await notices.count(), 1);
    } finally {
      await browser.close();
    }
  });

  for (const [width, height] of [
    [800, 600],
    [1920, 1080],
  ]) {
    it(`places the notices in the page's flow, clear of every control, at ${width}x${height}`, async () => {
      const { browser, page } = await open(
        "/settings",
        {
          menuSettings: { texCap: 2 },
          version: { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.2.0", commit: "12345678" }, is_newer: true },
        },
        { width, height },
      );
      try {
        await page.getByTestId("settings-form").waitFor();
        await page.getByText("A new version is available!").waitFor();
        for (const route of ["/settings", "/liveries", "/"]) {
          await page.evaluate((r) => (location.hash = `#${r}`), route);
          await page.waitForTimeout(150);
          const overlaps = await page.evaluate(() => {
            const area = document.querySelector('[data-testid="notices"]');
            const boxes = [...area.querySelectorAll('[data-testid="notice"]')].map((n) => n.getBoundingClientRect());
            const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            const controls = [...document.querySelectorAll('a[href], button, input, select, [role="button"], [tabindex="0"]')].filter(
              (c) => !area.contains(c) && c.getClientRects().length > 0,
            );
            return controls.filter((c) => boxes.some((b) => hit(b, c.getBoundingClientRect()))).map((c) => c.outerHTML.slice(0, 80));
          });
          assert.deepEqual(overlaps, [], route);
        }
        // Side by side where two fit, one above the other where not.
        const [first, second] = await page.getByTestId("notice").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
        if (width >= 1920) assert.equal(first.top, second.top);
        else assert.ok(second.top >= first.bottom);
        await screenshot(page, `notices-info-${width}x${height}`);
      } finally {
        await browser.close();
      }
    });
  }

  it("shows the unreadable-settings notice for an empty menu-settings answer", async () => {
    const { browser, page } = await open("/", { menuSettings: {} });
    try {
      await page.getByText("Could not read ACC's menu settings!").waitFor();
      await page.getByText("We are not able to check the correct texCap settings.").waitFor();
    } finally {
      await browser.close();
    }
  });
});

describe("liveries page", () => {
  it("filters by name per keystroke and by status chip", async () => {
    const { browser, page, errors } = await open("/liveries");
    try {
      const summary = page.getByTestId("filter-summary");
      await page.getByTestId("livery-card").first().waitFor();
      assert.equal(await summary.innerText(), "Showing 5 of 5 items (filters off)");
      const before = await fake(page, () => window.__fake.count("GetSyncItemCardPage"));
      await page.getByTestId("filter-name").pressSequentially("alp", { delay: 30 });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="livery-card"]').length === 2);
      assert.equal(await fake(page, () => window.__fake.count("GetSyncItemCardPage")), before + 3);
      assert.equal(await summary.innerText(), "Showing 2 of 5 items (filters active)");
      await page.getByTestId("filter-name").fill("");

      const chip = page.locator('[data-status="Unchanged"]');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="livery-card"]').length === 5);
      assert.equal(await chip.innerText(), "Unchanged (2)");
      await chip.click();
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="livery-card"]').length === 3);
      assert.equal(await chip.getAttribute("aria-pressed"), "false");
      assert.equal(await summary.innerText(), "Showing 3 of 5 items (filters active)");
      await chip.click();
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="livery-card"]').length === 5);
      assert.equal(await chip.getAttribute("aria-pressed"), "true");
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  it("shows previews, avatars and car-file summaries, and opens the detail dialog", async () => {
    const { browser, page } = await open("/liveries");
    try {
      const card = (id) => page.locator(`[data-testid="livery-card"][data-id="${id}"]`);
      await card(5).waitFor();
      assert.equal(await card(4).getByTestId("no-preview").count(), 1);
      assert.equal(await card(4).getByText("LI", { exact: true }).isVisible(), true);
      assert.equal(await card(5).getByAltText("Livery preview").count(), 1);
      assert.equal(await card(5).getByTestId("car-files-count").innerText(), "2/3");
      // A screen reader hears the livery's name first; the mark says what it counts.
      await page.getByRole("button", { name: "Alpha_Racing_5, New", exact: true }).waitFor();
      assert.match(await card(5).getByTestId("car-files-summary").getAttribute("title"), /^Car files in ACC's cars folder: 2 of 3 installed and up to date/);
      assert.equal(await card(4).getByTestId("car-files-summary").getAttribute("title"), "This livery comes with no car files");
      assert.equal(await card(2).locator("[title^='Status: Skipped']").count(), 1);
      await screenshot(page, "liveries");
      await card(5).click();
      await page.getByRole("dialog").waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
    } finally {
      await browser.close();
    }
  });

  it("asks for the cards in sight only and reaches every item by scrolling", async () => {
    const many = Array.from({ length: 150 }, (_, i) => livery(1000 - i));
    const { browser, page } = await open("/liveries", { items: many });
    try {
      await page.getByTestId("livery-card").first().waitFor();
      const cards = page.getByTestId("livery-card");
      // The page asks for what is in sight, not the whole library.
      const firstLimit = await fake(page, () => window.__fake.calls.find((c) => c.method === "GetSyncItemCardPage").args[1]);
      assert.ok(firstLimit > 0 && firstLimit < 150, `first page asked for ${firstLimit} cards`);
      const last = page.locator('[data-testid="livery-card"][data-id="851"]');
      await page.mouse.move(500, 400);
      for (let i = 0; i < 60 && !(await last.isVisible()); i++) {
        await page.mouse.wheel(0, 600);
        await page.waitForTimeout(50);
      }
      await last.waitFor();
      assert.ok(await last.isVisible());
      assert.ok((await cards.count()) < 150, `${await cards.count()} cards built`);
    } finally {
      await browser.close();
    }
  });

  it("shows the empty box when there are no items", async () => {
    const { browser, page } = await open("/liveries", { items: [] });
    try {
      await page.getByText("No liveries synced yet.").waitFor();
      assert.equal(await page.getByTestId("livery-placeholder").count(), 0);
      assert.equal(await page.getByTestId("no-match").count(), 0);
      // Nothing to filter away: a filter on an empty library still says there is nothing at all.
      await page.getByTestId("filter-name").fill("zz");
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === "GetSyncItemCardPage" && c.args[0].name === "zz"));
      await page.waitForTimeout(100);
      await page.getByText("No liveries synced yet.").waitFor();
      assert.equal(await page.getByTestId("no-match").count(), 0);
    } finally {
      await browser.close();
    }
  });

  it("shows placeholders until the list answers, then the cards", async () => {
    const { browser, page, errors } = await open("/liveries", { hold: ["sync.GetSyncItemCardPage"] });
    try {
      await page.getByTestId("livery-placeholder").first().waitFor();
      assert.equal(await page.getByText("No liveries synced yet.").count(), 0);
      assert.equal(await page.getByTestId("livery-placeholders").getAttribute("aria-busy"), "true");
      await screenshot(page, "liveries-loading");
      await fake(page, () => window.__fake.release("sync.GetSyncItemCardPage"));
      await cardCount(page, 5);
      assert.equal(await page.getByTestId("livery-placeholder").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  it("shows the cards of a slow backend while a sync keeps announcing items, one request at a time", async () => {
    const { browser, page } = await open("/liveries", { slow: { "sync.GetSyncItemCardPage": 1200 } });
    try {
      // An item event every 100 ms, as while a sync of many liveries runs.
      await fake(page, () => {
        window.__events = setInterval(() => window.__fake.fire("GetItemsFiltered:update", {}), 100);
      });
      await page.getByTestId("livery-card").first().waitFor({ timeout: 10000 });
      await page.waitForFunction(() => window.__fake.count("GetSyncItemCardPage") >= 3, null, { timeout: 15000 });
      await fake(page, () => clearInterval(window.__events));
      assert.equal(await fake(page, () => window.__fake.mostInFlight.GetSyncItemCardPage), 1);
      assert.equal(await page.getByTestId("livery-card").count(), 5);
    } finally {
      await browser.close();
    }
  });

  it("says when the filter hides everything and clears name and chips", async () => {
    const { browser, page, errors } = await open("/liveries");
    try {
      await cardCount(page, 5);
      await page.getByTestId("filter-name").fill("beta");
      await cardCount(page, 1);
      await page.locator('[data-status="Unchanged"]').click();
      const box = page.getByTestId("no-match");
      await box.waitFor();
      assert.equal(await text(box), "No livery matches the filter Clear filter");
      assert.equal(await page.getByText("No liveries synced yet.").count(), 0);
      await screenshot(page, "liveries-no-match");

      await box.getByRole("button", { name: "Clear filter" }).click();
      await cardCount(page, 5);
      assert.equal(await page.getByTestId("filter-name").inputValue(), "");
      assert.equal(await page.locator('[data-status="Unchanged"]').getAttribute("aria-pressed"), "true");
      assert.equal(await text(page.getByTestId("filter-summary")), "Showing 5 of 5 items (filters off)");
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  it("names each card's status in words beside its icon", async () => {
    const { browser, page } = await open("/liveries");
    try {
      await cardCount(page, 5);
      const words = await page
        .getByTestId("livery-card")
        .evaluateAll((cards) => cards.map((c) => [c.dataset.id, c.querySelector('[data-testid="status-label"]')?.textContent]));
      assert.deepEqual(words, [
        ["5", "New"],
        ["4", "Unchanged"],
        ["3", "Unchanged"],
        ["2", "Skipped"],
        ["1", "Failed"],
      ]);
      const icon = (id) => page.locator(`[data-testid="livery-card"][data-id="${id}"] [data-status-icon]`).first().getAttribute("data-status-icon");
      assert.equal(await icon(5), "circle-dashed-plus");
      assert.equal(await page.locator('[data-testid="livery-card"][data-id="2"] [title]').filter({ hasText: "Skipped" }).getAttribute("title"), "Status: Skipped - Missing decals_1.dds");
    } finally {
      await browser.close();
    }
  });
});

describe("livery detail", () => {
  it("shows the card's record until the full item is in, then the files; a skipped livery says why", async () => {
    const skipped = livery(2, {
      status: "Skipped",
      message: "Missing decals_1.dds",
      folder: "Gamma_2",
      liveryFiles: [carFile("decals_1.dds", "empty"), carFile("decals.png", "failed", { url: "https://files.test/decals.png", message: "open decals.png: permission denied" })],
      carFiles: [carFile("2-a.json", "update_pending", { title: "Car #2" }), carFile("2-b.json", "removal_pending", { title: "Car #2 night" })],
    });
    const { browser, page, errors } = await open("/liveries", { items: [skipped], hold: ["sync.GetSyncItem"] });
    try {
      await page.locator('[data-testid="livery-card"][data-id="2"]').click();
      const detail = page.getByTestId("livery-detail");
      await detail.waitFor();
      assert.equal(await detail.getAttribute("aria-busy"), "true");
      assert.equal(await detail.getByTestId("files-loading").count(), 2);
      assert.equal(await detail.getByText("No files have been provided.").count(), 0);
      assert.equal(await detail.getByText("No cars have been provided.").count(), 0);
      assert.equal(await text(detail.getByTestId("detail-title")), "Livery 2");

      await fake(page, () => window.__fake.release("sync.GetSyncItem"));
      await detail.getByTestId("car-file").first().waitFor();
      assert.equal(await detail.getAttribute("aria-busy"), "false");
      assert.equal(await text(detail.getByTestId("detail-status")), "Skipped");
      assert.equal(await text(detail.getByTestId("detail-reason")), "Why it was skipped: Missing decals_1.dds");
      assert.deepEqual(await detail.getByTestId("file-reason").allInnerTexts(), ["open decals.png: permission denied"]);
      assert.deepEqual(await detail.getByTestId("car-file-button").allInnerTexts(), ["Update car file", "Remove car file"]);
      await screenshot(page, "detail-skipped");
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  for (const [status, message, reason] of [
    ["Failed", "Could not create folder C:/liveries/Delta_1", "Why it failed: Could not create folder C:/liveries/Delta_1"],
    ["Unchanged", "No changes", null],
  ]) {
    it(`gives the reason only where there is one to give (${status})`, async () => {
      const { browser, page } = await open("/liveries", { items: [livery(1, { status, message })] });
      try {
        await page.locator('[data-testid="livery-card"][data-id="1"]').click();
        const detail = page.getByTestId("livery-detail");
        await page.waitForFunction(() => window.__fake.count("GetSyncItem") === 1);
        await detail.getByText("No cars have been provided.").waitFor();
        assert.equal(await text(detail.getByTestId("detail-status")), status);
        assert.equal(await detail.getByTestId("detail-reason").count(), reason ? 1 : 0);
        if (reason) assert.equal(await text(detail.getByTestId("detail-reason")), reason);
      } finally {
        await browser.close();
      }
    });
  }
});

describe("a folder not made by Zandrel", () => {
  for (const [width, height] of [
    [1024, 768],
    [800, 600],
  ]) {
    it(`says why the livery was left alone and takes the folder over on the user's word (${width}x${height})`, async () => {
      const message = "The folder C:/liveries/Delta_1 was not made by Zandrel; its differing files stay until you take it over";
      const { browser, page, errors } = await open("/liveries", { items: [livery(1, { status: "Conflict", message })] }, { width, height });
      try {
        const card = page.locator('[data-testid="livery-card"][data-id="1"]');
        await card.waitFor();
        assert.match(await text(card), /Conflict/);
        await card.click();
        const detail = page.getByTestId("livery-detail");
        await page.waitForFunction(() => window.__fake.count("GetSyncItem") === 1);
        assert.equal(await text(detail.getByTestId("detail-status")), "Conflict");
        assert.match(await text(detail.getByTestId("detail-reason")), new RegExp(`^Why it was left alone: ${message}`));
        await screenshot(page, `detail-conflict-${width}x${height}`);

        // Leaving it alone asks nothing of the backend.
        await detail.getByTestId("leave-alone").click();
        await detail.waitFor({ state: "detached" });
        assert.equal(await fake(page, () => window.__fake.count("TakeOverFolder")), 0);

        await card.click();
        // From the keyboard: the focus stays on the button while it works, then goes to the
        // status line once the button has gone with the conflict.
        await detail.getByTestId("take-over").focus();
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => window.__fake.count("TakeOverFolder") === 1);
        const call = await fake(page, () => window.__fake.calls.find((c) => c.method === "TakeOverFolder"));
        assert.deepEqual(call.args, [1]);
        assert.equal(await text(detail.getByTestId("take-over")), "Taking over…");
        assert.equal(await detail.getByTestId("take-over").getAttribute("aria-disabled"), "true");
        await page.keyboard.press("Enter");
        await page.waitForTimeout(100);
        assert.equal(await fake(page, () => window.__fake.count("TakeOverFolder")), 1);
        await fake(page, () => {
          window.__fake.items[0] = { ...window.__fake.items[0], Status: "Updated", StatusMessage: "" };
          window.__fake.fire("liverySyncItem:put", { Id: 1 });
        });
        await detail.getByTestId("take-over").waitFor({ state: "detached" });
        await page.waitForFunction(() => document.activeElement?.dataset.testid === "detail-status");
        assert.equal(await text(detail.getByTestId("detail-status")), "Updated");
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    });
  }
});

describe("keyboard", () => {
  const many = () => Array.from({ length: 24 }, (_, i) => livery(500 - i, { folder: `Livery_${500 - i}`, carFiles: [carFile(`${500 - i}.json`, "new")] }));
  const active = (page) => page.evaluate(() => {
    const el = document.activeElement;
    return { testid: el?.dataset.testid ?? el?.closest("[data-testid]")?.dataset.testid, id: el?.dataset.id, inDialog: !!el?.closest('[role="dialog"]') };
  });
  const scrollTop = (page) => page.getByTestId("page-area").evaluate((el) => el.scrollTop);

  it("opens the detail from a card with Space without scrolling, holds the focus in it and gives it back on Escape", async () => {
    const { browser, page, errors } = await open("/liveries", { items: many() });
    try {
      const card = page.locator('[data-testid="livery-card"][data-id="497"]');
      await card.waitFor();
      await card.focus();
      const before = await scrollTop(page);
      await page.keyboard.press("Space");
      const dialog = page.getByRole("dialog", { name: "Livery 497" });
      await dialog.waitFor();
      assert.equal(await dialog.getAttribute("aria-modal"), "true");
      assert.equal(await scrollTop(page), before);
      assert.equal((await active(page)).inDialog, true);
      // The frame behind takes no focus: Tab and Shift+Tab go round inside the dialog.
      const inside = await dialog.evaluate((d) => d.querySelectorAll('a[href], button, [tabindex="0"]').length);
      for (let i = 0; i < inside * 2 + 1; i++) {
        await page.keyboard.press("Tab");
        assert.equal((await active(page)).inDialog, true, `after ${i + 1} Tab`);
      }
      for (let i = 0; i < inside + 1; i++) {
        await page.keyboard.press("Shift+Tab");
        assert.equal((await active(page)).inDialog, true, `after ${i + 1} Shift+Tab`);
      }
      assert.equal(await page.getByTestId("nav-rail").evaluate((n) => n.closest("[inert]") !== null), true);
      // Space on the livery's own link opens it and scrolls nothing, even in a short window.
      const size = page.viewportSize();
      await page.setViewportSize({ width: 800, height: 360 });
      const link = dialog.getByTestId("detail-link");
      await link.focus();
      const scrolled = () => link.evaluate((el) => {
        let total = window.scrollY;
        for (let n = el; n; n = n.parentElement) total += n.scrollTop;
        return total;
      });
      const at = await scrolled();
      await page.keyboard.press("Space");
      await page.waitForFunction(() => window.__fake.opened.length === 1);
      assert.equal(await scrolled(), at);
      await page.setViewportSize(size);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement?.dataset.id === "497");
      assert.equal(await scrollTop(page), before);
      // The Escape's release over the card opens nothing.
      await page.waitForTimeout(100);
      assert.equal(await page.getByRole("dialog").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  for (const [how, close] of [
    ["Enter on its close button", async (page) => {
      await page.getByRole("button", { name: "Close" }).focus();
      await page.keyboard.press("Enter");
    }],
    ["Space on its close button", async (page) => {
      await page.getByRole("button", { name: "Close" }).focus();
      await page.keyboard.press("Space");
    }],
    ["a click on the backdrop", (page) => page.mouse.click(5, 5)],
    ["a click on its close button", (page) => page.getByRole("button", { name: "Close" }).click()],
  ]) {
    it(`opens the detail with Enter and closes it with ${how}, for good`, async () => {
      const { browser, page } = await open("/liveries", { items: many() });
      try {
        const card = page.locator('[data-testid="livery-card"][data-id="499"]');
        await card.focus();
        await page.keyboard.press("Enter");
        await page.getByRole("dialog", { name: "Livery 499" }).waitFor();
        await close(page);
        await page.getByRole("dialog").waitFor({ state: "detached" });
        await page.waitForFunction(() => document.activeElement?.dataset.id === "499");
        await page.waitForTimeout(150);
        assert.equal(await page.getByRole("dialog").count(), 0);
      } finally {
        await browser.close();
      }
    });
  }

  it("shows a visible focus ring on every kind of control reached with Tab", async () => {
    const { browser, page } = await open("/liveries", { items: many().slice(0, 3) });
    try {
      await page.getByTestId("livery-card").first().waitFor();
      const ring = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          // A switch shows its focus on its track, not on the hidden input that takes it.
          const shown = el.closest('[data-scope="switch"]')?.querySelector('[data-part="control"]') ?? el;
          const s = getComputedStyle(shown);
          return { label: el.getAttribute("aria-label") ?? el.getAttribute("title") ?? el.textContent.trim().slice(0, 30), outline: `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`, shadow: s.boxShadow };
        });
      const seen = new Map();
      const kinds = {
        nav: '[data-testid="nav-rail"] a',
        accordion: '[data-scope="accordion"] button',
        search: '[data-testid="filter-name"]',
        chip: '[data-testid="status-chips"] button',
        card: '[data-testid="livery-card"]',
        sync: '[data-testid="sync-bar"] button',
        footer: '[data-testid="footer-links"] a',
        input: "#api-key",
        switch: '[data-testid="sync-on-start"] input',
        select: "#debug-mode",
        save: '[data-testid="save-settings"]',
      };
      const walk = async () => {
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press("Tab");
          for (const [kind, selector] of Object.entries(kinds)) {
            if (seen.has(kind)) continue;
            if (!(await page.evaluate((sel) => document.activeElement?.matches(sel), selector))) continue;
            seen.set(kind, await ring());
            if (["nav", "card", "chip"].includes(kind)) await screenshot(page, `focus-${kind}`);
          }
        }
      };
      await walk();
      await page.locator('[data-name="settings"]').click();
      await page.getByTestId("settings-form").waitFor();
      await page.getByTestId("api-key").focus();
      await page.keyboard.press("Shift+Tab");
      await walk();
      assert.deepEqual([...seen.keys()].sort(), Object.keys(kinds).sort());
      for (const [kind, look] of seen) {
        assert.equal(look.outline, "solid 2px rgb(255, 255, 255)", kind);
        assert.match(look.shadow, /rgb\(0, 0, 0\) 0px 0px 0px 2px/, kind);
      }
      await page.getByTestId("sync-on-start").locator("input").focus();
      await screenshot(page, "focus-switch");
    } finally {
      await browser.close();
    }
  });
});

describe("sync bar", () => {
  it("follows a run from the hint to completion and cancels while running", async () => {
    const { browser, page } = await open("/liveries");
    try {
      const bar = page.getByTestId("sync-bar");
      const range = bar.locator('[data-part="range"]');
      await bar.getByText('Click "Sync liveries" for starting.').waitFor();
      // Nothing runs: the bar stands still.
      await page.waitForTimeout(100);
      assert.notEqual(await range.getAttribute("data-state"), "indeterminate");
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await page.waitForFunction(() => window.__fake.count("StartSync") === 1);

      // Running with nothing counted yet: busy.
      await page.evaluate((p) => window.__fake.setProcess({ ...p, Id: "SyncLiveries", Message: "Loading collections", Running: true }), IDLE_PROCESS);
      await page.waitForFunction(() => document.querySelector('[data-testid="sync-bar"] [data-part="range"]').dataset.state === "indeterminate");

      await page.evaluate((p) => window.__fake.setProcess({ ...p, Id: "SyncLiveries", Message: "Evaluating", Running: true, Current: 5, Total: 12 }), IDLE_PROCESS);
      await bar.getByText("5 of 12").waitFor();
      // From the keyboard: the focus stays on the one button through every state.
      await bar.getByRole("button", { name: "Cancel sync" }).focus();
      await page.keyboard.press("Enter");
      // At once, before the backend said anything, and for as long as the run goes on.
      const button = bar.getByTestId("sync-button");
      assert.equal(await text(button), "Cancelling…");
      assert.equal(await button.getAttribute("aria-disabled"), "true");
      await page.waitForFunction(() => window.__fake.count("CancelSync") === 1);
      assert.equal(await fake(page, () => window.__fake.count("StartSync")), 1);
      await screenshot(page, "sync-cancelling");
      await page.evaluate((p) => window.__fake.setProcess({ ...p, Id: "SyncLiveries", Message: "Evaluating", Running: true, Current: 6, Total: 12 }), IDLE_PROCESS);
      await bar.getByText("6 of 12").waitFor();
      assert.equal(await text(button), "Cancelling…");
      await button.click({ force: true });
      assert.equal(await fake(page, () => window.__fake.count("CancelSync")), 1);

      await page.evaluate((p) => window.__fake.setProcess({ ...p, Message: "Evaluating", Canceled: true }), IDLE_PROCESS);
      await bar.getByText("Sync canceled!").waitFor();
      await bar.getByRole("button", { name: "Sync liveries" }).waitFor();
      // Nothing is left of what the run was doing.
      assert.equal(await bar.getByTestId("process-message").count(), 0);
      assert.equal(await bar.getByTestId("process-count").count(), 0);
      assert.equal(await button.getAttribute("aria-disabled"), "false");
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "sync-button");
      assert.notEqual(await range.getAttribute("data-state"), "indeterminate");

      // The next run can be cancelled again.
      await page.evaluate((p) => window.__fake.setProcess({ ...p, Message: "Evaluating", Running: true, Current: 1, Total: 3 }), IDLE_PROCESS);
      await bar.getByRole("button", { name: "Cancel sync" }).waitFor();
      await page.evaluate((p) => window.__fake.setProcess({ ...p, Message: "Sync complete.", Succeeded: true }), IDLE_PROCESS);
      await bar.getByText("Sync complete.").waitFor();
      assert.equal(await bar.getByText("Sync canceled!").count(), 0);
    } finally {
      await browser.close();
    }
  });

  it("offers no cancel for the check at start-up: its button syncs", async () => {
    const process = { ...IDLE_PROCESS, Id: "SyncLiveries", Message: "Checking liveries…", Running: true, CheckOnly: true, Current: 2, Total: 9 };
    const { browser, page } = await open("/liveries", { process });
    try {
      const bar = page.getByTestId("sync-bar");
      await bar.getByText("Checking liveries…").waitFor();
      assert.equal(await bar.getByRole("button", { name: "Cancel sync" }).count(), 0);
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await page.waitForFunction(() => window.__fake.count("StartSync") === 1);
      assert.equal(await fake(page, () => window.__fake.count("CancelSync")), 0);
      // The check became a sync: now it can be cancelled.
      await page.evaluate((p) => window.__fake.setProcess({ ...p, CheckOnly: false }), process);
      await bar.getByRole("button", { name: "Cancel sync" }).waitFor();
    } finally {
      await browser.close();
    }
  });

  it("stands still after a run that failed before it counted anything", async () => {
    const process = { ...IDLE_PROCESS, Message: "Loading collections", Error: "invalid status code 403" };
    const { browser, page } = await open("/liveries", { process });
    try {
      await page.getByTestId("process-error").waitFor();
      await page.waitForTimeout(100);
      assert.notEqual(await page.getByTestId("sync-bar").locator('[data-part="range"]').getAttribute("data-state"), "indeterminate");
    } finally {
      await browser.close();
    }
  });

  it("lets an error of the key or the connection go once a check of the account answers, without a Retry", async () => {
    const connection = 'Get "https://zandrel.app/api/v1/collections": Failed to connect to zandrel.app port 443 after 2 ms: Connection refused';
    for (const [error, mended] of [
      ["invalid status code 403", true],
      [connection, true],
      ["invalid status code 500", false],
    ]) {
      const process = { ...IDLE_PROCESS, Message: "Error while retrieving collection list.", Error: error };
      const { browser, page, errors } = await open("/liveries", { process });
      try {
        const bar = page.getByTestId("sync-bar");
        await bar.getByTestId("process-error").waitFor();
        // The check answers for the account, as after a good key was saved or the service came back.
        await page.evaluate(() => window.__fake.fire("currentUser:loaded", { id: 7, name: "driver", displayName: "Driver", success: true, autoFollowCollections: "" }));
        if (mended) {
          await bar.getByTestId("process-error").waitFor({ state: "detached" });
          assert.equal(await text(bar.getByTestId("process-message")), 'The service answers again: click "Sync liveries" to bring your liveries in step.');
          // A later run that fails the same way is a new failure: shown again.
          await page.evaluate((p) => window.__fake.setProcess({ ...p, Running: true, Error: "" }), process);
          await page.evaluate((p) => window.__fake.setProcess(p), process);
          await bar.getByTestId("process-error").waitFor();
        } else {
          await page.waitForTimeout(200);
          assert.equal(await bar.getByTestId("process-error").count(), 1, error);
        }
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
      }
    }
  });

  const CONNECTION = 'Get "https://zandrel.app/api/v1/collections": Failed to connect to zandrel.app port 443 after 2 ms: Connection refused';
  for (const [error, sentence] of [
    ["invalid status code 403", "Could not authenticate to the API. Please check your API key in settings and try again."],
    ["invalid status code 500", "Server request error. This may be due to following too many collections. Please check and reduce the number of followed collections (as a workaround) and try again."],
    [CONNECTION, "Could not reach the Zandrel service. Please check your internet connection and try again."],
    ["invalid status code 404", "The Zandrel service answered with an error (status 404). Please try again later."],
    ["error unmarshaling <html>maintenance</html> : invalid literal", "The sync stopped with an error."],
  ]) {
    it(`explains the error ${error}, with its text one click away and a retry`, async () => {
      const process = { ...IDLE_PROCESS, Message: "Loading collections", Error: error };
      const { browser, page } = await open("/liveries", { process }, { width: 800, height: 600 });
      try {
        const box = page.getByTestId("process-error");
        await box.waitFor();
        assert.equal(await text(box.getByTestId("process-error-text")), sentence);
        assert.equal(await box.getByTestId("process-error-details").count(), 0);
        // The error's own text is in sight under a sentence of ours; the two explained ones need none.
        const explained = error === "invalid status code 403" || error === "invalid status code 500";
        assert.equal(await box.getByTestId("process-error-raw").count(), explained ? 0 : 1);
        if (!explained) assert.equal(await text(box.getByTestId("process-error-raw")), error);
        const details = box.getByRole("button", { name: "Details" });
        await details.click();
        assert.equal(await details.getAttribute("aria-expanded"), "true");
        assert.equal(await box.getByTestId("process-error-details").innerText(), error);
        if (error === CONNECTION) await screenshot(page, "sync-error-details-800x600");
        await details.click();
        assert.equal(await box.getByTestId("process-error-details").count(), 0);

        await box.getByRole("button", { name: "Retry" }).click();
        await page.waitForFunction(() => window.__fake.count("StartSync") === 1);
        assert.equal(await fake(page, () => window.__fake.count("CancelSync")), 0);
        if (error.endsWith("403")) {
          await screenshot(page, "sync-403-800x600");
          await box.getByRole("link", { name: "API key in settings" }).click();
          await page.waitForURL(/#\/settings$/);
        }
      } finally {
        await browser.close();
      }
    });
  }
});

describe("garage", () => {
  const garageLivery = livery(61, { folder: "Night_61", status: "UpdatePending", message: "Changes detected", carFiles: [carFile("61.json", "update_pending")] });
  const garage = () => [
    garageItem("61.json", { team: "Night Team", number: 61, skin: "Night_61", livery: garageLivery, file: carFile("61.json", "update_pending") }),
    garageItem("8.json", { team: "Grey Car", number: 8, file: carFile("8.json", "removal_pending") }),
    garageItem("9.json", { team: "Unknown Car", number: 9 }),
  ];

  it("shows placeholders until the garage answers, then its cards", async () => {
    const { browser, page } = await open("/garage", { items: [garageLivery], garage: garage(), hold: ["sync.GetGarage"] });
    try {
      await page.getByTestId("garage-placeholder").first().waitFor();
      assert.equal(await page.getByText("No cars in the garage yet.").count(), 0);
      await fake(page, () => window.__fake.release("sync.GetGarage"));
      await page.locator('[data-testid="garage-card"][data-name="61.json"]').waitFor();
      assert.equal(await page.getByTestId("garage-placeholder").count(), 0);
    } finally {
      await browser.close();
    }
  });

  it("shows the livery's and the car file's statuses in words", async () => {
    const { browser, page, errors } = await open("/garage", { items: [garageLivery], garage: garage() });
    try {
      const card = (name) => page.locator(`[data-testid="garage-card"][data-name="${name}"]`);
      await card("61.json").waitFor();
      assert.equal(await text(card("61.json").getByTestId("status-label")), "Update pending");
      assert.equal(await card("61.json").locator("[title^='Status:']").getAttribute("title"), "Status: Update pending - Changes detected");
      assert.deepEqual(
        await page.getByTestId("car-file-button").allInnerTexts(),
        ["Update car file", "Remove car file", "Unknown"],
      );
      assert.equal(await page.getByText("update_pending").count(), 0);
      // What a user asks about: a car file no livery lists, and whose number the game shows.
      assert.match(await card("9.json").getByTestId("car-file-button").getAttribute("title"), /^Zandrel knows nothing of this car file: no livery you follow lists it/);
      assert.match(await card("61.json").getByTestId("race-number").getAttribute("title"), /^Race number 61, from the car file: ACC shows this number/);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  it("asks before it removes a car file: Escape and Keep keep it, Remove removes it", async () => {
    const { browser, page, errors } = await open("/garage", { items: [garageLivery], garage: garage() }, { width: 800, height: 600 });
    try {
      const card = (name) => page.locator(`[data-testid="garage-card"][data-name="${name}"]`);
      const confirm = page.getByTestId("remove-confirm");
      await card("8.json").waitFor();

      await card("8.json").getByTestId("remove-button").click();
      await confirm.waitFor();
      assert.match(await text(confirm), /^Remove 8\.json\? This moves the car file 8\.json from the game's cars folder to the trash/);
      // The safe answer has the focus.
      assert.equal(await page.evaluate(() => document.activeElement?.textContent.trim()), "Keep");
      await assertCloseInside(page, confirm);
      await screenshot(page, "garage-remove-confirm-800x600");
      await page.keyboard.press("Escape");
      await confirm.waitFor({ state: "detached" });

      await card("8.json").getByTestId("remove-button").click();
      await confirm.getByRole("button", { name: "Keep" }).click();
      await confirm.waitFor({ state: "detached" });
      await page.waitForTimeout(100);
      assert.equal(await fake(page, () => window.__fake.count("RemoveCarFile")), 0);
      assert.equal(await card("8.json").count(), 1);

      // By keyboard: from Keep to Remove.
      await card("8.json").getByTestId("remove-button").focus();
      await page.keyboard.press("Enter");
      await confirm.waitFor();
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.textContent.trim()), "Remove");
      await page.keyboard.press("Enter");
      await confirm.waitFor({ state: "detached" });
      await card("8.json").waitFor({ state: "detached" });
      assert.deepEqual(await fake(page, () => window.__fake.calls.filter((c) => c.method === "RemoveCarFile").map((c) => c.args)), [["8.json"]]);
      assert.equal(await page.getByTestId("garage-card").count(), 2);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  it("says the car file is deleted for good when the trash is switched off", async () => {
    const { browser, page } = await open("/garage", { items: [garageLivery], garage: garage(), settings: { ApiKey: "k", UseTrash: false } });
    try {
      await page.locator('[data-testid="garage-card"][data-name="8.json"]').getByTestId("remove-button").click();
      assert.match(await text(page.getByTestId("remove-confirm-text")), /^This deletes the car file 8\.json from the game's cars folder for good;/);
    } finally {
      await browser.close();
    }
  });
});

describe("layout", () => {
  for (const [width, height] of [
    [800, 600],
    [1920, 1080],
  ]) {
    it(`has no horizontal overflow at ${width}x${height}`, async () => {
      const many = Array.from({ length: 30 }, (_, i) => livery(100 + i, { folder: `A_very_long_folder_name_for_a_livery_of_the_endurance_cup_${i}` }));
      const { browser, page } = await open("/liveries", { items: many }, { width, height });
      try {
        await page.getByTestId("livery-card").first().waitFor();
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth || document.body.scrollHeight > window.innerHeight);
        assert.equal(overflow, false);
        await screenshot(page, `liveries-${width}x${height}`);
      } finally {
        await browser.close();
      }
    });
  }
});

describe("contrast and text size", () => {
  const OUTDATED = { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.2.0", commit: "12345678" }, is_newer: true };
  const FILE_STATUSES = ["new", "unchanged", "update_pending", "empty", "failed", "created", "updated", "removed", "creating", "updating", "removing", ""];
  const LIVERY_STATUSES = ["Unknown", "Unchanged", "New", "UpdatePending", "Skipped", "Failed", "Created", "Updated"];
  const everyStatus = LIVERY_STATUSES.map((status, i) =>
    livery(90 - i, {
      status,
      folder: `Livery_${status}`,
      preview: i % 2 ? PREVIEW : "",
      liveryFiles: [carFile("decals_1.dds", "new", { url: "https://files.test/d" }), carFile("sponsors_1.dds", "new")],
      carFiles: FILE_STATUSES.map((f, j) => carFile(`${i}-${j}.json`, f)),
    }),
  );
  const openDetail = (id) => async (page) => {
    await page.locator(`[data-testid="livery-card"][data-id="${id}"]`).click();
    await page.getByTestId("livery-detail").waitFor();
  };
  const byKind = [
    livery(71, { artist: { type: "myself" }, description: "Night decals." }),
    livery(72, { artist: { type: "commissioned", uri: "https://studio.test", title: "Studio Lia" } }),
    livery(73, { artist: { type: "foreign", uri: "https://elsewhere.test", title: "Elsewhere" } }),
  ];

  for (const [name, route, overrides, act] of [
    ["the Info page with every notice and the outdated client", "/", { menuSettings: {}, version: OUTDATED, user: { id: 0, success: true }, settings: { ApiKey: "" } }],
    ["the Info page while it waits", "/", { hold: ["checks.GetCurrentUser", "settings.LoadSettings", "checks.CheckVersion"] }],
    ["a failed update", "/", { version: OUTDATED, update: "no binary" }, async (page) => {
      await page.getByTestId("update-button").click();
      await page.getByText("Updating failed. Download manually!").waitFor();
    }],
    ["a finished update", "/", { version: OUTDATED }, async (page) => {
      await page.getByTestId("update-button").click();
      await page.getByText("Success! Click to restart!").waitFor();
    }],
    ["cards of every status and a refused sync", "/liveries", { items: everyStatus, menuSettings: { texCap: 2 }, process: { ...IDLE_PROCESS, Message: "Loading collections", Error: "invalid status code 403", Total: 12, Current: 5 } }],
    ["a canceled sync and a server error", "/liveries", { items: everyStatus.slice(0, 2), process: { ...IDLE_PROCESS, Canceled: true, Error: "invalid status code 500" } }],
    ["the detail of every file status", "/liveries", { items: everyStatus }, openDetail(89)],
    ...byKind.map((item) => [`the detail of artist ${item.Livery.artist.type}`, "/liveries", { items: byKind }, openDetail(item.Id)]),
    ["the garage", "/garage", {
      items: everyStatus,
      garage: FILE_STATUSES.map((status, i) => garageItem(`${i}.json`, { number: i, skin: i % 2 ? `Skin_${i}` : "", livery: everyStatus[i % everyStatus.length], file: carFile(`${i}.json`, status) })),
    }],
    ["the empty garage", "/garage", {}],
    ["the Collections page", "/collections", { user: { id: 4, success: true, autoFollowCollections: "auto-follow-community" } }],
    ["the Settings page with a refused save", "/settings", { settings: { ApiKey: "k", PreRelease: true, LogLevel: "info", log: "" }, saveResult: { success: false, message: "permission denied" } }, async (page) => {
      await page.getByTestId("save-settings").click();
      await page.getByTestId("settings-error").waitFor();
    }],
    ["the Settings page after a save", "/settings", { settings: { ApiKey: "k", DDSOnly: true, LogLevel: "bogus" } }, async (page) => {
      await page.getByTestId("save-settings").click();
      await page.locator('[data-testid="settings-form"][data-state="saved"]').waitFor();
    }],
  ]) {
    it(`keeps text, icons and switches readable: ${name}`, async () => {
      const { browser, page } = await open(route, overrides, { width: 1280, height: 900 });
      try {
        await page.getByTestId("sync-bar").waitFor();
        await page.waitForTimeout(300);
        await act?.(page);
        // Colours are read once a changed control has finished its colour transition.
        await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== "running"));
        assert.deepEqual(await contrastShortfalls(page), []);
      } finally {
        await browser.close();
      }
    });
  }

  it("finds a shortfall where there is one", async () => {
    const { browser, page } = await open("/", {});
    try {
      await page.getByText("Welcome to the").waitFor();
      await page.evaluate(() => {
        const p = document.createElement("p");
        p.textContent = "pale and tiny";
        p.style.cssText = "color: rgb(60, 70, 90); font-size: 10px";
        document.querySelector('[data-testid="page-area"]').append(p);
      });
      const found = await contrastShortfalls(page);
      assert.deepEqual(
        found.map((f) => [f.kind, f.text]),
        [
          ["size", "pale and tiny"],
          ["text", "pale and tiny"],
        ],
      );
    } finally {
      await browser.close();
    }
  });
});

describe("a page without a valid session", () => {
  for (const [width, height] of [
    [800, 600],
    [1920, 1080],
  ]) {
    it(`says so and how to get in, instead of the screens, at ${width}x${height}`, async () => {
      const backend = await startFakeHttpBridge({ refuse: true });
      const browser = await openBrowser({ width, height });
      try {
        const page = await browser.context.newPage();
        const errors = [];
        page.on("pageerror", (e) => errors.push(e.message));
        await page.goto(backend.url() + "#/liveries");
        const message = page.getByTestId("no-session");
        await message.getByRole("heading", { name: "This page is not connected to a running Zandrel" }).waitFor();
        await message.getByText("It was opened without its access token, or with the token of an earlier run.", { exact: false }).waitFor();
        await message.getByText("Open the address that zandrel serve printed in its terminal.", { exact: false }).waitFor();
        assert.equal(await page.getByTestId("nav-rail").count(), 0);
        assert.equal(await page.getByTestId("sync-bar").count(), 0);
        assert.deepEqual(await contrastShortfalls(page), []);
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
        await screenshot(page, `no-session-${width}x${height}`);
        // Once refused, the page stops asking.
        await page.waitForTimeout(1500);
        const asked = backend.state.seen.length;
        await page.waitForTimeout(1500);
        assert.equal(backend.state.seen.length, asked);
        assert.deepEqual(errors, []);
      } finally {
        await browser.close();
        await backend.close();
      }
    });
  }
});
