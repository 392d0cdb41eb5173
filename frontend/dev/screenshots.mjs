// Takes screenshots of the pages against the simulated bridge:
//   npm run dev &   then   node dev/screenshots.mjs [base-url]
import { chromium } from "playwright-core";
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const base = process.argv[2] ?? "http://127.0.0.1:5173/";
const out = new URL("../screenshots/", import.meta.url).pathname;
mkdirSync(out, { recursive: true });

const shots = [
  ["info", "#/"],
  ["liveries", "#/liveries"],
  ["liveries-running", "?running=1#/liveries"],
  ["liveries-403", "?error=403&texcap=2#/liveries"],
  ["liveries-500", "?error=500&canceled=1&texcap=0#/liveries"],
  ["liveries-empty", "?items=0&newer=0#/liveries"],
  ["unknown-route", "?newer=0#/nowhere"],
];

const flags = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
for (const [w, h] of [[800, 600], [1920, 1080]]) {
  // A fresh profile per run.
  const browser = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), "zandrel-shots-")), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: flags,
    viewport: { width: w, height: h },
  });
  const page = await browser.newPage();
  page.on("pageerror", (e) => console.error("page error:", e.message));
  for (const [name, path] of shots) {
    await page.goto(base + path);
    await page.waitForTimeout(900);
    await page.screenshot({ path: join(out, `${name}-${w}x${h}.png`) });
  }
  await browser.close();
}
console.log("screenshots in", out);
