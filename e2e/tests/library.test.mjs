// The livery folder's sizes on the Info and Collections pages and the clean-up of liveries no
// longer followed, in Chromium with the fake backend behind the window bridge.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { assertCloseInside, screenshot } from "../lib/browser.mjs";
import { fakeBackendPages } from "../lib/fake-pages.mjs";
import { IDLE_PROCESS, libraryReport } from "../lib/fake-bridge.mjs";


const SIZES = [
  [800, 600],
  [1920, 1080],
];
const USER = { id: 42, name: "driver", displayName: "Driver", success: true, autoFollowCollections: "auto-follow-community" };
const SETTINGS = { ApiKey: "key", DDSOnly: true, SyncOnStart: false, PreRelease: false, LogLevel: "", log: "", LiveryFolder: "", ACCDocumentsFolder: "" };

const pages = fakeBackendPages({ user: USER });
const open = pages.open;

const text = async (locator) => (await locator.innerText()).replace(/\s+/g, " ").trim();
const texts = async (locator) => (await locator.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
const noOverflow = async (page) => assert.equal(await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth), false);
const calls = (page, method) => page.evaluate((m) => window.__fake.calls.filter((c) => c.method === m).map((c) => c.args), method);

describe("collections page: disk use and clean-up", () => {
  for (const [width, height] of SIZES) {
    it(`lists each collection on disk and the folders no longer followed at ${width}x${height}`, async () => {
      const { page, errors, close } = await open("/collections", {}, { width, height });
      try {
        const rows = page.getByTestId("collection-usage");
        await rows.first().waitFor();
        assert.deepEqual(await texts(page.getByTestId("collection-label")), ["[GT World] Season 2026 grid", "My team"]);
        assert.deepEqual(await texts(page.getByTestId("collection-on-disk")), ["40 of 42 liveries on disk", "6 of 6 liveries on disk"]);
        assert.deepEqual(await texts(page.getByTestId("collection-size")), ["1.1 GiB", "307 MiB"]);

        const section = page.getByTestId("unfollowed-section");
        assert.equal(await section.getAttribute("data-state"), "offer");
        assert.deepEqual(await texts(section.getByTestId("unfollowed-name")), ["Old_Team_Porsche_992", "Old_Team_Ferrari_296"]);
        assert.deepEqual(await texts(section.getByTestId("unfollowed-size")), ["48 MiB", "12 MiB"]);
        assert.deepEqual(await texts(section.getByTestId("unfollowed-synced")), ["synced 3 days ago", "synced a month ago"]);
        assert.equal(await text(section.getByTestId("unfollowed-total")), "2 folders, 60 MiB");
        await noOverflow(page);
        await section.scrollIntoViewIfNeeded();
        await screenshot(page, `collections-cleanup-${width}x${height}`);

        // Remove all asks first, says where the files go, and keeps them on Escape.
        await section.getByTestId("remove-all").click();
        const dialog = page.getByTestId("remove-unfollowed-confirm");
        await dialog.waitFor();
        assert.equal(await text(dialog.locator("h2")), "Remove 2 liveries?");
        assert.equal(
          await text(dialog.getByTestId("remove-unfollowed-text")),
          "These 2 livery folders (60 MiB) no longer belong to a collection you follow. They go to the trash, from where you can restore them.",
        );
        await noOverflow(page);
        await assertCloseInside(page, dialog);
        await screenshot(page, `collections-cleanup-confirm-${width}x${height}`);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.deepEqual(await calls(page, "RemoveUnfollowedFolders"), []);

        await section.getByTestId("remove-all").click();
        await page.getByTestId("confirm-remove-unfollowed").click();
        await section.getByText("Moved 2 folders to the trash; empty the trash to free 60 MiB.").waitFor();
        assert.deepEqual(await calls(page, "RemoveUnfollowedFolders"), [[["Old_Team_Porsche_992", "Old_Team_Ferrari_296"]]]);
        await section.getByText("Nothing to clean up: every livery folder made by Zandrel belongs to a collection you follow.").waitFor();
        assert.equal(await section.getByTestId("remove-all").count(), 0);
        await section.scrollIntoViewIfNeeded();
        await screenshot(page, `collections-cleanup-done-${width}x${height}`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  it("counts a folder that the Windows backend moved to the Recycle Bin as moved, not deleted", async () => {
    const { page, close } = await open("/collections", { trashOutcome: "Moved to the Recycle Bin" });
    try {
      const section = page.getByTestId("unfollowed-section");
      const porsche = section.locator('[data-folder="Old_Team_Porsche_992"]');
      await porsche.waitFor();
      await porsche.getByTestId("remove-unfollowed").click();
      await porsche.waitFor({ state: "detached" });
      await section.getByText("Moved 1 folder to the trash; empty the trash to free 48 MiB.").waitFor();
    } finally {
      await close();
    }
  });

  it("moves one folder to the trash in one click and shows why another stayed", async () => {
    const { page, close } = await open("/collections", {
      removeRefused: { Old_Team_Ferrari_296: "Refused: a followed collection lists it" },
    });
    try {
      const section = page.getByTestId("unfollowed-section");
      const porsche = section.locator('[data-folder="Old_Team_Porsche_992"]');
      const ferrari = section.locator('[data-folder="Old_Team_Ferrari_296"]');
      await porsche.waitFor();
      assert.equal(await porsche.getByTestId("remove-unfollowed").getAttribute("aria-label"), "Move Old_Team_Porsche_992 to the trash");
      await porsche.getByTestId("remove-unfollowed").click();
      await porsche.waitFor({ state: "detached" });
      assert.equal(await page.getByTestId("modal").count(), 0);
      await section.getByText("Moved 1 folder to the trash; empty the trash to free 48 MiB.").waitFor();

      await ferrari.getByTestId("remove-unfollowed").click();
      await ferrari.getByTestId("unfollowed-refused").waitFor();
      assert.equal(await text(ferrari.getByTestId("unfollowed-refused")), "Refused: a followed collection lists it");
      assert.deepEqual(await calls(page, "RemoveUnfollowedFolders"), [[["Old_Team_Porsche_992"]], [["Old_Team_Ferrari_296"]]]);
    } finally {
      await close();
    }
  });

  it("asks before deleting for good when the trash is switched off", async () => {
    const { page, close } = await open("/collections", { settings: { ...SETTINGS, UseTrash: false } });
    try {
      const section = page.getByTestId("unfollowed-section");
      await section.getByText("Removed folders are deleted for good.").waitFor();
      const row = section.locator('[data-folder="Old_Team_Ferrari_296"]');
      await row.getByTestId("remove-unfollowed").click();
      const dialog = page.getByTestId("remove-unfollowed-confirm");
      await dialog.waitFor();
      assert.equal(await text(dialog.locator("h2")), "Remove Old_Team_Ferrari_296?");
      assert.match(await text(dialog.getByTestId("remove-unfollowed-text")), /It is deleted for good: moving to the trash is switched off in the settings\.$/);
      // Keep has the focus: an Enter pressed by habit keeps the folder.
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await calls(page, "RemoveUnfollowedFolders"), []);
      await row.getByTestId("remove-unfollowed").click();
      await page.getByTestId("confirm-remove-unfollowed").click();
      await section.getByText("Deleted 1 folder (12 MiB freed).").waitFor();
    } finally {
      await close();
    }
  });

  for (const [name, report, note] of [
    ["before the first sync", libraryReport({ known: false, complete: false, collections: [], unfollowedFolders: [] }), "Sync once to see which liveries are no longer followed."],
    [
      "after a sync where a collection failed to load",
      libraryReport({ complete: false, unfollowedFolders: [] }),
      "Not every followed collection could be loaded at the last sync, so no livery is offered for removal. Sync again to see which liveries are no longer followed.",
    ],
    ["when all is followed", libraryReport({ unfollowedFolders: [] }), "Nothing to clean up: every livery folder made by Zandrel belongs to a collection you follow."],
  ]) {
    it(`offers nothing ${name}`, async () => {
      const { page, close } = await open("/collections", { library: report });
      try {
        const section = page.getByTestId("unfollowed-section");
        await section.getByTestId("unfollowed-note").waitFor();
        assert.equal(await text(section.getByTestId("unfollowed-note")), note);
        assert.equal(await section.getByTestId("unfollowed-row").count(), 0);
        assert.equal(await section.getByTestId("remove-all").count(), 0);
      } finally {
        await close();
      }
    });
  }

  it("measures again when a sync ends", async () => {
    const { page, close } = await open("/collections", { library: libraryReport({ known: false, complete: false, collections: [], unfollowedFolders: [] }) });
    try {
      const section = page.getByTestId("unfollowed-section");
      await section.getByText("Sync once to see which liveries are no longer followed.").waitFor();
      await page.evaluate((idle) => {
        window.__fake.library = null;
        window.__fake.setProcess({ ...idle, Id: "SyncLiveries", Running: true, Message: "Evaluating" });
      }, IDLE_PROCESS);
      await page.evaluate(
        ([idle, report]) => {
          window.__fake.library = report;
          window.__fake.setProcess({ ...idle, Id: "SyncLiveries", Running: false, Succeeded: true, Message: "Sync complete." });
        },
        [IDLE_PROCESS, libraryReport()],
      );
      await section.getByTestId("unfollowed-row").first().waitFor();
      assert.equal(await section.getByTestId("unfollowed-row").count(), 2);
      await page.getByTestId("collection-usage").first().waitFor();
    } finally {
      await close();
    }
  });
});

describe("info page: the livery folder's size", () => {
  for (const [width, height] of SIZES) {
    it(`shows the total and its parts at ${width}x${height}`, async () => {
      const { page, errors, close } = await open("/", {}, { width, height });
      try {
        const usage = page.getByTestId("library-usage");
        await usage.getByTestId("library-bar").waitFor();
        assert.equal(await text(usage.getByTestId("library-total")), "1.7 GiB");
        assert.equal(await text(usage.getByTestId("library-ours")), "1.5 GiB made by Zandrel");
        assert.deepEqual(await texts(usage.getByTestId("library-legend").locator("li")), [
          "Followed 1.4 GiB",
          "No longer followed 60 MiB",
          "Not made by Zandrel 220 MiB",
        ]);
        const widths = await usage.getByTestId("library-bar").locator("[data-part]").evaluateAll((els) => els.map((e) => [e.dataset.part, Math.round(e.getBoundingClientRect().width)]));
        assert.deepEqual(
          widths.map(([part]) => part),
          ["followed", "unfollowed", "notOurs"],
        );
        assert.ok(widths[0][1] > widths[2][1] && widths[2][1] > widths[1][1], JSON.stringify(widths));
        await noOverflow(page);
        await usage.scrollIntoViewIfNeeded();
        await screenshot(page, `info-library-${width}x${height}`);
        await usage.getByTestId("library-clean-link").click();
        await page.waitForURL(/#\/collections$/);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  it("says the folder is made by the first sync when it does not exist yet", async () => {
    const { page, close } = await open("/", {
      library: libraryReport({ known: false, complete: false, error: "read /x: No such file or directory", total: 0, followed: 0, unfollowed: 0, notOurs: 0, collections: [], unfollowedFolders: [] }),
    });
    try {
      const usage = page.getByTestId("library-usage");
      await usage.getByText("not found yet: it is made by the first sync").waitFor();
      assert.equal(await usage.getByTestId("library-bar").count(), 0);
    } finally {
      await close();
    }
  });
});
