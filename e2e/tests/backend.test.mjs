// The built front end against the real backend in browser mode and a fake service.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { openBrowser, screenshot, screenshotSizes } from "../lib/browser.mjs";
import { GOOD_KEY, carFileBytes } from "../lib/fake-service.mjs";
import { backendSession } from "../lib/backend-session.mjs";
import { backendUnavailable, freePort, startZandrel } from "../lib/zandrel.mjs";

const skip = backendUnavailable();

describe("front end with the backend", { skip }, () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  const session = (apiKey, serviceOptions, zandrelOptions) => backendSession(browser, apiKey, serviceOptions, zandrelOptions);


  it("runs a sync from the bar to completion and writes the liveries", async () => {
    const s = await session(GOOD_KEY);
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/liveries");
      const bar = page.getByTestId("sync-bar");
      // The page's ready event starts a run that loads and evaluates.
      await bar.getByText("Evaluation complete.").waitFor({ timeout: 20000 });
      await page.getByTestId("livery-card").first().waitFor();
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      // A quick run may be over before the button changes.
      await bar.getByRole("button", { name: "Cancel sync" }).waitFor({ timeout: 2000 }).catch(() => {});
      await bar.getByText("Sync complete.").waitFor({ timeout: 20000 });
      const first = [...s.service.liveries.values()][0][0];
      assert.equal(existsSync(join(s.zandrel.liveryFolder, first.folder_name, "decals_1.dds")), true);
      await screenshot(page, "backend-liveries");

      // A card without preview, an author without avatar.
      const noPreview = page.locator(`[data-testid="livery-card"][data-id="${first.id}"]`);
      assert.equal(await noPreview.getByTestId("no-preview").count(), first.preview.medium ? 0 : 1);
      assert.equal(await noPreview.getByText("PA", { exact: true }).count(), 1);

      // Typing filters per keystroke; a chip hides and shows its status.
      await page.getByTestId("filter-name").pressSequentially("alp");
      await page.getByTestId("filter-summary").getByText(/\(filters active\)$/).waitFor();
      // The filtered list arrives after the summary changes: wait for it to settle.
      const expected = [...s.service.liveries.values()].flat().filter((l) => l.folder_name.toLowerCase().includes("alp")).length;
      await page
        .waitForFunction((n) => document.querySelectorAll('[data-testid="livery-card"]').length === n, expected, { timeout: 10000 })
        .catch(() => {});
      const alpha = await page.getByTestId("livery-card").count();
      assert.equal(alpha, expected);
      await page.getByTestId("filter-name").fill("");
      // Cleared, the whole library shows again.
      const all = [...s.service.liveries.values()].flat().length;
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="livery-card"]').length === n, all, { timeout: 10000 });
      // Every livery was created by the run. The chip counts follow the run's last item events
      // one refresh later, so wait for them before switching the status off.
      const chip = page.getByTestId("status-chips").locator('[data-status="Created"]');
      await chip.getByText(`Created (${all})`).waitFor({ timeout: 10000 });
      await chip.click();
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="livery-card"]').length === 0, null, { timeout: 10000 });
      await page.getByTestId("filter-summary").getByText(`Showing 0 of ${all} items (filters active)`).waitFor();
      await chip.click();
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="livery-card"]').length === n, all, { timeout: 10000 });
      assert.deepEqual(s.errors, []);
      // The browser mode never loads the window's toolkit: GTK and WebKitGTK stay unmapped.
      const mapped = readFileSync(`/proc/${s.zandrel.pid}/maps`, "utf8");
      assert.doesNotMatch(mapped, /libwebkit2gtk|libgtk-3|libjavascriptcoregtk/);
    } finally {
      await s.close();
    }
  });

  it("says how many liveries a run could not bring in step, and shows them", async () => {
    const s = await session(GOOD_KEY);
    try {
      const { page } = s;
      const all = [...s.service.liveries.values()].flat();
      const [failing, theirs] = all;
      // One livery's file is gone from the service; another's folder was made by hand.
      s.service.files.delete(`${failing.id}/livery.json`);
      mkdirSync(join(s.zandrel.liveryFolder, theirs.folder_name), { recursive: true });
      writeFileSync(join(s.zandrel.liveryFolder, theirs.folder_name, "decals_1.dds"), "hand-made paint");
      await page.goto(s.zandrel.url + "#/");
      const bar = page.getByTestId("sync-bar");
      await bar.getByText("Evaluation complete.").waitFor({ timeout: 20000 });
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await bar.getByText(`Sync finished: ${all.length - 2} updated, 1 failed, 1 left alone`).waitFor({ timeout: 20000 });
      const problems = bar.getByTestId("process-problems");
      await problems.getByText(/^2 liveries were not brought in step/).waitFor();
      assert.equal(await bar.getByText("Sync complete.").count(), 0);
      await screenshotSizes(page, "sync-bar-problems");

      await problems.getByRole("button", { name: "Show them" }).click();
      await page.waitForURL(/#\/liveries$/);
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="livery-card"]').length === 2, null, { timeout: 10000 });
      const shown = await page.getByTestId("livery-card").evaluateAll((cards) => cards.map((card) => Number(card.dataset.id)));
      assert.deepEqual(shown.sort(), [failing.id, theirs.id].sort());
      assert.equal(readFileSync(join(s.zandrel.liveryFolder, theirs.folder_name, "decals_1.dds"), "utf8"), "hand-made paint");

      // The failed file's reason says what the server answered, not that a file could not be created.
      await page.locator(`[data-testid="livery-card"][data-id="${failing.id}"]`).click();
      const detail = page.getByTestId("livery-detail");
      await detail.getByTestId("file-reason").first().waitFor();
      assert.equal(
        await detail.getByTestId("detail-reason").innerText(),
        "Why it failed: Some of its files could not be brought in step; the livery's details say why for each file.",
      );
      assert.match(await detail.getByTestId("file-reason").first().innerText(), /^Could not download .*livery\.json: the server answered 404 Not Found$/);
      await screenshotSizes(page, "backend-detail-download-refused");

      // A reload starts a comparison, which finds the livery still to be synced: the failure
      // of the last sync is still told, with each file's reason, until a sync writes it.
      await page.reload();
      await bar.getByText("Evaluation complete.").waitFor({ timeout: 20000 });
      await page.locator(`[data-testid="livery-card"][data-id="${failing.id}"]`).click();
      const again = page.getByTestId("livery-detail");
      await again.getByTestId("detail-last-failure").waitFor({ timeout: 10000 });
      assert.match(
        await again.getByTestId("detail-last-failure").innerText(),
        /^The last sync failed \(.+\): Some of its files could not be brought in step; the livery's details say why for each file\.\n+The next sync tries again\.$/,
      );
      assert.match(await again.getByTestId("file-reason").first().innerText(), /^Could not download .*livery\.json: the server answered 404 Not Found$/);
      await screenshotSizes(page, "backend-detail-failure-after-reload");
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("drops liveries no longer followed, and says when the list is from the last contact", async () => {
    const s = await session(GOOD_KEY);
    try {
      const { page } = s;
      const cards = () => page.getByTestId("livery-card").count();
      const all = [...s.service.liveries.values()].flat();
      await page.goto(s.zandrel.url + "#/liveries");
      const bar = page.getByTestId("sync-bar");
      await bar.getByText("Evaluation complete.").waitFor({ timeout: 20000 });
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="livery-card"]').length === n, all.length, { timeout: 10000 });
      assert.equal(await page.getByTestId("list-stale").count(), 0);

      // A collection is no longer followed: its liveries leave the list.
      const [unfollowedId, unfollowed] = [...s.service.liveries.entries()].at(-1);
      s.service.liveries.delete(unfollowedId);
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await bar.getByText("Sync complete.").waitFor({ timeout: 20000 });
      const followed = all.length - unfollowed.length;
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid="livery-card"]').length === n, followed, { timeout: 10000 });
      for (const livery of unfollowed) {
        assert.equal(await page.locator(`[data-testid="livery-card"][data-id="${livery.id}"]`).count(), 0);
      }

      // The service is gone: the list stays as it was, and says from when it is.
      await s.service.close();
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      const stale = page.getByTestId("list-stale");
      await stale.waitFor({ timeout: 20000 });
      assert.match(await stale.innerText(), /This list is from the last successful contact, .+: liveries, statuses and folders may have changed since\./);
      assert.equal(await cards(), followed);
      await screenshotSizes(page, "liveries-from-last-contact");
    } finally {
      await s.close();
    }
  });

  it("tells a game never started apart from unreadable menu settings", async () => {
    const s = await session(GOOD_KEY);
    try {
      const { page } = s;
      // The game, never started, has written no menu settings.
      const menuSettings = join(s.zandrel.liveryFolder, "..", "..", "Config", "menuSettings.json");
      rmSync(menuSettings);
      await page.goto(s.zandrel.url + "#/");
      await page.getByText("Start the game once, then Zandrel can check its texture setting.").waitFor({ timeout: 10000 });
      assert.equal(await page.getByText("Could not read ACC's menu settings!").count(), 0);
      await screenshotSizes(page, "texcap-fresh-profile");

      writeFileSync(menuSettings, "not json");
      await page.reload();
      await page.getByText("Could not read ACC's menu settings!").waitFor({ timeout: 10000 });
      await page.getByText(/error parsing json from acc config menuSettings/).waitFor();
      assert.equal(await page.getByText("Start the game once, then Zandrel can check its texture setting.").count(), 0);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("offers no cancel for the check at start-up, syncs when asked during it, and a cancel leaves no progress line", async () => {
    const s = await session(GOOD_KEY, { collections: 6, delayMs: 700 });
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/liveries");
      const bar = page.getByTestId("sync-bar");
      // The check at start-up changes nothing: there is nothing to cancel.
      await bar.getByText(/^Reading collection .+…$/).waitFor({ timeout: 20000 });
      assert.equal(await bar.getByRole("button", { name: "Cancel sync" }).count(), 0);
      await screenshot(page, "sync-bar-start-up-check");
      // "Sync liveries" makes the check a sync, which can be cancelled.
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await bar.getByRole("button", { name: "Cancel sync" }).click({ timeout: 20000 });
      await bar.getByText("Sync canceled!").waitFor({ timeout: 20000 });
      await bar.getByRole("button", { name: "Sync liveries" }).waitFor();
      assert.equal(await bar.getByTestId("process-message").count(), 0);
      assert.equal(await bar.getByTestId("process-count").count(), 0);
      assert.equal(await bar.getByText(/…$/).count(), 0);
      await screenshot(page, "sync-bar-canceled");
    } finally {
      await s.close();
    }
  });

  it("explains a refused API key with a link to the settings", async () => {
    const s = await session("wrong-key");
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/liveries");
      const box = page.getByTestId("process-error");
      await box.getByText("Could not authenticate to the API.", { exact: false }).waitFor({ timeout: 20000 });
      await screenshot(page, "backend-403");
      await box.getByRole("link", { name: "API key in settings" }).click();
      await page.waitForURL(/#\/settings$/);
      // Every link of the page leads to the configured service, never to a fixed host.
      const links = await page.locator("a[href^='http']").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
      assert.ok(links.length >= 4, JSON.stringify(links));
      for (const href of links) assert.ok(href.startsWith(s.service.url + "/"), `${href} is not on ${s.service.url}`);
      assert.ok(links.includes(s.service.url + "/faq"), JSON.stringify(links));

      // The right key saved: the bar's error goes at once, without a Retry.
      await page.getByTestId("api-key").fill(GOOD_KEY);
      await page.getByTestId("save-settings").click();
      await page.locator('[data-testid="settings-form"][data-state="saved"]').waitFor({ timeout: 20000 });
      await box.waitFor({ state: "detached", timeout: 20000 });
      assert.match(await page.getByTestId("process-message").innerText(), /^The service answers again/);
    } finally {
      await s.close();
    }
  });
  it("greets the user on the Info page and reports an outdated client whose update cannot be installed", async () => {
    // A release without the executable: the update must fail and point to the download page.
    const release = { version: "99.0.0", commit: "fffffff", files: [{ name: "README.txt", path: "/files/none" }] };
    const s = await session(GOOD_KEY, { release });
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/");
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });
      await page.getByText("API key provided").waitFor();
      await page.getByText(/^Current version .+ is outdated\.$/).waitFor({ timeout: 20000 });
      const button = page.getByTestId("update-button");
      assert.equal(await button.innerText(), "Update to 99.0.0 now!");
      await screenshot(page, "backend-info-outdated");
      await button.click();
      await page.getByText("Updating failed. Download manually!").waitFor({ timeout: 20000 });
      await screenshot(page, "backend-info-update-failed");
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("tells a refused key from an unreachable service, and shows auto-follow as unknown, then ON, on the Collections page", async () => {
    const refused = await session("wrong-key");
    try {
      await refused.page.goto(refused.zandrel.url + "#/");
      const line = refused.page.getByTestId("connection-line");
      await line.getByText("You are not logged in.").waitFor({ timeout: 20000 });
      await line.getByText("The service refused the API key.").waitFor();
      await refused.page.getByTestId("api-key-line").getByText("API key refused by the service.").waitFor();
      await screenshotSizes(refused.page, "backend-info-refused");
      await refused.page.goto(refused.zandrel.url + "#/collections");
      await refused.page.getByText("Manage collections").waitFor();
      await refused.page.getByTestId("auto-follow-box").waitFor();
      // A refused key says nothing of the account: not "OFF".
      assert.equal(await refused.page.getByTestId("auto-follow-title").innerText(), "Auto-Follow: unknown");
      assert.match(await refused.page.getByTestId("auto-follow-unknown").innerText(), /refused your API key/);
      assert.equal(await refused.page.getByText("Edit account settings").count(), 0);
    } finally {
      await refused.close();
    }
    // The service is gone: a connection problem, and the key is not blamed.
    const gone = await session(GOOD_KEY);
    try {
      await gone.service.close();
      await gone.page.goto(gone.zandrel.url + "#/");
      await gone.page.getByText("Could not connect to the Zandrel service.").waitFor({ timeout: 45000 });
      assert.match(await gone.page.getByTestId("connection-advice").innerText(), /check your internet connection/);
      await gone.page.getByTestId("connection-reason-details").click();
      assert.notEqual(await gone.page.getByTestId("connection-reason").innerText(), "");
      await gone.page.getByText("API key provided").waitFor();
      // Neither can the release host be reached: no "up to date".
      await gone.page.getByText(/^Could not check for updates/).waitFor({ timeout: 45000 });
      await screenshotSizes(gone.page, "backend-info-unreachable");
      await gone.page.goto(gone.zandrel.url + "#/collections");
      await gone.page.getByTestId("auto-follow-box").waitFor();
      assert.equal(await gone.page.getByTestId("auto-follow-title").innerText(), "Auto-Follow: unknown");
      assert.match(await gone.page.getByTestId("auto-follow-unknown").innerText(), /^The service could not be reached/);
      await screenshotSizes(gone.page, "backend-collections-unknown");
    } finally {
      await gone.page.close();
      await gone.zandrel.stop();
    }
    const following = await session(GOOD_KEY, { autoFollow: "auto-follow-community" });
    try {
      await following.page.goto(following.zandrel.url + "#/collections");
      await following.page.getByTestId("auto-follow-title").getByText("Auto-Follow: ON").waitFor({ timeout: 20000 });
      await screenshot(following.page, "backend-collections-on");
    } finally {
      await following.close();
    }
  });

  it("syncs a car file from the livery detail, lists it in the garage and removes it there", async () => {
    const s = await session(GOOD_KEY, { collections: 1, carFiles: true });
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/liveries");
      await page.getByTestId("sync-bar").getByText("Evaluation complete.").waitFor({ timeout: 20000 });
      const withCar = [...s.service.liveries.values()][0][0];
      const carName = `car_${withCar.id}.json`;
      // Not on disk yet: its car file is not offered for installing.
      await page.locator(`[data-testid="livery-card"][data-id="${withCar.id}"]`).click();
      let detail = page.getByTestId("livery-detail");
      await detail.locator('[data-testid="car-file-button"][data-status="new"]').waitFor();
      assert.equal(await detail.getByRole("button", { name: "Install car file" }).count(), 0);
      await page.keyboard.press("Escape");
      await detail.waitFor({ state: "detached" });
      const bar = page.getByTestId("sync-bar");
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await bar.getByText("Sync complete.").waitFor({ timeout: 20000 });

      await page.locator(`[data-testid="livery-card"][data-id="${withCar.id}"]`).click();
      detail = page.getByTestId("livery-detail");
      await detail.waitFor();
      // The card's slim record first, then the full item with its files.
      await detail.getByTestId("livery-file").first().waitFor();
      assert.equal(await detail.getByTestId("artist-card").getAttribute("data-kind"), "myself");
      assert.equal(await detail.getByTestId("livery-file").count(), 3);
      // Files go by their names on disk; the service's title of the car file comes second.
      assert.deepEqual(await detail.getByTestId("livery-file").getByTestId("file-name").allInnerTexts(), ["livery.json", "decals_1.dds", "sponsors_1.dds"]);
      const carFile = detail.getByTestId("car-file");
      assert.equal(await carFile.getByTestId("file-name").innerText(), carName);
      await carFile.getByText(`Car of ${withCar.folder_name}`).waitFor();
      const button = detail.getByTestId("car-file-button");
      await detail.locator('[data-testid="car-file-button"][data-status="new"]').waitFor();
      await detail.getByRole("button", { name: "Install car file" }).click();
      await detail.locator('[data-testid="car-file-button"][data-status="created"]').waitFor({ timeout: 20000 });
      assert.equal(existsSync(join(s.zandrel.carsFolder, carName)), true);
      await screenshotSizes(page, "backend-detail-car-created");
      await page.keyboard.press("Escape");

      // The service's car file gets another race number: an update asks before it replaces the
      // player's, and keeping it changes nothing.
      const raceNumberOnDisk = () => JSON.parse(readFileSync(join(s.zandrel.carsFolder, carName)).subarray(2).toString("utf16le")).raceNumber;
      s.service.changeFile(withCar.id, carName, carFileBytes({ raceNumber: 77, teamName: `Team ${withCar.folder_name}`, customSkinName: withCar.folder_name, carModelType: 30 }));
      await bar.getByRole("button", { name: "Sync liveries" }).click();
      await page.locator(`[data-testid="livery-card"][data-id="${withCar.id}"]`).click();
      detail = page.getByTestId("livery-detail");
      await detail.locator('[data-testid="car-file-button"][data-status="update_pending"]').waitFor({ timeout: 20000 });
      await detail.getByRole("button", { name: "Update car file" }).click();
      const confirm = page.getByTestId("update-car-confirm");
      await confirm.waitFor();
      assert.equal(await confirm.getByRole("heading").innerText(), `Change the race number from #${withCar.id} to #77?`);
      await screenshotSizes(page, "backend-car-file-race-number-confirm");
      await confirm.getByRole("button", { name: `Keep #${withCar.id}` }).click();
      await confirm.waitFor({ state: "detached" });
      assert.equal(raceNumberOnDisk(), withCar.id);
      await detail.getByRole("button", { name: "Update car file" }).click();
      await confirm.getByRole("button", { name: "Update car file" }).click();
      await detail.locator('[data-testid="car-file-button"][data-status="updated"]').waitFor({ timeout: 20000 });
      assert.equal(raceNumberOnDisk(), 77);
      await page.keyboard.press("Escape");

      await page.locator('[data-name="garage"]').click();
      const card = page.locator(`[data-testid="garage-card"][data-name="${carName}"]`);
      await card.waitFor({ timeout: 20000 });
      assert.equal(await card.getByTestId("race-number").innerText(), "#77");
      assert.equal(await card.getByTestId("team-name").innerText(), `Team ${withCar.folder_name}`);
      await screenshotSizes(page, "backend-garage");
      await card.getByTestId("remove-button").click();
      // The trash is on (the default): the confirm says where the file goes.
      assert.match(await page.getByTestId("remove-confirm-text").innerText(), /^This moves the car file .+ to the trash, from where you can restore it;/);
      await page.getByTestId("remove-confirm").getByRole("button", { name: "Remove" }).click();
      await card.waitFor({ state: "detached", timeout: 20000 });
      assert.equal(existsSync(join(s.zandrel.carsFolder, carName)), false);
      await page.getByText("No cars in the garage yet.").waitFor();
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("saves an API key entered with blanks without them and never writes it into the log", async () => {
    const s = await session("old-key");
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/settings");
      const key = page.getByTestId("api-key");
      await key.waitFor({ timeout: 20000 });
      await key.fill(`   ${GOOD_KEY}  `);
      await page.getByTestId("save-settings").click();
      await page.locator('[data-testid="settings-form"][data-state="saved"]').waitFor({ timeout: 20000 });
      // As the page calls: its cookie and the proof it keeps.
      const loaded = await page.evaluate(async () => {
        const response = await fetch("/bridge/call", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Zandrel-Session": sessionStorage.getItem("zandrel-session") },
          body: JSON.stringify({ object: "settings", method: "LoadSettings", args: [] }),
        });
        return (await response.json()).result;
      });
      assert.equal(loaded.ApiKey, GOOD_KEY);
      for (const name of readdirSync(s.zandrel.work)) {
        if (name.endsWith(".log")) assert.ok(!readFileSync(join(s.zandrel.work, name), "utf8").includes(GOOD_KEY), name);
      }
      assert.ok(!s.zandrel.stderr().includes(GOOD_KEY));
      await screenshot(page, "backend-settings-saved");
    } finally {
      await s.close();
    }
  });

  it("restarts after a change of the debug mode and the page comes back by itself", async () => {
    const s = await session(GOOD_KEY, {}, { port: await freePort(), settings: { "log-level": "off" } });
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/settings");
      await page.locator("#debug-mode").waitFor({ timeout: 20000 });
      await page.evaluate(() => (window.__beforeRestart = true));
      await page.locator("#debug-mode").selectOption({ label: "Enabled" });
      assert.equal(await page.getByTestId("save-settings").innerText(), "Save settings and restart");
      await page.getByTestId("save-settings").click();
      // The new program runs in the same process (the terminal's Ctrl-C still reaches it);
      // the page reloads once it answers.
      await page.waitForFunction(() => window.__beforeRestart === undefined, null, { timeout: 30000 });
      await page.locator("#debug-mode").waitFor({ timeout: 20000 });
      assert.equal(await page.locator("#debug-mode").inputValue(), "info");
      // The page names the log by its full path, where the restarted program writes it.
      const logPath = join(s.zandrel.work, "debug.log");
      assert.equal(await page.getByTestId("log-path").innerText(), logPath);
      assert.equal(existsSync(logPath), true);
      assert.equal(s.zandrel.exitCode(), null);
      await page.locator('[data-name="info"]').click();
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });
      await screenshot(page, "backend-after-restart");
    } finally {
      await s.close();
    }
  });

  it("takes the token out of the address at once, keeps it nowhere, and a reload works with the session's two halves", async () => {
    const s = await session(GOOD_KEY);
    try {
      const { page } = s;
      const address = new URL(s.zandrel.url);
      const token = address.searchParams.get("token");
      await page.goto(s.zandrel.url + "#/settings");
      await page.getByTestId("api-key").waitFor({ timeout: 20000 });
      assert.equal(page.url(), `${address.origin}/#/settings`);
      const kept = await page.evaluate(() => JSON.stringify([{ ...sessionStorage }, { ...localStorage }, document.cookie, history.state]));
      assert.ok(!kept.includes(token), kept);
      const cookies = await page.context().cookies(address.origin);
      const cookie = cookies.find((c) => c.name === `zandrel_session_${address.port}`);
      assert.equal(cookie?.httpOnly, true);
      assert.notEqual(cookie.value, token);
      const proof = await page.evaluate(() => sessionStorage.getItem("zandrel-session"));
      assert.match(proof ?? "", /^[0-9a-f]{64}$/);

      const sent = [];
      page.on("request", (request) => {
        if (new URL(request.url()).pathname.startsWith("/bridge/")) sent.push([request.headers().authorization ?? "", request.headers()["x-zandrel-session"]]);
      });
      await page.reload();
      await page.getByTestId("api-key").waitFor({ timeout: 20000 });
      await page.locator('[data-name="info"]').click();
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });
      assert.equal(page.url(), `${address.origin}/#/`);
      assert.ok(sent.length > 0);
      assert.deepEqual([...new Set(sent.map(JSON.stringify))], [JSON.stringify(["", proof])]);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("another server on 127.0.0.1 that the same browser visits receives nothing that opens the bridge", async () => {
    const s = await session(GOOD_KEY);
    // What a local web server on another port sees of the browser's requests.
    const received = [];
    const other = createServer((req, res) => {
      received.push(req.headers);
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end("<!doctype html><title>another local server</title><p>hello</p>");
    });
    await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
    try {
      const { page } = s;
      const { origin } = new URL(s.zandrel.url);
      await page.goto(s.zandrel.url + "#/");
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });
      const elsewhere = await page.context().newPage();
      await elsewhere.goto(`http://127.0.0.1:${other.address().port}/`);
      await elsewhere.goto(`http://localhost:${other.address().port}/?again`);
      await elsewhere.close();
      assert.ok(received.some((headers) => headers.cookie), "the browser sends the other server our cookie");

      // Everything it received, used every way the bridge could take it, as that server could.
      const values = new Set();
      for (const headers of received) {
        for (const [name, value] of Object.entries(headers)) {
          values.add(value);
          if (name === "cookie") for (const part of value.split(";")) values.add(part.trim().split("=").slice(1).join("="));
        }
      }
      const cookies = received.map((headers) => headers.cookie).filter(Boolean);
      const tries = [];
      for (const value of values) {
        tries.push({ Authorization: `Bearer ${value}` });
        tries.push({ "X-Zandrel-Session": value });
        for (const cookie of cookies) tries.push({ Cookie: cookie, "X-Zandrel-Session": value }, { Cookie: cookie, Authorization: `Bearer ${value}` });
      }
      for (const cookie of cookies) tries.push({ Cookie: cookie });
      for (const headers of tries) {
        const call = await fetch(`${origin}/bridge/call`, {
          method: "POST",
          headers: { "Content-Type": "application/json", ...headers },
          body: JSON.stringify({ object: "settings", method: "LoadSettings", args: [] }),
        });
        assert.equal(call.status, 401, JSON.stringify(headers));
        const events = await fetch(`${origin}/bridge/events`, { headers });
        assert.equal(events.status, 401, JSON.stringify(headers));
        await events.body?.cancel();
      }

      // The page itself goes on working, a reload included.
      await page.reload();
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });
      assert.deepEqual(s.errors, []);
    } finally {
      other.close();
      await s.close();
    }
  });

  it("says how to get in when the page is opened without a token or with a wrong one", async () => {
    const s = await session(GOOD_KEY);
    try {
      const { page } = s;
      await page.context().clearCookies();
      const { origin } = new URL(s.zandrel.url);
      await page.goto(`${origin}/#/liveries`);
      const message = page.getByTestId("no-session");
      await message.getByRole("heading", { name: "This page is not connected to a running Zandrel" }).waitFor({ timeout: 20000 });
      assert.equal(await page.getByTestId("nav-rail").count(), 0);
      await screenshot(page, "backend-no-session");

      // The backend itself answers a wrong token, without setting a cookie.
      const wrong = await page.goto(`${origin}/?token=${"0".repeat(64)}#/`);
      assert.equal(wrong.status(), 401);
      assert.match(await page.locator("body").innerText(), /Open the address that "zandrel serve" printed\./);
      assert.deepEqual(await page.context().cookies(origin), []);

      await page.goto(s.zandrel.url + "#/");
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("the browser that zandrel serve opens gets a one-time code, which signs the page in once", async () => {
    const s = await session(GOOD_KEY, {}, { browser: true });
    try {
      const { page } = s;
      await page.context().clearCookies();
      const { origin, searchParams } = new URL(s.zandrel.url);
      let opened;
      for (let i = 0; i < 100 && !(opened = s.zandrel.opened()[0]); i++) await new Promise((r) => setTimeout(r, 100));
      assert.match(opened, new RegExp(`^${origin}/\\?code=[0-9a-f]{64}$`));
      assert.ok(!opened.includes(searchParams.get("token")), "the token stays off the command line");

      // The code's load sets the cookie and moves on to the page without it.
      await page.goto(opened);
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });
      assert.ok(!page.url().includes("code="), page.url());
      assert.equal(await page.title(), "Zandrel Desktop Client");
      await screenshot(page, "backend-one-time-code");
      await page.reload();
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });

      // Spent: the same address lets nobody else in.
      await page.context().clearCookies();
      const again = await page.goto(opened);
      assert.equal(again.status(), 401);
      assert.match(await page.locator("body").innerText(), /already been used or has expired/);
      await screenshot(page, "backend-one-time-code-spent");
      assert.deepEqual(await page.context().cookies(origin), []);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("a page left open from an earlier run says how to get in once zandrel serve runs again", async () => {
    const port = await freePort();
    const s = await session(GOOD_KEY, {}, { port });
    let again;
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/");
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });
      await s.zandrel.stop();
      // A new run on the same address has a new token: the page's cookie is of the old one.
      again = await startZandrel({ serviceUrl: s.service.url, apiKey: GOOD_KEY, port });
      const message = page.getByTestId("no-session");
      await message.waitFor({ timeout: 20000 });
      await page.reload();
      await message.waitFor({ timeout: 20000 });
      await page.goto(again.url + "#/");
      await page.getByText("Welcome back Driver Seven!").waitFor({ timeout: 20000 });
      // No check of page errors: a call under way when the first run ended fails as unreachable.
    } finally {
      await again?.stop();
      await s.close();
    }
  });
});
