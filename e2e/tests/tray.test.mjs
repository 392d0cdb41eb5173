// The desktop program's tray icon and notifications on Linux: the real executable's window
// under Xvfb, on a private session bus where stand-ins for the tray host and the notification
// service record what it registers and sends, and drive its menu as a desktop does.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { SCREENSHOTS } from "../lib/browser.mjs";
import { childProcesses, desktopEnv, startDesktopServices, startSessionBus, startXvfb, waitFor } from "../lib/desktop.mjs";
import { GOOD_KEY, startFakeService } from "../lib/fake-service.mjs";
import { ZANDREL_BIN, prepareHome, processesIn } from "../lib/zandrel.mjs";

const WINDOW_MODULE = join(ZANDREL_BIN, "..", "zandrel-window.so");
const TRAY_MODULE = join(ZANDREL_BIN, "..", "zandrel-tray.so");
const skip = !existsSync(ZANDREL_BIN) || !existsSync(WINDOW_MODULE) || !existsSync(TRAY_MODULE) ? `no window build at ${ZANDREL_BIN}` : undefined;

/**
 * The window program (`args`: [] or ["--background"]) on `display` and the session bus at
 * `busAddress`. With ZANDREL_SCREENSHOT, each window it opens writes the page to `shot` once
 * the page is ready and closes again.
 */
