// The Liveries page against the real backend (`zandrel serve`) with a large
// library in its item store: how long after a page load the first cards show,
// how long a keystroke in the filter takes until the list shows its matches,
// how long from End until the last card is on screen, how long from a click on
// that card until its detail shows, and the server's peak memory. Prints one "figure" line per library size for
// scripts/bench and never fails: what does not happen in time is reported as
// such.
//
// Knobs (environment):
//   BENCH_LIVERIES_SIZES    liveries per run, space-separated      default "2000 10000"
//   BENCH_LIVERIES_WAIT_MS  longest wait for the list or a keystroke  default 30000
//   BENCH_VERBOSE           one line per keystroke
//   ZANDREL_BIN             the executable (default build/bin/zandrel)
import { readFileSync } from "node:fs";
import { openBrowser } from "../lib/browser.mjs";
import { GOOD_KEY, startFakeService } from "../lib/fake-service.mjs";
import { startZandrel } from "../lib/zandrel.mjs";

const SIZES = (process.env.BENCH_LIVERIES_SIZES ?? "2000 10000").split(/\s+/).filter(Boolean).map(Number);
const WAIT_MS = Number(process.env.BENCH_LIVERIES_WAIT_MS ?? 30000);
const COLLECTIONS = 8;
// Every prefix narrows the list: "p" keeps most liveries, "porsche_9" only one car model.
const TYPED = "porsche_9";
const ROUNDS = 2;

// Counts the answers of the list calls per search text, once their body has been read, so
// that a keystroke is only done once its own answer is in.
const COUNT_ANSWERS = () => {
  window.__answers = {};
  const original = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await original(input, init);
    const url = typeof input === "string" ? input : input.url;
    if (!url.endsWith("/bridge/call") || typeof init?.body !== "string") return response;
    const { method, args } = JSON.parse(init.body);
    if (method !== "GetSyncItemsFiltered" && method !== "GetSyncItemCardPage") return response;
    const name = args?.[0]?.name ?? "";
    for (const read of ["json", "text", "arrayBuffer"]) {
      const own = response[read].bind(response);
      response[read] = async () => {
        const body = await own();
        window.__answers[name] = (window.__answers[name] ?? 0) + 1;
        return body;
      };
    }
    return response;
  };
};

const statusMb = (pid, field) => {
  const kb = Number(readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`^${field}:\\s*(\\d+)`, "m"))?.[1] ?? 0);
  return kb / 1024;
};
const peakMb = (pid) => statusMb(pid, "VmHWM");

/**
 * The kernel keeps the peak of all resident memory only; the part that is the program's own
 * (not pages of shared libraries, which the desktop's other programs share and the kernel can
 * drop at any time) is sampled.
 */
function sampleOwnMemory(pid) {
  let peak = 0;
  const sample = () => {
    try {
      peak = Math.max(peak, statusMb(pid, "RssAnon"));
    } catch {
      // The process has ended.
    }
  };
  sample();
  const timer = setInterval(sample, 50);
  return () => {
    clearInterval(timer);
    sample();
    return peak;
  };
}

/** The time from navigation start to the first card on screen, or undefined when it did not come. */
async function firstList(page, url) {
  await page.goto(url, { waitUntil: "commit" });
  const shown = await page
    .waitForFunction(() => (document.querySelector('[data-testid="livery-card"]') ? performance.now() : false), null, { polling: "raf", timeout: WAIT_MS })
    .catch(() => undefined);
  return shown ? await shown.jsonValue() : undefined;
}

