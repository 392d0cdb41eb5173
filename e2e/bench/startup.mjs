// The program's start and its idle time, against a library that was used before (every
// livery on disk, the checksum cache as the last run left it):
//   serve: from `zandrel serve` starting to the first cards of the Liveries page in headless
//          Chromium (the page load starts the usual run, as it does for a user);
//   tray:  the desktop program under Xvfb, its window opened and closed, left in the tray until
//          a background run (its interval shortened for the figure) has come and gone: resident
//          memory once idle again, and its peak.
// Prints "startup-serve ..." and "startup-tray ..." lines of key=value pairs for scripts/bench
// and never fails: what does not happen in time is reported as such.
//
// Knobs (environment):
//   BENCH_STARTUP_LIVERIES  liveries of the library           default 2000
//   BENCH_STARTUP_ROUNDS    page loads measured                default 5
//   BENCH_STARTUP_FIGURES   "serve tray", or one of them       default both
//   BENCH_STARTUP_IDLE_S    seconds of idle after the run before the tray figure   default 10
//   BENCH_STARTUP_INTERVAL_S  the background interval of the tray figure, seconds   default 20
//   BENCH_STARTUP_TRAY_ONLY the tray figure started with --background: no window ever opened
//   BENCH_STARTUP_TRACE     the page's requests, bridge calls and long tasks of each load
//   BENCH_STARTUP_PROFILE   the page's script functions by time, from Chromium's profiler
//   BENCH_VERBOSE           a line per round, and the tray's resident memory per mapping
//   ZANDREL_BIN             the executable (default build/bin/zandrel)
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openBrowser } from "../lib/browser.mjs";
import { childProcesses, desktopEnv, startDesktopServices, startSessionBus, startXvfb, waitFor } from "../lib/desktop.mjs";
import { GOOD_KEY, startFakeService } from "../lib/fake-service.mjs";
import { ZANDREL_BIN, prepareHome, processesIn, serveAddress } from "../lib/zandrel.mjs";

const COUNT = Number(process.env.BENCH_STARTUP_LIVERIES ?? 2000);
const ROUNDS = Number(process.env.BENCH_STARTUP_ROUNDS ?? 5);
const FIGURES = (process.env.BENCH_STARTUP_FIGURES ?? "serve tray").split(/\s+/);
const IDLE_S = Number(process.env.BENCH_STARTUP_IDLE_S ?? 10);
const INTERVAL_S = Number(process.env.BENCH_STARTUP_INTERVAL_S ?? 20);
const WAIT_MS = 30000;
const COLLECTIONS = 8;
const verbose = (line) => process.env.BENCH_VERBOSE && console.log(`  ${line}`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Runs the program to its end in `home`; resolves with its exit code and output. */
function run(home, service, args, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(ZANDREL_BIN, args, { cwd: home.work, env: { ...process.env, ...home.env(service.url), ...env }, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (out += d));
    child.on("exit", (code) => resolve({ code, out }));
  });
}

/** A home whose library is in step with the service, and whose checksum cache knows every file. */
async function usedHome(service) {
  const home = prepareHome({ apiKey: GOOD_KEY, settings: { "background-sync": "true" } });
  const synced = await run(home, service, ["sync"]);
  if (synced.code !== 0) throw new Error(`the first sync failed: ${synced.out.slice(-400)}`);
  // Files written in the last two seconds are never taken from the checksum cache.
  await sleep(2200);
  const checked = await run(home, service, ["sync", "--dry-run"]);
  if (checked.code !== 0) throw new Error(`the dry run failed: ${checked.out.slice(-400)}`);
  return home;
}

/** Resident KiB per mapped file (anonymous memory as "[anon]"), largest first. */
function residentByMapping(pid) {
  const sizes = new Map();
  let name = "";
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) name = head[1] || "[anon]";
    const rss = line.match(/^Rss:\s+(\d+) kB/);
    if (rss) sizes.set(name, (sizes.get(name) ?? 0) + Number(rss[1]));
  }
  return [...sizes.entries()].sort((a, b) => b[1] - a[1]);
}

const statusKb = (pid, field) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(new RegExp(`^${field}:\\s*(\\d+)`, "m"))?.[1] ?? 0);

// With BENCH_STARTUP_TRACE: every bridge call of the page, when it was made and answered.
const TRACE_CALLS = () => {
  window.__calls = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__calls.push({ method: `longtask`, from: performance.timeOrigin + e.startTime, to: performance.timeOrigin + e.startTime + e.duration, size: 0 });
  }).observe({ type: "longtask", buffered: true });
  const original = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const from = performance.timeOrigin + performance.now();
    const response = await original(input, init);
    const url = typeof input === "string" ? input : input.url;
    let method = url;
    try {
      method = JSON.parse(init.body).method;
    } catch {}
    const copy = response.clone();
    copy.text().then((t) => window.__calls.push({ method, from, to: performance.timeOrigin + performance.now(), size: t.length }));
    return response;
  };
};