function startDesktop({ service, display, busAddress, settings, args = [] }) {
  const home = prepareHome({ apiKey: GOOD_KEY, settings });
  const shot = join(home.home, "window.png");
  const child = spawn(ZANDREL_BIN, args, {
    cwd: home.work,
    env: {
      ...process.env,
      ...home.env(service.url),
      ...desktopEnv(display, busAddress),
      ZANDREL_SCREENSHOT: shot,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    ...home,
    pid: child.pid,
    shot,
    output: () => output,
    exited,
    running: () => child.exitCode === null && child.signalCode === null,
    /** Waits for the next screenshot, which means a window opened and showed the page; keeps it as `name`. */
    async windowShown(name) {
      await waitFor(() => existsSync(shot), `a window (${name})`, 120000);
      // The window writes the picture, then closes, and its process (with WebKit's under it)
      // ends: taken away, the next window's shows anew.
      await waitFor(() => childProcesses(child.pid, "zandrel").length === 0, "the window's process to end");
      mkdirSync(SCREENSHOTS, { recursive: true });
      copyFileSync(shot, join(SCREENSHOTS, `${name}.png`));
      rmSync(shot);
    },
    async stop() {
      if (this.running()) child.kill("SIGTERM");
      await exited;
      // WebKit's helper processes (in the same working folder) end a moment after the program.
      await waitFor(() => processesIn(home.work).length === 0, "WebKit's helper processes to end");
      child.stdout.destroy();
      child.stderr.destroy();
      rmSync(home.home, { recursive: true, force: true });
    },
  };
}

const folders = (dir) => readdirSync(dir).sort();

/** The window's libraries (GTK, WebKitGTK, Mesa's GL) that process `pid` has mapped. */
const windowLibraries = (pid) => [
  ...new Set(
    readFileSync(`/proc/${pid}/maps`, "utf8")
      .split("\n")
      .map((line) => line.split(/\s+/)[5] ?? "")
      .filter((file) => /lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk|GL|EGL|gallium|LLVM)/.test(file)),
  ),
];

describe("tray and notifications on Linux", { skip }, () => {
  let xvfb;
  let dir;
  before(async () => {
    xvfb = await startXvfb();
    dir = mkdtempSync(join(tmpdir(), "zandrel-bus-"));
  });
  after(async () => {
    await xvfb?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  /** A fresh bus with the given services, the fake service and the program; `run(s)` gets all. */
  async function withDesktop({ tray = true, notifications = true, settings, args, serviceOptions }, run) {
    const busDir = mkdtempSync(join(dir, "bus-"));
    const bus = await startSessionBus(busDir);
    const services = tray || notifications ? await startDesktopServices(bus.address, { tray, notifications }) : undefined;
    const service = await startFakeService(serviceOptions);
    const app = startDesktop({ service, display: xvfb.display, busAddress: bus.address, settings, args });
    try {
      await run({ app, services, service });
    } catch (error) {
      error.message += `\nprogram output:\n${app.output()}`;
      throw error;
    } finally {
      await app.stop();
      services?.close();
      await service.close();
      await bus.stop();
    }
  }

  it("starts in the tray, syncs in the background, notifies, and its menu works", async () => {
    await withDesktop(
      { settings: { "background-sync": "true" }, args: ["--background"], serviceOptions: { collections: 2, liveriesPerCollection: 2 } },
      async ({ app, services, service }) => {
        // The icon is registered with the tray host, with the logo and the menu of four entries.
        const item = await services.item();
        assert.match(item.path, /^\//);
        const properties = await services.itemProperties();
        assert.equal(properties.Id, "zandrel");
        assert.equal(properties.Status, "Active");
        assert.ok(existsSync(join(properties.IconThemePath, "zandrel.png")), "the icon files are written");
        const labels = (await services.menu()).filter((e) => e.type !== "separator").map((e) => e.label);
        assert.deepEqual(labels, ["Open zandrel", "Sync now", "Pause background sync", "Quit"]);
        // For hosts that cannot read the icon's folder, its pixels (64 × 64 ARGB32); the tooltip
        // says what the title says.
        assert.deepEqual(
          properties.IconPixmap.map(([w, h, pixels]) => [w, h, pixels.length]),
          [[64, 64, 64 * 64 * 4]],
        );
        assert.equal(properties.ToolTip[2], properties.Title);
        // What hosts ask besides the layout: one item's properties, and whether to read it anew.
        const quit = (await services.menu()).find((e) => e.label === "Quit");
        const [[[id, quitProperties]]] = await services.menuCall("GetGroupProperties", "aias", [[quit.id], ["label"]]);
        assert.equal(id, quit.id);
        assert.deepEqual(Object.keys(quitProperties), ["label"]);
        assert.deepEqual(await services.menuCall("AboutToShow", "i", [0]), [false]);

        // The schedule's run at start brings the service's liveries; one notice tells of them.
        const all = [...service.liveries.values()].flat();
        await waitFor(() => folders(app.liveryFolder).length === all.length, "the liveries of the run at start");
        assert.deepEqual(folders(app.liveryFolder), all.map((l) => l.folder_name).sort());
        const notice = await waitFor(() => services.notices[0], "the notice of the run at start");
        assert.equal(notice.app, "zandrel");
        assert.equal(notice.body, "4 new liveries from Collection 1 and 1 more");
        assert.deepEqual(notice.actions, ["default", "Open"]);
        // Started in the tray: no window so far, and none of the window's libraries.
        assert.equal(existsSync(app.shot), false);
        assert.deepEqual(childProcesses(app.pid, "zandrel"), []);
        assert.deepEqual(windowLibraries(app.pid), []);

        // "Open zandrel" opens the window, a process of its own: its command line, which every
        // user can read, and its environment carry no address of the page.
        await services.click("Open zandrel");
        const windowPid = await waitFor(() => childProcesses(app.pid, "zandrel")[0], "the window's process");
        const commandLine = readFileSync(`/proc/${windowPid}/cmdline`, "utf8").split("\0").filter(Boolean);
        assert.deepEqual(commandLine.slice(1), ["--window-process"]);
        assert.doesNotMatch(readFileSync(`/proc/${windowPid}/environ`, "utf8"), /[?](code|token)=|ZANDREL_SERVE_TOKEN/);
        // Closed, the program stays in the tray.
        await app.windowShown("tray-reopened-window");
        assert.equal(app.running(), true);
        // The window was a process of its own: the tray never mapped what it drew with.
        assert.deepEqual(windowLibraries(app.pid), []);
        assert.equal((await services.itemProperties()).Id, "zandrel");

        // A click on the notice opens the window on the Liveries page.
        services.invoke(notice.id);
        await app.windowShown("tray-notice-liveries");

        // "Sync now" runs a sync: a file the service changed arrives, and a notice tells of it.
        const syncNow = async (livery, content, count) => {
          service.changeFile(livery.id, "decals_1.dds", content);
          await services.click("Sync now");
          const file = join(app.liveryFolder, livery.folder_name, "decals_1.dds");
          await waitFor(() => existsSync(file) && readFileSync(file, "utf8") === content, "the changed file");
          return await waitFor(() => services.notices[count - 1], `notice ${count}`);
        };
        // The notice clicked is gone: the next one is new. One still shown is replaced instead
        // of stacked.
        const second = await syncNow(all[0], "repainted\n", 2);
        assert.equal(second.replacesId, 0);
        assert.equal(second.body, "1 livery updated from Collection 1");
        const third = await syncNow(all[3], "repainted\n", 3);
        assert.equal(third.replacesId, second.id);
        assert.equal(third.body, "1 livery updated from Collection 2");

        // "Pause background sync" is a check item that follows the schedule, and the icon with it.
        const pause = async () => (await services.menu()).find((e) => e.label === "Pause background sync");
        assert.equal((await pause()).toggleState, 0);
        await services.click("Pause background sync");
        await waitFor(async () => (await pause()).toggleState === 1, "the pause item checked");
        assert.equal((await services.itemProperties()).IconName, "zandrel-paused");
        await services.click("Pause background sync");
        await waitFor(async () => (await pause()).toggleState === 0, "the pause item unchecked");
        assert.equal((await services.itemProperties()).IconName, "zandrel");

        // A run that fails marks the icon and is told once, with the reason.
        await service.close();
        await services.click("Sync now");
        await waitFor(async () => (await services.itemProperties()).IconName === "zandrel-failed", "the failed icon");
        assert.equal((await services.itemProperties()).Title, "zandrel: the last sync failed");
        const failure = await waitFor(() => services.notices[3], "the notice of the failed run");
        assert.match(failure.body, /^Background sync failed: /);
        assert.equal(failure.replacesId, third.id);

        // "Quit" ends the program.
        await services.click("Quit");
        assert.deepEqual(await app.exited, { code: 0, signal: null });
      },
    );
  });

  it("ends when the window closes with background sync off", async () => {
    await withDesktop({ settings: { "background-sync": "false" }, serviceOptions: { collections: 1, liveriesPerCollection: 1 } }, async ({ app, services }) => {
      // The icon shows while the program runs, whatever the setting.
      await services.item();
      assert.equal((await services.itemProperties()).Title, "zandrel: background sync is off");
      await app.windowShown("tray-background-off");
      assert.deepEqual(await app.exited, { code: 0, signal: null });
      // Nothing ran in the background.
      assert.deepEqual(services.notices, []);
      assert.deepEqual(folders(app.liveryFolder), []);
    });
  });

  it("opens the window and ends with it when no tray host is there", async () => {
    // Background sync on and started for the tray, but no StatusNotifierWatcher on the bus.
    await withDesktop(
      { tray: false, settings: { "background-sync": "true", "log-level": "warning" }, args: ["--background"], serviceOptions: { collections: 1, liveriesPerCollection: 1 } },
      async ({ app }) => {
        await app.windowShown("tray-no-host");
        assert.deepEqual(await app.exited, { code: 0, signal: null });
        assert.match(app.output(), /no tray icon/);
      },
    );
  });
});