/** Keystroke to rendered list, per typed letter; a keystroke whose list did not come ends the run. */
async function typing(page, count, folders) {
  const summary = (text) => `Showing ${text ? folders.filter((f) => f.toLowerCase().includes(text)).length : count} of ${count} items (filters ${text ? "active" : "off"})`;
  const input = page.getByTestId("filter-name");
  const times = [];
  let missed = 0;
  for (let round = 0; round < ROUNDS && !missed; round++) {
    await input.fill("");
    await page.getByTestId("filter-summary").getByText(summary(""), { exact: true }).waitFor({ timeout: WAIT_MS });
    await input.focus();
    for (let i = 1; i <= TYPED.length; i++) {
      const text = TYPED.slice(0, i);
      const answers = await page.evaluate((t) => window.__answers[t] ?? 0, text);
      const start = await page.evaluate(() => performance.now());
      await page.keyboard.type(TYPED[i - 1]);
      const done = await page
        .waitForFunction(
          ([t, n, expected]) =>
            (window.__answers[t] ?? 0) > n && document.querySelector('[data-testid="filter-summary"]')?.textContent === expected,
          [text, answers, summary(text)],
          { polling: "raf", timeout: WAIT_MS },
        )
        .then(() => true)
        .catch(() => false);
      if (!done) {
        missed++;
        break;
      }
      // One more frame, so the grid has been laid out and painted.
      const end = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(performance.now()))));
      times.push(end - start);
      if (process.env.BENCH_VERBOSE) console.log(`  ${count} round ${round} "${text}": ${(end - start).toFixed(1)} ms`);
    }
  }
  times.sort((a, b) => a - b);
  return { times, missed, median: times[Math.floor(times.length / 2)], worst: times[times.length - 1] };
}

/** Whether the card is wholly on screen with its name written, and the detail's title shown. */
const PAGE_PROBES = () => {
  window.__onScreen = (el) => {
    const area = document.querySelector('[data-testid="page-area"]').getBoundingClientRect();
    const r = el?.getBoundingClientRect();
    return r !== undefined && r.height > 0 && r.top >= area.top && r.bottom <= area.bottom;
  };
  // When the key and the click reached the page: the times start there, not at the driver's call.
  window.addEventListener("keydown", (e) => e.key === "End" && (window.__endAt = performance.now()), true);
  window.addEventListener("click", () => (window.__clickAt = performance.now()), true);
};

/**
 * From End (the page scrolled to its top, the filter cleared) until the list's last card is on
 * screen with its name; then from a click on it until its detail's title shows. Undefined for
 * what did not come.
 */
async function walk(page, count, last) {
  const input = page.getByTestId("filter-name");
  await input.fill("");
  await page.getByTestId("filter-summary").getByText(`Showing ${count} of ${count} items (filters off)`, { exact: true }).waitFor({ timeout: WAIT_MS });
  await page.evaluate(() => document.querySelector('[data-testid="page-area"]').scrollTo(0, 0));
  await page.getByRole("heading", { name: "Liveries" }).click();
  await page.keyboard.press("End");
  const shown = await page
    .waitForFunction(
      (l) => {
        const card = document.querySelector(`[data-testid="livery-card"][data-id="${l.id}"]`);
        return window.__onScreen(card) && card.querySelector("header")?.textContent.trim() === l.folder_name ? performance.now() : false;
      },
      last,
      { polling: "raf", timeout: WAIT_MS },
    )
    .then((h) => h.jsonValue())
    .catch(() => undefined);
  const result = { endMs: shown === undefined ? undefined : shown - (await page.evaluate(() => window.__endAt)) };
  if (shown === undefined) return result;
  // Until a smooth scroll has come to rest: the click must find the card where it is.
  await page.waitForTimeout(300);
  await page.locator(`[data-testid="livery-card"][data-id="${last.id}"]`).click();
  const opened = await page
    .waitForFunction(
      (title) => {
        const heading = document.querySelector('[data-testid="detail-title"]');
        const r = heading?.getBoundingClientRect();
        return r && r.height > 0 && r.bottom <= innerHeight && heading.textContent.includes(title) ? performance.now() : false;
      },
      last.title,
      { polling: "raf", timeout: WAIT_MS },
    )
    .then((h) => h.jsonValue())
    .catch(() => undefined);
  if (opened !== undefined) result.detailMs = opened - (await page.evaluate(() => window.__clickAt));
  await page.keyboard.press("Escape");
  return result;
}