/** One start of `zandrel serve` to the first cards; times in ms from the process start. */
async function serveOnce(home, service) {
  const browser = await openBrowser();
  const result = {};
  let child;
  try {
    // The browser is open with a tab to show the page in, as a user's is.
    const page = await browser.context.newPage();
    if (process.env.BENCH_STARTUP_TRACE) await page.addInitScript(TRACE_CALLS);
    let cdp;
    if (process.env.BENCH_STARTUP_PROFILE) {
      cdp = await browser.context.newCDPSession(page);
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    const start = Date.now();
    child = spawn(ZANDREL_BIN, ["serve", "--no-browser", "--listen", "127.0.0.1:0"], {
      cwd: home.work,
      env: { ...process.env, ...home.env(service.url) },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const url = await serveAddress(child);
    result.servingMs = Date.now() - start;
    await page.goto(url + "#/liveries", { waitUntil: "commit" });
    const shown = await page
      .waitForFunction(() => (document.querySelector('[data-testid="livery-card"]') ? performance.timeOrigin + performance.now() : false), null, {
        polling: "raf",
        timeout: WAIT_MS,
      })
      .then((h) => h.jsonValue())
      .catch(() => undefined);
    const origin = await page.evaluate(() => performance.timeOrigin);
    if (cdp) {
      const { profile } = await cdp.send("Profiler.stop");
      const self = new Map();
      const dt = new Map();
      profile.samples.forEach((id, i) => dt.set(id, (dt.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0)));
      for (const n of profile.nodes) {
        const key = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}:${n.callFrame.columnNumber}`;
        self.set(key, (self.get(key) ?? 0) + (dt.get(n.id) ?? 0));
      }
      const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25);
      for (const [k, us] of top) console.log(`    prof ${(us / 1000).toFixed(1)} ms ${k}`);
    }
    result.navigationMs = origin - start;
    if (shown !== undefined) result.firstMs = shown - start;
    if (process.env.BENCH_STARTUP_TRACE) {
      const resources = await page.evaluate(() => performance.getEntriesByType("resource").filter((e) => !e.name.includes("/bridge/")).map((e) => ({ method: e.name.replace(/\?.*/, "").slice(-40), from: performance.timeOrigin + e.startTime, to: performance.timeOrigin + e.responseEnd, size: e.encodedBodySize })));
      for (const c of [...resources.filter((r) => !r.method.includes("/images/")), ...(await page.evaluate(() => window.__calls))].sort((a, b) => a.from - b.from)) console.log(`    ${c.method} ${(c.from - start).toFixed(0)}..${(c.to - start).toFixed(0)} ms ${c.size} B`);
    }
  } finally {
    if (child && child.exitCode === null) {
      const ended = new Promise((r) => child.on("exit", r));
      child.kill("SIGTERM");
      await ended;
    }
    await browser.close();
  }
  return result;
}

async function serveFigure(service, home) {
  const rounds = [];
  for (let i = 0; i < ROUNDS; i++) {
    const r = await serveOnce(home, service);
    verbose(`serve round ${i}: serving ${r.servingMs} ms, page ${r.navigationMs?.toFixed(0)} ms, first cards ${r.firstMs?.toFixed(0) ?? "none"} ms`);
    rounds.push(r);
  }
  const firsts = rounds.map((r) => r.firstMs).filter((v) => v !== undefined).sort((a, b) => a - b);
  const med = (list) => (list.length ? list[Math.floor(list.length / 2)] : undefined);
  const f = (v) => (v === undefined ? "none" : v.toFixed(0));
  console.log(
    [
      `startup-serve count=${COUNT}`,
      `rounds=${ROUNDS}`,
      `missed=${ROUNDS - firsts.length}`,
      `first_median_ms=${f(med(firsts))}`,
      `first_worst_ms=${f(firsts[firsts.length - 1])}`,
      `first_all_ms=${firsts.map((v) => v.toFixed(0)).join(",") || "none"}`,
      `serving_median_ms=${f(med(rounds.map((r) => r.servingMs).sort((a, b) => a - b)))}`,
      `page_median_ms=${f(med(rounds.map((r) => r.navigationMs).sort((a, b) => a - b)))}`,
      `wait_ms=${WAIT_MS}`,
    ].join(" "),
  );
}


async function trayFigure(service, home) {
  const xvfb = await startXvfb();
  const dir = mkdtempSync(join(tmpdir(), "zandrel-bus-"));
  const bus = await startSessionBus(dir);
  const desktop = await startDesktopServices(bus.address);
  const shot = join(home.home, "window.png");
  const result = {};
  const child = spawn(ZANDREL_BIN, process.env.BENCH_STARTUP_TRAY_ONLY ? ["--background"] : [], {
    cwd: home.work,
    env: {
      ...process.env,
      ...home.env(service.url),
      ...desktopEnv(xvfb.display, bus.address),
      // The window closes once its page is ready and painted, as a user closing it would.
      ZANDREL_SCREENSHOT: shot,
      ZANDREL_TEST_BACKGROUND_INTERVAL_S: String(INTERVAL_S),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  try {
    await desktop.item();
    if (!process.env.BENCH_STARTUP_TRAY_ONLY) await waitFor(() => existsSync(shot), "the window's page", 120000);
    // The window's processes (WebKit's, or the window's own with WebKit's under it) end.
    await waitFor(() => childProcesses(child.pid, "").length === 0, "the window's processes to end", 60000);
    result.windowClosedMb = statusKb(child.pid, "VmRSS") / 1024;
    verbose(`tray: window closed, ${result.windowClosedMb.toFixed(1)} MB`);
    // The background run after the window closed: the icon shows it running, then idle. The
    // first run (at the start) may still be under way.
    const looks = [];
    const icon = async () => {
      const look = (await desktop.itemProperties()).IconName;
      if (looks[looks.length - 1] !== look) looks.push(look);
      return look;
    };
    const runWait = 1000 * (INTERVAL_S + 60);
    // Each run says "Start sync" as it starts: a short run may come and go between two looks
    // at the icon.
    const runs = () => output.split("Start sync").length - 1;
    try {
      await waitFor(async () => (await icon()) !== "zandrel-running", "the first run to end", runWait);
      const before = runs();
      await waitFor(async () => (await icon()) === "zandrel-running" || runs() > before, "a background run", runWait);
      await waitFor(async () => (await icon()) !== "zandrel-running", "the background run to end", runWait);
    } catch (e) {
      result.error = e.message;
    }
    verbose(`tray: icon went ${looks.join(" -> ")}`);
    await sleep(IDLE_S * 1000);
    result.idleMb = statusKb(child.pid, "VmRSS") / 1024;
    result.idleAnonMb = statusKb(child.pid, "RssAnon") / 1024;
    result.peakMb = statusKb(child.pid, "VmHWM") / 1024;
    result.helpers = childProcesses(child.pid, "").length;
    if (process.env.BENCH_VERBOSE) {
      for (const [name, kb] of residentByMapping(child.pid).slice(0, 15)) verbose(`tray: ${(kb / 1024).toFixed(1)} MB ${name}`);
    }
  } catch (error) {
    result.error = error.message.split("\n")[0];
  } finally {
    if (child.exitCode === null) child.kill("SIGTERM");
    await exited;
    await waitFor(() => processesIn(home.work).length === 0, "WebKit's helper processes to end", 20000).catch(() => {});
    desktop.close();
    await bus.stop();
    await xvfb.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  const f = (v) => (v === undefined ? "none" : v.toFixed(1));
  console.log(
    [
      `startup-tray count=${COUNT}`,
      `idle_mb=${f(result.idleMb)}`,
      `idle_anon_mb=${f(result.idleAnonMb)}`,
      `peak_mb=${f(result.peakMb)}`,
      `window_closed_mb=${f(result.windowClosedMb)}`,
      `children=${result.helpers ?? "none"}`,
    ].join(" "),
  );
  if (result.error) console.log(`startup-tray error: ${result.error} ${output.slice(-300).replace(/\s+/g, " ")}`);
}

const perCollection = Math.ceil(COUNT / COLLECTIONS);
const service = await startFakeService({ collections: COLLECTIONS, liveriesPerCollection: perCollection, detailed: true });
let home;
try {
  const t = Date.now();
  home = await usedHome(service);
  verbose(`library of ${COLLECTIONS * perCollection} liveries synced and checked in ${Date.now() - t} ms`);
  if (FIGURES.includes("serve")) await serveFigure(service, home).catch((e) => console.log(`startup-serve error: ${e.message.split("\n")[0]}`));
  if (FIGURES.includes("tray")) await trayFigure(service, home).catch((e) => console.log(`startup-tray error: ${e.message.split("\n")[0]}`));
} catch (error) {
  console.log(`startup error: ${error.message.split("\n")[0]}`);
} finally {
  if (home) rmSync(home.home, { recursive: true, force: true });
  await service.close();
}
