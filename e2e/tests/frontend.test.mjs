// The built front end in Chromium, with a fake backend behind the window bridge.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { screenshot } from "../lib/browser.mjs";
import { fakeBackendPages } from "../lib/fake-pages.mjs";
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

  it("shows the texCap warning and one new-version notice whose action leads to the Info page", async () => {
    const { browser, page } = await open("/liveries", {
      menuSettings: { texCap: 2 },
      version: { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.2.0", commit: "12345678" }, is_newer: true },
    });
    try {
      await page.getByText("ACC's texCap is not set to 1. It is 2instead!.").waitFor();
      await page.getByText("A new version is available!").waitFor();
      // A second check that still reports newer opens no second notice.
      await page.evaluate(() => window.__fake.fire("versionCheck:processed", { is_newer: true, remote: { version: "0.2.0" } }));
      await page.waitForTimeout(200);
      assert.equal(await page.getByText("A new version is available!").count(), 1);
      await screenshot(page, "notices");
      await page.getByRole("button", { name: "Update to 0.2.0" }).click();
      await page.waitForURL(/#\/$/);
      // A check that is no longer newer closes the notice.
      await page.evaluate(() => window.__fake.fire("versionCheck:processed", { remote: { version: "0.1.0" } }));
      await page.getByText("A new version is available!").waitFor({ state: "detached" });
    } finally {
      await browser.close();
    }
  });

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
      const before = await fake(page, () => window.__fake.count("GetSyncItemCards"));
      await page.getByTestId("filter-name").pressSequentially("alp", { delay: 30 });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="livery-card"]').length === 2);
      assert.equal(await fake(page, () => window.__fake.count("GetSyncItemCards")), before + 3);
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

  it("adds cards while scrolling until every item has one", async () => {
    const many = Array.from({ length: 150 }, (_, i) => livery(1000 - i));
    const { browser, page } = await open("/liveries", { items: many });
    try {
      await page.getByTestId("livery-card").first().waitFor();
      const cards = page.getByTestId("livery-card");
      for (let i = 0; i < 40 && (await cards.count()) < 150; i++) {
        await cards.last().scrollIntoViewIfNeeded();
        await page.waitForTimeout(50);
      }
      assert.equal(await cards.count(), 150);
      assert.equal(await cards.last().getAttribute("data-id"), "851");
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
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.method === "GetSyncItemCards" && c.args[0].name === "zz"));
      await page.waitForTimeout(100);
      await page.getByText("No liveries synced yet.").waitFor();
      assert.equal(await page.getByTestId("no-match").count(), 0);
    } finally {
      await browser.close();
    }
  });

  it("shows placeholders until the list answers, then the cards", async () => {
    const { browser, page, errors } = await open("/liveries", { hold: ["sync.GetSyncItemCards"] });
    try {
      await page.getByTestId("livery-placeholder").first().waitFor();
      assert.equal(await page.getByText("No liveries synced yet.").count(), 0);
      assert.equal(await page.getByTestId("livery-placeholders").getAttribute("aria-busy"), "true");
      await screenshot(page, "liveries-loading");
      await fake(page, () => window.__fake.release("sync.GetSyncItemCards"));
      await cardCount(page, 5);
      assert.equal(await page.getByTestId("livery-placeholder").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });

  it("shows the cards of a slow backend while a sync keeps announcing items, one request at a time", async () => {
    const { browser, page } = await open("/liveries", { slow: { "sync.GetSyncItemCards": 1200 } });
    try {
      // An item event every 100 ms, as while a sync of many liveries runs.
      await fake(page, () => {
        window.__events = setInterval(() => window.__fake.fire("GetItemsFiltered:update", {}), 100);
      });
      await page.getByTestId("livery-card").first().waitFor({ timeout: 10000 });
      await page.waitForFunction(() => window.__fake.count("GetSyncItemCards") >= 3, null, { timeout: 15000 });
      await fake(page, () => clearInterval(window.__events));
      assert.equal(await fake(page, () => window.__fake.mostInFlight.GetSyncItemCards), 1);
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
      assert.deepEqual(await detail.getByTestId("car-file-button").allInnerTexts(), ["Update pending", "Removal pending"]);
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
      await bar.getByRole("button", { name: "Cancel sync" }).click();
      // At once, before the backend said anything, and for as long as the run goes on.
      const button = bar.getByTestId("sync-button");
      assert.equal(await text(button), "Cancelling…");
      assert.equal(await button.isDisabled(), true);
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
      assert.equal(await button.isDisabled(), false);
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

  const CONNECTION = 'Get "https://zandrel.app/api/v1/collections": Failed to connect to zandrel.app port 443 after 2 ms: Connection refused';
  for (const [error, sentence] of [
    ["invalid status code 403", "Could not authenticate to the API. Please check your API Key in settings and try again."],
    ["invalid status code 500", "Server request error. This may be due to too many collections following. Please check and reduce the number of followed collections (as a work around) and try again."],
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
          await box.getByRole("link", { name: "API Key in settings" }).click();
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
        ["Update pending", "Removal pending", "Unknown"],
      );
      assert.equal(await page.getByText("update_pending").count(), 0);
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
      assert.match(await text(confirm), /^Remove 8\.json\? This deletes the car file 8\.json from the game's cars folder/);
      // The safe answer has the focus.
      assert.equal(await page.evaluate(() => document.activeElement?.textContent.trim()), "Keep");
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
