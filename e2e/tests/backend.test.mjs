// The built front end against the real backend in browser mode and a fake service.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { openBrowser, pageErrors, screenshot } from "../lib/browser.mjs";
import { GOOD_KEY, startFakeService } from "../lib/fake-service.mjs";
import { backendUnavailable, startZandrel } from "../lib/zandrel.mjs";

const skip = backendUnavailable();

describe("front end with the backend", { skip }, () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function session(apiKey, serviceOptions) {
    const service = await startFakeService(serviceOptions);
    const zandrel = await startZandrel({ serviceUrl: service.url, apiKey });
    const page = await browser.context.newPage();
    const errors = pageErrors(page);
    return {
      page,
      errors,
      zandrel,
      service,
      async close() {
        await page.close();
        await zandrel.stop();
        await service.close();
      },
    };
  }

  it("runs a sync from the bar to completion and writes the liveries", async () => {
    const s = await session(GOOD_KEY);
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/liveries");
      const bar = page.getByTestId("sync-bar");
      // The page's ready event starts a run that loads and evaluates.
      await bar.getByText("Sync complete.").waitFor({ timeout: 20000 });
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
      const alpha = await page.getByTestId("livery-card").count();
      assert.equal(alpha, [...s.service.liveries.values()].flat().filter((l) => l.folder_name.toLowerCase().includes("alp")).length);
      await page.getByTestId("filter-name").fill("");
      const chip = page.locator("[data-status]").first();
      await chip.click();
      await page.getByText("No liveries synced yet.").waitFor();
      await chip.click();
      await page.getByTestId("livery-card").first().waitFor();
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });

  it("cancels a running sync", async () => {
    const s = await session(GOOD_KEY, { collections: 6, delayMs: 700 });
    try {
      const { page } = s;
      await page.goto(s.zandrel.url + "#/liveries");
      const bar = page.getByTestId("sync-bar");
      await bar.getByRole("button", { name: "Cancel sync" }).click({ timeout: 20000 });
      await bar.getByText("Sync canceled!").waitFor({ timeout: 20000 });
      await bar.getByRole("button", { name: "Sync liveries" }).waitFor();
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
      await box.getByRole("link", { name: "API Key in settings" }).click();
      await page.waitForURL(/#\/settings$/);
    } finally {
      await s.close();
    }
  });
});
