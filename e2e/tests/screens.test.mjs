// Info, collections, livery detail, garage and settings screens of the built
// front end in Chromium, with a fake backend behind the window bridge.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { screenshot } from "../lib/browser.mjs";
import { fakeBackendPages } from "../lib/fake-pages.mjs";
import { carFile, garageItem, livery } from "../lib/fake-bridge.mjs";

const image = (fill, w = 320, h = 180) =>
  "data:image/svg+xml," +
  encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="${fill}"/><circle cx="${w / 2}" cy="${h / 2}" r="${h / 3}" fill="white" opacity=".5"/></svg>`);

const OUTDATED = { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.2.0", commit: "12345678" }, is_newer: true };
const SIZES = [
  [800, 600],
  [1920, 1080],
];

const pages = fakeBackendPages();
const open = pages.open;

const fake = (page, fn, arg) => page.evaluate(fn, arg);
const text = async (locator) => (await locator.innerText()).replace(/\s+/g, " ").trim();
const waitCalls = (page, method, n) => page.waitForFunction(([m, k]) => window.__fake.count(m) === k, [method, n]);

describe("info page", () => {
  it("shows the three waiting lines before any answer, then welcome back, the key and an up-to-date version", async () => {
    const { page, errors, close } = await open("/", {
      hold: ["settings.LoadSettings", "checks.GetCurrentUser", "checks.CheckVersion"],
      version: { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.1.0", commit: "abcdef12" }, is_newer: false },
    });
    try {
      await page.getByText("Welcome to the").waitFor();
      assert.equal(await text(page.getByTestId("connection-line")), "... check connection ...");
      assert.equal(await text(page.getByTestId("api-key-line")), "... loading settings");
      assert.equal(await text(page.getByTestId("version-line")), "... version check ...");
      await screenshot(page, "info-waiting");
      for (const m of ["settings.LoadSettings", "checks.GetCurrentUser", "checks.CheckVersion"]) await fake(page, (n) => window.__fake.release(n), m);
      await page.getByText("Welcome back Driver!").waitFor();
      assert.equal(await page.getByTestId("connection-line").locator("strong").innerText(), "Driver");
      await page.getByText("API key provided").waitFor();
      await page.getByText("Current version 0.1.0 is up to date.").waitFor();
      assert.equal(await page.getByTestId("update-button").count(), 0);
      assert.equal(await text(page.locator("h1")), "Welcome to the Zandrel Desktop Client");

      await page.getByRole("link", { name: "zandrel.app" }).click();
      await page.waitForFunction(() => window.__fake.opened.length === 1);
      assert.equal((await fake(page, () => window.__fake.opened))[0], "https://zandrel.app");
      await page.getByRole("link", { name: "Go to liveries" }).click();
      await page.waitForURL(/#\/liveries$/);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  for (const [width, height] of SIZES) {
    it(`explains a missing login and key and offers the update at ${width}x${height}`, async () => {
      const { page, close } = await open(
        "/",
        { user: { id: 0, name: "", displayName: "", success: true, autoFollowCollections: "" }, settings: { ApiKey: "", LogLevel: "off", log: "" }, version: OUTDATED },
        { width, height },
      );
      try {
        await page.getByText("You are not logged in.").waitFor();
        assert.equal(await text(page.getByTestId("connection-line")), "You are not logged in. Please check your API key.");
        assert.equal(await text(page.getByTestId("api-key-line")), "No API key provided. Please configure in settings.");
        await page.getByText("Current version 0.1.0 (abcdef12) is outdated.").waitFor();
        assert.equal(await page.getByTestId("update-button").innerText(), "Update to 0.2.0 now!");
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
        assert.equal(overflow, false);
        await screenshot(page, `info-outdated-${width}x${height}`);
        await page.getByRole("link", { name: "Please configure in settings." }).click();
        await page.waitForURL(/#\/settings$/);
      } finally {
        await close();
      }
    });
  }

  it("tells an unreachable service from a refused key, and never calls a failed version check up to date", async () => {
    const unreachable = { id: 0, name: "", displayName: "", success: false, autoFollowCollections: "", error: 'Get "https://zandrel.app/api/userme": Could not resolve host' };
    const failedCheck = { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "", commit: "" }, error: "invalid status code 503" };
    const { page, close } = await open("/", { user: unreachable, version: failedCheck });
    try {
      await page.getByText("Could not connect to the Zandrel service.").waitFor();
      assert.equal(await page.getByTestId("connection-line").locator("em").innerText(), "Zandrel");
      // The cause and the next step in words; the raw error one click away.
      assert.equal(await text(page.getByTestId("connection-advice")), "The service could not be reached. Please check your internet connection, then try again.");
      assert.equal(await page.getByTestId("connection-reason").count(), 0);
      await page.getByTestId("connection-reason-details").click();
      assert.equal(await text(page.getByTestId("connection-reason")), unreachable.error);
      const asked = await fake(page, () => window.__fake.count("GetCurrentUser"));
      await page.getByTestId("connection-retry").click();
      await waitCalls(page, "GetCurrentUser", asked + 1);
      await page.getByText("API key provided").waitFor();
      const version = page.getByTestId("version-line");
      await version.getByText("Could not check for updates (running version 0.1.0).").waitFor();
      assert.equal(await text(page.getByTestId("version-advice")), "The release host answered with an error. Please check again later.");
      await page.getByTestId("version-reason-details").click();
      assert.equal(await text(page.getByTestId("version-reason")), "invalid status code 503");
      assert.equal(await version.getByText("up to date").count(), 0);
      await screenshot(page, "info-unreachable");
      const checks = await fake(page, () => window.__fake.count("CheckVersion"));
      await page.getByTestId("check-again").click();
      await waitCalls(page, "CheckVersion", checks + 1);
    } finally {
      await close();
    }

    const refused = { id: 0, name: "", displayName: "", success: false, autoFollowCollections: "", error: "invalid status code 403", key_refused: true };
    const second = await open("/", { user: refused });
    try {
      const line = second.page.getByTestId("connection-line");
      await line.getByText("You are not logged in.").waitFor();
      assert.equal(await line.getByText("Could not connect").count(), 0);
      await line.getByText("The service refused the API key.").waitFor();
      const key = second.page.getByTestId("api-key-line");
      await key.getByText("API key refused by the service.").waitFor();
      assert.equal(await key.getAttribute("data-line"), "refused");
      await key.getByRole("link", { name: "Please check it in settings." }).click();
      await second.page.waitForURL(/#\/settings$/);
    } finally {
      await second.close();
    }
  });

  it("a failed update offers the download page and keeps offering it", async () => {
    const { page, close } = await open("/", { version: OUTDATED, update: "no suitable binary found with name 'zandrel'" });
    try {
      const button = page.getByTestId("update-button");
      await button.click();
      await page.getByText("Updating failed. Download manually!").waitFor();
      assert.equal(await button.getAttribute("data-state"), "error");
      assert.equal(await text(page.getByTestId("update-reason")), "no suitable binary found with name 'zandrel'");
      await screenshot(page, "info-update-failed");
      await button.click();
      await button.click();
      assert.deepEqual(await fake(page, () => window.__fake.opened), ["https://zandrel.app/client", "https://zandrel.app/client"]);
      assert.equal(await fake(page, () => window.__fake.count("Update")), 1);
      assert.equal(await button.getAttribute("data-state"), "error");
    } finally {
      await close();
    }
  });

  for (const restart of ["ok", "restart failed"]) {
    it(`a successful update restarts on the next click (restart ${restart})`, async () => {
      const { page, close } = await open("/", { version: OUTDATED, hold: ["update.Update"], restart });
      try {
        const button = page.getByTestId("update-button");
        await button.click();
        await page.getByText("Updating...").waitFor();
        assert.equal(await button.isDisabled(), true);
        assert.equal(await button.getAttribute("aria-busy"), "true");
        await screenshot(page, "info-updating");
        await fake(page, () => window.__fake.release("update.Update"));
        await page.getByText("Success! Click to restart!").waitFor();
        await screenshot(page, "info-update-done");
        await button.click();
        await waitCalls(page, "Restart", 1);
        if (restart === "ok") {
          await page.getByText("Restarting...").waitFor();
          assert.equal(await button.isDisabled(), true);
          await screenshot(page, "info-restarting");
        } else {
          await page.getByText("Restart failed. Restart manually!").waitFor();
          assert.equal(await button.isDisabled(), true);
          await screenshot(page, "info-restart-failed");
        }
      } finally {
        await close();
      }
    });
  }

  it("shows the update button at init again after leaving the page during an update", async () => {
    const { page, close } = await open("/", { version: OUTDATED, hold: ["update.Update"] });
    try {
      await page.getByTestId("update-button").click();
      await page.getByText("Updating...").waitFor();
      await page.locator('[data-name="garage"]').click();
      await page.getByText("No cars in the garage yet.").waitFor();
      await page.locator('[data-name="info"]').click();
      await page.getByText("Update to 0.2.0 now!").waitFor();
    } finally {
      await close();
    }
  });
});

describe("collections page", () => {
  for (const [value, state] of [
    ["auto-follow-community", "ON"],
    ["auto-follow-none", "OFF"],
    ["", "OFF"],
  ]) {
    it(`shows auto-follow ${state} for ${JSON.stringify(value)}`, async () => {
      const { page, close } = await open("/collections", {
        user: { id: 42, name: "driver", displayName: "Driver", success: true, autoFollowCollections: value },
        hold: ["checks.GetCurrentUser"],
      });
      try {
        await page.getByText("Manage collections").waitFor();
        assert.equal(await page.getByTestId("auto-follow-box").count(), 0);
        await fake(page, () => window.__fake.release("checks.GetCurrentUser"));
        const box = page.getByTestId("auto-follow-box");
        await box.waitFor();
        assert.equal(await box.getByTestId("auto-follow-title").innerText(), `Auto-Follow: ${state}`);
        const wording = state === "ON" ? "automatically follow new community collections" : "not follow any new community collections automatically";
        assert.equal(
          await text(box.locator("p")),
          `Your account is currently set to ${wording}. You can change that behaviour in your account settings on the website.`,
        );
        if (value === "") {
          await screenshot(page, "collections-off");
          return;
        }
        await screenshot(page, `collections-${state.toLowerCase()}`);
        await page.getByText("Go to your collections").click();
        await box.getByText("Edit account settings").click();
        await box.getByText("in your account settings").click();
        await page.waitForFunction(() => window.__fake.opened.length === 3);
        assert.deepEqual(await fake(page, () => window.__fake.opened), [
          "https://zandrel.app/user/collections",
          "https://zandrel.app/user/42/edit#edit-group-settings",
          "https://zandrel.app/user/42/edit#edit-group-settings",
        ]);
      } finally {
        await close();
      }
    });
  }

  for (const [width, height] of SIZES) {
    it(`looks finished at ${width}x${height}`, async () => {
      const { page, close } = await open("/collections", { user: { id: 42, name: "d", displayName: "D", success: true, autoFollowCollections: "auto-follow-community" } }, { width, height });
      try {
        await page.getByTestId("auto-follow-box").waitFor();
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
        await screenshot(page, `collections-${width}x${height}`);
      } finally {
        await close();
      }
    });
  }
});

const AUTHOR_URL = "https://service.test/user/1";
const detailItems = [
  livery(31, {
    folder: "Original_31",
    wide: image("purple", 640, 360),
    description: "Endurance cup livery\nwith night decals.",
    artist: { type: "myself" },
    liveryFiles: [carFile("decals_1.dds", "unchanged", { url: "https://files.test/decals_1.dds" }), carFile("sponsors_1.dds", "new")],
    carFiles: [carFile("31-a.json", "update_pending", { title: "Car #31 day" }), carFile("31-b.json", "", { title: "Car #31 night" })],
  }),
  livery(32, { folder: "Commissioned_32", artist: { type: "commissioned", uri: "https://studio.test", title: "Studio Lia" } }),
  livery(33, { folder: "Foreign_33", artist: { type: "foreign" } }),
  livery(34, { folder: "Commissioned_no_uri_34", artist: { type: "commissioned" } }),
];

async function openDetail(page, id) {
  await page.locator(`[data-testid="livery-card"][data-id="${id}"]`).click();
  const detail = page.getByTestId("livery-detail");
  await detail.waitFor();
  return detail;
}

describe("livery detail", () => {
  for (const [id, kind, label, button, target] of [
    [31, "myself", "Original creation", "Show profile", AUTHOR_URL],
    [32, "commissioned", "Commissioned", "Studio Lia", "https://studio.test"],
    [33, "other", "Other source", undefined, undefined],
    [34, "commissioned", "Commissioned", undefined, undefined],
  ]) {
    it(`presents the artist of livery ${id} (${kind})`, async () => {
      const { page, errors, close } = await open("/liveries", { items: detailItems });
      try {
        const detail = await openDetail(page, id);
        const card = detail.getByTestId("artist-card");
        assert.equal(await card.getAttribute("data-kind"), kind);
        assert.equal(await card.locator("span.font-bold").innerText(), label);
        const links = card.getByRole("link");
        assert.equal(await links.count(), button ? 1 : 0);
        if (button) {
          assert.equal(await links.innerText(), button);
          await links.click();
          await page.waitForFunction(() => window.__fake.opened.length === 1);
          assert.deepEqual(await fake(page, () => window.__fake.opened), [target]);
        }
        assert.equal(await text(detail.getByTestId("detail-author")), `${kind === "myself" ? "created" : "uploaded"} by painter`);
        await screenshot(page, `detail-${kind}-${id}`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  for (const [width, height] of SIZES) {
    it(`shows everything about a livery at ${width}x${height}`, async () => {
      const { page, close } = await open("/liveries", { items: detailItems }, { width, height });
      try {
        const detail = await openDetail(page, 31);
        assert.equal(await detail.getByAltText("Livery wide preview").count(), 1);
        assert.equal(await text(detail.getByTestId("detail-title")), "Livery 31");
        assert.equal(await text(detail.getByTestId("detail-car")), "BMW M4 GT3");
        assert.equal(await text(detail.getByTestId("detail-folder")), "Original_31");
        assert.equal(await detail.locator("blockquote").innerText(), "Endurance cup livery\nwith night decals.");
        const files = detail.getByTestId("livery-file");
        assert.deepEqual(await files.evaluateAll((els) => els.map((e) => [e.textContent.trim(), e.dataset.downloadable])), [
          ["decals_1.dds", "true"],
          ["sponsors_1.dds", "false"],
        ]);
        assert.match(await files.nth(1).getAttribute("class"), /text-surface-900/);
        // The grey says why on hovering.
        assert.match(await files.nth(1).getAttribute("title"), /^The service no longer offers this file/);
        assert.equal(await files.nth(0).getAttribute("title"), null);
        const title = await detail.locator("[title]").filter({ hasText: "an hour ago" }).getAttribute("title");
        assert.match(title, /^[A-Z][a-z]+day, [A-Z][a-z]+ \d{1,2}, \d{4} @ \d{2}:\d{2}$/);
        await screenshot(page, `detail-${width}x${height}`);

        await detail.getByTestId("detail-link").click();
        await detail.getByTestId("detail-author").click();
        await page.waitForFunction(() => window.__fake.opened.length === 2);
        assert.deepEqual(await fake(page, () => window.__fake.opened), ["https://service.test/livery/31", AUTHOR_URL]);
        await page.mouse.click(5, 5);
        await detail.waitFor({ state: "detached" });
      } finally {
        await close();
      }
    });
  }

  it("lists files with repeated names", async () => {
    const twice = livery(41, { liveryFiles: [carFile("decals_1.dds", "new"), carFile("decals_1.dds", "new")], carFiles: [carFile("41.json", "new"), carFile("41.json", "new")] });
    const { page, errors, close } = await open("/liveries", { items: [twice] });
    try {
      const detail = await openDetail(page, 41);
      assert.equal(await detail.getByTestId("livery-file").count(), 2);
      assert.equal(await detail.getByTestId("car-file").count(), 2);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("shows both empty-list notices for an item not yet evaluated, without header image", async () => {
    const { page, errors, close } = await open("/liveries", { items: [livery(40, { folder: "Fresh_40" })] });
    try {
      const detail = await openDetail(page, 40);
      await detail.getByText("No files have been provided.").waitFor();
      assert.equal(await text(detail.getByTestId("car-files")), "Car files No cars have been provided.");
      assert.equal(await detail.getByAltText("Livery wide preview").count(), 0);
      assert.equal(await detail.locator("blockquote").count(), 0);
      await screenshot(page, "detail-not-evaluated");
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("syncs a car file and follows its status; events of other liveries do not refetch", async () => {
    const { page, close } = await open("/liveries", { items: detailItems });
    try {
      const detail = await openDetail(page, 31);
      await waitCalls(page, "GetSyncItem", 1);
      const buttons = detail.getByTestId("car-file-button");
      const pending = buttons.nth(0);
      assert.equal(await pending.getAttribute("title"), "File update needs to be synced");
      assert.match(await pending.getAttribute("class"), /preset-filled-secondary-500/);
      assert.equal(await pending.locator("[data-status-icon]").getAttribute("data-status-icon"), "file-pencil");
      const unknown = buttons.nth(1);
      assert.equal(await unknown.getAttribute("data-status"), "Unknown");
      assert.equal(await unknown.getAttribute("title"), "Could not determine file sync status");
      assert.equal(await unknown.locator("[data-status-icon]").getAttribute("data-status-icon"), "question-mark");

      await fake(page, () => window.__fake.fire("liverySyncItem:put", { Id: 32 }));
      await page.waitForTimeout(100);
      assert.equal(await fake(page, () => window.__fake.count("GetSyncItem")), 1);

      await pending.click();
      await waitCalls(page, "SyncCarFile", 1);
      assert.deepEqual((await fake(page, () => window.__fake.calls.find((c) => c.method === "SyncCarFile"))).args, ["31-a.json"]);
      await page.waitForSelector('[data-testid="livery-detail"] [data-status="updating"]');
      assert.equal(await pending.locator("[data-status-icon]").getAttribute("data-status-icon"), "file-dots");
      await page.waitForSelector('[data-testid="livery-detail"] [data-status="updated"]');
      assert.equal(await pending.getAttribute("title"), "File was just updated");
      await screenshot(page, "detail-car-file-synced");
    } finally {
      await close();
    }
  });

  it("offers a car file's install as a button that says so, and none for a livery not on disk", async () => {
    const items = [
      livery(51, { status: "Unchanged", folder: "On_disk_51", carFiles: [carFile("51.json", "new"), carFile("51-b.json", "unchanged")] }),
      livery(52, { status: "New", folder: "Not_yet_52", carFiles: [carFile("52.json", "new")] }),
    ];
    const { page, errors, close } = await open("/liveries", { items }, { width: 800, height: 600 });
    try {
      let detail = await openDetail(page, 51);
      await detail.getByTestId("car-file").first().waitFor();
      const install = detail.getByRole("button", { name: "Install car file" });
      assert.equal(await install.count(), 1);
      // A car file already in step is a status, not a button.
      const synced = detail.locator('[data-testid="car-file-button"][data-status="unchanged"]');
      assert.equal(await synced.evaluate((el) => el.tagName), "SPAN");
      assert.equal(await text(synced), "Unchanged");
      await screenshot(page, "detail-car-file-install");
      await install.click();
      await waitCalls(page, "SyncCarFile", 1);
      await page.keyboard.press("Escape");
      await detail.waitFor({ state: "detached" });

      detail = await openDetail(page, 52);
      const waiting = detail.locator('[data-testid="car-file-button"][data-status="new"]');
      await waiting.waitFor();
      assert.equal(await waiting.evaluate((el) => el.tagName), "SPAN");
      assert.equal(await waiting.getAttribute("title"), "Sync the livery first: the car file can be installed once the livery is on disk");
      assert.equal(await detail.getByRole("button", { name: /car file/ }).count(), 0);
      await waiting.click();
      await page.waitForTimeout(200);
      assert.equal(await fake(page, () => window.__fake.count("SyncCarFile")), 1);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});

const garageLibrary = [livery(51, { folder: "Night_51", preview: image("darkorange"), status: "Updated", carFiles: [carFile("51.json", "new")] })];
const garage = () => [
  garageItem("51.json", { team: "Orange Endurance Team with a very long name indeed", number: 51, skin: "Night_51", livery: garageLibrary[0], file: carFile("51.json", "new") }),
  garageItem("7.json", { team: "Grey Car", number: 7, car: { id: 1, uuid: "", title: "Porsche 911 GT3 R", preview: { medium: image("teal"), large: "", wide: "" }, game_id: 1 } }),
  garageItem("99.json", { team: "Nobody", number: 99, file: carFile("99.json", "unchanged") }),
];

describe("garage page", () => {
  for (const [width, height] of SIZES) {
    it(`shows a card per car file at ${width}x${height}`, async () => {
      const { page, errors, close } = await open("/garage", { items: garageLibrary, garage: garage() }, { width, height });
      try {
        const card = (name) => page.locator(`[data-testid="garage-card"][data-name="${name}"]`);
        await card("51.json").waitFor();
        assert.deepEqual(await page.getByTestId("garage-card").evaluateAll((els) => els.map((e) => e.dataset.name)), ["51.json", "7.json", "99.json"]);
        assert.equal(await card("51.json").getByAltText("Livery preview").count(), 1);
        assert.equal(await card("51.json").locator("[title^='Status: Updated']").count(), 1);
        assert.equal(await card("7.json").getByAltText("Car preview").count(), 1);
        assert.match(await card("7.json").getByAltText("Car preview").getAttribute("class"), /grayscale/);
        assert.equal(await card("7.json").getByTestId("race-number").innerText(), "#7");
        assert.equal(await text(card("7.json").getByTestId("custom-skin")), "Ingame livery");
        assert.equal(await card("7.json").locator("[title^='Status:']").count(), 0);
        assert.equal(await card("99.json").getByTestId("no-preview").count(), 1);
        assert.equal(await card("99.json").getByText("Unknown", { exact: true }).count(), 1);
        assert.equal(await card("7.json").getByTestId("car-file-button").innerText(), "Unknown");
        assert.equal(await card("7.json").getByTestId("remove-button").getAttribute("title"), "Remove car 7.json from garage");
        await page.getByTestId("garage-info").waitFor();
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
        await screenshot(page, `garage-${width}x${height}`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  it("syncs a car file from its card and removes another once confirmed", async () => {
    const { page, close } = await open("/garage", { items: garageLibrary, garage: garage(), carFileSync: { "51.json": ["creating", "created"] } });
    try {
      const card = (name) => page.locator(`[data-testid="garage-card"][data-name="${name}"]`);
      await card("51.json").waitFor();
      const before = await fake(page, () => window.__fake.count("GetGarage"));
      await card("51.json").getByTestId("car-file-button").click();
      await waitCalls(page, "SyncCarFile", 1);
      await card("51.json").getByText("Created", { exact: true }).waitFor();
      assert.equal(await card("51.json").getByTestId("car-file-button").getAttribute("title"), "File was just created");
      // Two item events, one throttled fetch each.
      assert.ok((await fake(page, () => window.__fake.count("GetGarage"))) >= before + 1);

      let dialogs = 0;
      page.on("dialog", () => dialogs++);
      await card("7.json").getByTestId("remove-button").click();
      await page.getByTestId("remove-confirm").getByRole("button", { name: "Remove" }).click();
      await card("7.json").waitFor({ state: "detached" });
      assert.deepEqual((await fake(page, () => window.__fake.calls.find((c) => c.method === "RemoveCarFile"))).args, ["7.json"]);
      // The page's own dialog, never the browser's.
      assert.equal(dialogs, 0);
      assert.equal(await page.getByTestId("garage-card").count(), 2);
    } finally {
      await close();
    }
  });

  it("shows the empty box above the information box", async () => {
    const { page, close } = await open("/garage");
    try {
      await page.getByText("No cars in the garage yet.").waitFor();
      const info = page.getByTestId("garage-info");
      assert.equal(
        await text(info),
        "The garage section shows all the custom cars that are available in your ACC showroom. You can add additional car files from single liveries in the Liveries section. Look out for the icon there. Browse liveries",
      );
      await screenshot(page, "garage-empty");
      await info.getByRole("link", { name: "Browse liveries" }).click();
      await page.waitForURL(/#\/liveries$/);
    } finally {
      await close();
    }
  });
});

const SETTINGS = { ApiKey: "old-key-1234567", DDSOnly: true, SyncOnStart: false, PreRelease: false, LogLevel: "off", log: "", LiveryFolder: "/games/liveries", ACCDocumentsFolder: "" };

describe("settings page", () => {
  for (const [width, height] of SIZES) {
    it(`shows the form at ${width}x${height}`, async () => {
      const { page, errors, close } = await open("/settings", { settings: { ...SETTINGS, PreRelease: true } }, { width, height });
      try {
        await page.getByTestId("settings-form").waitFor();
        assert.equal(await page.getByTestId("api-key").getAttribute("type"), "password");
        assert.equal(await page.getByTestId("api-key").getAttribute("placeholder"), "Get your key ...");
        assert.equal(await page.locator("#debug-mode").inputValue(), "off");
        assert.deepEqual(await page.locator("#debug-mode option").allInnerTexts(), ["Select debug mode...", "Disabled", "Enabled", "Detailed"]);
        await page.getByText("information in your logfile debug.log.").waitFor();
        assert.equal(await page.getByTestId("save-settings").innerText(), "Save settings");
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
        await screenshot(page, `settings-${width}x${height}`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  it("saves a key entered with blanks without them and never logs it", async () => {
    const { page, close } = await open("/settings", { settings: SETTINGS, hold: ["settings.SaveSettings"] });
    try {
      const key = page.getByTestId("api-key");
      await key.fill("   new-secret-key-987  ");
      await page.getByTestId("sync-on-start").click();
      await page.getByTestId("pre-release").click();
      await page.getByTestId("use-trash").click();
      const checks = await fake(page, () => window.__fake.count("CheckVersion"));
      await page.getByTestId("save-settings").click();
      await page.getByText("Saving settings ...").waitFor();
      await page.getByTestId("save-settings").click();
      await key.press("Enter");
      await fake(page, () => window.__fake.release("settings.SaveSettings"));
      await page.locator('[data-testid="settings-form"][data-state="saved"]').waitFor();
      assert.equal(await fake(page, () => window.__fake.count("SaveSettings")), 1);
      const saved = await fake(page, () => window.__fake.saved);
      assert.deepEqual(saved, { ...SETTINGS, ApiKey: "new-secret-key-987", SyncOnStart: true, PreRelease: true, UseTrash: false });
      // The saved settings ask for a version check at once.
      await waitCalls(page, "CheckVersion", checks + 1);
      await page.getByText("which may also corrupt your data.").and(page.locator(".text-warning-800\\!")).waitFor();
      assert.equal(await key.inputValue(), "new-secret-key-987");
      const logged = await fake(page, () => window.__fake.logged);
      assert.equal(logged.length, 1);
      assert.ok(!logged[0].includes("new-secret-key-987"), logged[0]);
      assert.ok(!logged[0].includes("ApiKey"), logged[0]);
      assert.match(logged[0], /"SyncOnStart":true/);
      assert.equal(await fake(page, () => window.__fake.count("Restart")), 0);
      await screenshot(page, "settings-saved");
    } finally {
      await close();
    }
  });

  it("cannot be submitted with an empty key", async () => {
    const { page, close } = await open("/settings", { settings: SETTINGS });
    try {
      await page.getByTestId("api-key").fill("");
      await page.getByTestId("save-settings").click();
      await page.getByTestId("api-key").fill("   ");
      await page.getByTestId("save-settings").click();
      await page.waitForTimeout(100);
      assert.equal(await fake(page, () => window.__fake.count("SaveSettings")), 0);
    } finally {
      await close();
    }
  });

  it("restarts after a change of the debug mode, even when changed back", async () => {
    const { page, close } = await open("/settings", { settings: SETTINGS });
    try {
      const select = page.locator("#debug-mode");
      await select.selectOption({ label: "Enabled" });
      await page.getByText("Save settings and restart").waitFor();
      await select.selectOption({ label: "Disabled" });
      assert.equal(await page.getByTestId("save-settings").innerText(), "Save settings and restart");
      await select.selectOption({ label: "Detailed" });
      await page.getByTestId("save-settings").click();
      await waitCalls(page, "Restart", 1);
      await page.getByText("Restarting ...").first().waitFor();
      assert.equal((await fake(page, () => window.__fake.saved)).LogLevel, "error");
      await screenshot(page, "settings-restarting");
    } finally {
      await close();
    }
  });

  it("shows a refused save and a failed restart", async () => {
    const { page, close } = await open("/settings", { settings: SETTINGS, saveResult: { success: false, message: "open settings.ini: permission denied" }, restart: "restart failed" });
    try {
      await page.getByTestId("save-settings").click();
      const box = page.getByTestId("settings-error");
      await box.waitFor();
      assert.equal(await text(box), "failed open settings.ini: permission denied");
      await screenshot(page, "settings-failed");
      await page.getByTestId("dds-only").click();
      await box.waitFor({ state: "detached" });
    } finally {
      await close();
    }
  });

  for (const [level, shown] of [
    ["error", "Detailed"],
    ["info", "Enabled"],
    ["debug", "Select debug mode..."],
  ]) {
    it(`shows the stored debug mode ${level} as ${shown}`, async () => {
      const { page, close } = await open("/settings", { settings: { ...SETTINGS, LogLevel: level, log: "/tmp/zandrel.log" } });
      try {
        await page.getByTestId("settings-form").waitFor();
        const select = page.locator("#debug-mode");
        assert.equal(await select.evaluate((s) => s.options[s.selectedIndex].text), shown);
        await page.getByText("information in your logfile /tmp/zandrel.log.").waitFor();
      } finally {
        await close();
      }
    });
  }

  it("restart failure after a debug-mode change ends at Restart failed", async () => {
    const { page, close } = await open("/settings", { settings: SETTINGS, restart: "restart failed" });
    try {
      await page.locator("#debug-mode").selectOption({ label: "Enabled" });
      await page.getByTestId("save-settings").click();
      await page.locator('[data-testid="settings-form"][data-state="restart-failed"]').waitFor();
      assert.equal(await page.getByTestId("save-settings").innerText(), "Restart failed");
      await screenshot(page, "settings-restart-failed");
    } finally {
      await close();
    }
  });
});

describe("every screen with the start-up notices", () => {
  const notices = { menuSettings: { texCap: 2 }, version: OUTDATED };
  const library = [...detailItems, ...Array.from({ length: 12 }, (_, i) => livery(200 + i, { folder: `Team_${200 + i}`, preview: image("teal") }))];
  for (const [width, height] of SIZES) {
    for (const [name, route, act] of [
      ["info", "/"],
      ["liveries", "/liveries"],
      ["detail", "/liveries", (page) => openDetail(page, 31)],
      ["garage", "/garage"],
      ["collections", "/collections"],
      ["settings", "/settings"],
    ]) {
      it(`shows ${name} below the notices at ${width}x${height}`, async () => {
        const { page, errors, close } = await open(route, { ...notices, items: library, garage: garage() }, { width, height });
        try {
          await page.getByText("A new version is available!").waitFor();
          await page.getByText("ACC's texCap is not set to 1. It is 2 instead.").waitFor();
          await page.waitForTimeout(300);
          await act?.(page);
          // The notices come first in the page area; the screen starts below them.
          const [noticesBottom, screenTop] = await page.evaluate(() => {
            const area = document.querySelector('[data-testid="page-area"]');
            const notices = area.querySelector('[data-testid="notices"]');
            return [notices.getBoundingClientRect().bottom, notices.nextElementSibling.getBoundingClientRect().top];
          });
          assert.ok(screenTop >= noticesBottom);
          assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
          await screenshot(page, `with-notices-${name}-${width}x${height}`);
          assert.deepEqual(errors, []);
        } finally {
          await close();
        }
      });
    }
  }
});

describe("a short window", () => {
  // Within the page area as it is shown, without scrolling it.
  const inSight = (locator) =>
    locator.evaluate((el) => {
      const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return box.top >= area.top && box.bottom <= area.bottom && box.height > 0;
    });

  it("shows the Info page's buttons at 800x600 without scrolling, also under both notices", async () => {
    const { page, close } = await open("/", { version: OUTDATED, menuSettings: { texCap: 2 } }, { width: 800, height: 600 });
    const buttons = [page.getByTestId("update-button"), page.getByRole("link", { name: "Go to liveries" }), page.getByRole("link", { name: "Adjust settings" })];
    try {
      await page.getByTestId("update-button").waitFor();
      await page.getByText("A new version is available!").waitFor();
      await page.getByText("ACC's texCap is not set to 1.").waitFor();
      for (const button of buttons) assert.equal(await inSight(button), true, `${await button.innerText()} under the notices`);
      await screenshot(page, "info-800x600-notices");
      while ((await page.getByRole("button", { name: "Dismiss" }).count()) > 0) {
        await page.getByRole("button", { name: "Dismiss" }).first().click();
      }
      await page.getByTestId("notices").waitFor({ state: "detached" });
      for (const button of buttons) assert.equal(await inSight(button), true, await button.innerText());
      await screenshot(page, "info-800x600-fits");
    } finally {
      await close();
    }
  });

  it("keeps the Settings page's Save in sight at 800x600 wherever the form is scrolled, also under the notices", async () => {
    const { page, close } = await open("/settings", { settings: SETTINGS, menuSettings: { texCap: 2 }, version: OUTDATED, saveResult: { success: false, message: "open settings.ini: permission denied" } }, { width: 800, height: 600 });
    try {
      await page.getByTestId("settings-form").waitFor();
      await page.getByText("A new version is available!").waitFor();
      const area = page.getByTestId("page-area");
      const save = page.getByTestId("save-settings");
      for (const at of ["top", "middle", "bottom"]) {
        await area.evaluate((el, where) => (el.scrollTop = where === "top" ? 0 : where === "middle" ? el.scrollHeight / 3 : el.scrollHeight), at);
        assert.equal(await inSight(save), true, at);
      }
      // Nothing of the form hides behind the bar at the end.
      const last = page.getByText("information in your logfile", { exact: false });
      assert.equal(await inSight(last), true);
      assert.ok((await last.boundingBox()).y + (await last.boundingBox()).height <= (await save.boundingBox()).y);
      await area.evaluate((el) => (el.scrollTop = 0));
      await save.click();
      // The outcome shows beside the button, in sight too.
      await page.getByTestId("settings-error").waitFor();
      assert.equal(await inSight(page.getByTestId("settings-error")), true);
      await screenshot(page, "settings-800x600-save-bar");
    } finally {
      await close();
    }
  });
});
