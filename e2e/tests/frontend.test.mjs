// The built front end in Chromium, with a fake backend behind the window bridge.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { openBrowser, screenshot } from "../lib/browser.mjs";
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
  livery(2, { status: "Skipped", folder: "Gamma_2", preview: PREVIEW }),
  livery(1, { status: "Failed", folder: "Delta_1", preview: PREVIEW }),
];

const pages = fakeBackendPages({ items: library });
const open = pages.open;

const fake = (page, expr) => page.evaluate(expr);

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

  it("shows the texCap warning and one new-version notice whose action leads to the Info page's update button", async () => {
    const { browser, page } = await open("/liveries", {
      menuSettings: { texCap: 2 },
      version: { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.2.0", commit: "12345678" }, is_newer: true },
    });
    try {
      await page.getByText("ACC's texCap is not set to 1. It is 2instead!.").waitFor();
      await page
        .getByText("As currently only _1.dds files are supported for download, you need to change that in the menuSettings.json to 1.")
        .waitFor();
      await page.getByText("A new version is available!").waitFor();
      assert.deepEqual(await page.getByTestId("notice").evaluateAll((els) => els.map((e) => e.dataset.kind)), ["warning", "info"]);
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
      assert.equal(await page.getByText("ACC's texCap is not set to 1. It is 2instead!.").count(), 1);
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
      const before = await fake(page, () => window.__fake.count("GetSyncItemsFiltered"));
      await page.getByTestId("filter-name").pressSequentially("alp", { delay: 30 });
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="livery-card"]').length === 2);
      assert.equal(await fake(page, () => window.__fake.count("GetSyncItemsFiltered")), before + 3);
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
    } finally {
      await browser.close();
    }
  });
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
      await bar.getByText('Click "Sync liveries" for starting.').waitFor();
      assert.equal(await bar.locator('[data-part="range"]').getAttribute("data-state"), "indeterminate");
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await page.waitForFunction(() => window.__fake.count("StartSync") === 1);

      await page.evaluate((p) => window.__fake.setProcess({ ...p, Id: "SyncLiveries", Message: "Evaluating", Running: true, Current: 5, Total: 12 }), IDLE_PROCESS);
      await bar.getByText("5 of 12").waitFor();
      await bar.getByRole("button", { name: "Cancel sync" }).click();
      await page.waitForFunction(() => window.__fake.count("CancelSync") === 1);
      assert.equal(await fake(page, () => window.__fake.count("StartSync")), 1);
      await screenshot(page, "sync-running");

      await page.evaluate((p) => window.__fake.setProcess({ ...p, Message: "Evaluating", Canceled: true }), IDLE_PROCESS);
      await bar.getByText("Sync canceled!").waitFor();
      await page.evaluate((p) => window.__fake.setProcess({ ...p, Message: "Sync complete.", Succeeded: true }), IDLE_PROCESS);
      await bar.getByText("Sync complete.").waitFor();
      assert.equal(await bar.getByText("Sync canceled!").count(), 0);
    } finally {
      await browser.close();
    }
  });

  for (const [error, text] of [
    ["invalid status code 403", "Could not authenticate to the API. Please check your API Key in settings and try again."],
    ["invalid status code 500", "Server request error. This may be due to too many collections following. Please check and reduce the number of followed collections (as a work around) and try again."],
    ["dial tcp: connection refused", "dial tcp: connection refused"],
  ]) {
    it(`explains the error ${error}`, async () => {
      const process = { ...IDLE_PROCESS, Message: "Loading collections", Error: error };
      const { browser, page } = await open("/liveries", { process }, { width: 800, height: 600 });
      try {
        const box = page.getByTestId("process-error");
        await box.waitFor();
        assert.equal((await box.innerText()).replace(/\s+/g, " ").trim(), text);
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