async function measure(browser, count) {
  const perCollection = Math.ceil(count / COLLECTIONS);
  const service = await startFakeService({ collections: COLLECTIONS, liveriesPerCollection: perCollection, detailed: true });
  const total = COLLECTIONS * perCollection;
  const liveries = [...service.liveries.values()].flat();
  const folders = liveries.map((l) => l.folder_name);
  // Largest id first: the list's last card is the smallest id.
  const last = liveries.reduce((a, b) => (b.id < a.id ? b : a));
  const zandrel = await startZandrel({ serviceUrl: service.url, apiKey: GOOD_KEY });
  const ownMemory = sampleOwnMemory(zandrel.pid);
  const result = { count: total };
  try {
    // Fill the item store the way every start does (load and evaluate, nothing downloaded).
    let t = Date.now();
    await zandrel.emit("app:ready");
    await zandrel.waitForProcess("Evaluation complete.", { timeout: 300000 });
    result.fillMs = Date.now() - t;
    // What the store costs by itself, before any page asks for the list.
    result.fillRssMb = peakMb(zandrel.pid);
    if (process.env.BENCH_VERBOSE) console.log(`  ${total}: store filled in ${result.fillMs} ms`);

    // A page load with the store filled; the load starts the usual run, as it does for a user.
    const page = await browser.context.newPage();
    await page.addInitScript(COUNT_ANSWERS);
    await page.addInitScript(PAGE_PROBES);
    result.firstMs = await firstList(page, zandrel.url + "#/liveries");
    if (result.firstMs !== undefined) {
      // Typing is measured on a quiet backend: wait for that run to end (it has most likely
      // started by now; it is given a few seconds more to show up).
      for (let i = 0; i < 100 && !(await zandrel.call("sync", "GetCurrentProcess")).Running; i++) await new Promise((r) => setTimeout(r, 50));
      await zandrel.waitForProcess("Evaluation complete.", { timeout: 300000 });
      result.keys = await typing(page, total, folders);
      Object.assign(result, await walk(page, total, last));
    }
    await page.close();
    result.rssMb = peakMb(zandrel.pid);
    result.ownMb = ownMemory();
  } catch (error) {
    result.error = error.message.split("\n")[0];
    result.rssMb ??= peakMb(zandrel.pid);
    result.ownMb ??= ownMemory();
  } finally {
    await zandrel.stop();
    result.killed = zandrel.killed;
    await service.close();
  }
  return result;
}

const f = (ms) => (ms === undefined ? "none" : ms.toFixed(1));
const browser = await openBrowser();
try {
  for (const size of SIZES) {
    const r = await measure(browser, size);
    // A line for scripts/bench: key=value pairs, times in milliseconds; "none" when it did not come.
    const parts = [
      `liveries-real count=${r.count}`,
      `fill_ms=${f(r.fillMs)}`,
      `first_ms=${f(r.firstMs)}`,
      `key_median_ms=${f(r.keys?.median)}`,
      `key_worst_ms=${f(r.keys?.worst)}`,
      `keys=${r.keys?.times.length ?? 0}`,
      `keys_missed=${r.keys?.missed ?? 0}`,
      `end_ms=${f(r.endMs)}`,
      `detail_ms=${f(r.detailMs)}`,
      `rss_mb=${f(r.rssMb)}`,
      `rss_fill_mb=${f(r.fillRssMb)}`,
      `own_mb=${f(r.ownMb)}`,
      `wait_ms=${WAIT_MS}`,
      `stop=${r.killed ? "killed" : "clean"}`,
    ];
    console.log(parts.join(" "));
    if (r.error) console.log(`liveries-real count=${r.count} error: ${r.error}`);
  }
} finally {
  await browser.close();
}
