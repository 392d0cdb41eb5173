// Debian's Chromium driven by playwright-core, one fresh profile per launch.
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
export const SCREENSHOTS = new URL("../../build/e2e-screenshots/", import.meta.url).pathname;

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Opens a browser context with the given viewport; close() also removes the profile. */
export async function openBrowser({ width = 1024, height = 768 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "zandrel-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width, height },
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}

/** The window sizes every screen is looked at in: a small laptop, the common size, a larger one. */
export const LOOK_SIZES = [
  { width: 800, height: 600 },
  { width: 1024, height: 768 },
  { width: 1280, height: 800 },
];

/** A screenshot at each of LOOK_SIZES ("<name>-800x600.png", ...); the page keeps its size after. */
export async function screenshotSizes(page, name) {
  const before = page.viewportSize();
  for (const size of LOOK_SIZES) {
    await page.setViewportSize(size);
    // One frame for the layout to follow the new size.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    await screenshot(page, `${name}-${size.width}x${size.height}`);
  }
  if (before) await page.setViewportSize(before);
}

/** Collects uncaught page errors so a test can assert there were none. */
export function pageErrors(page) {
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  return errors;
}

/** Fails unless the open dialog's close button lies within `card`, the dialog's own box. */
export async function assertCloseInside(page, card) {
  const outer = await card.boundingBox();
  const close = await page.getByTestId("modal-close").boundingBox();
  assert.ok(
    close.x >= outer.x && close.y >= outer.y && close.x + close.width <= outer.x + outer.width && close.y + close.height <= outer.y + outer.height,
    `close button ${JSON.stringify(close)} outside the dialog ${JSON.stringify(outer)}`,
  );
}
