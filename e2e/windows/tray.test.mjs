// zandrel.exe's icon in the notification area under Wine, against the fake service on
// 127.0.0.1: a GUI program that still prints to pipes, the icon with its tooltips, menu and
// notifications, the window closed into the tray with background sync on (and the program
// ending with it off), "Sync now", "Quit", and the start with the session in the tray without
// a window. Wine shows no notification area that a test could look at or click: the program
// writes what it shows to the file of ZANDREL_TRAY_LOG, and tray_poke.exe (a stand-in hand,
// tests/windows/tray_poke.cpp) sends its hidden window what the notification area would.
// Wine has a notification area only with a screen: scripts/test-windows gives it an Xvfb.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startFakeService, GOOD_KEY } from "../lib/fake-service.mjs";
import { runProcess } from "../lib/processes.mjs";
import { peSubsystem } from "../lib/windows-files.mjs";
import { EXE, PREFIX, TRAY_POKE, appAddress, ended, logLines, poke, standIn, standInsRunning, startWindow, until, windowsPath } from "./stand-ins.mjs";

const usersDir = join(PREFIX, "drive_c", "users");
const userDir = () => join(usersDir, readdirSync(usersDir).find((u) => u !== "Public"));
const localAppData = () => join(userDir(), "AppData", "Local");
const settingsFile = () => join(localAppData(), "zandrel", "settings.ini");
const accFolder = () => join(userDir(), "Documents", "Assetto Corsa Competizione");
const liveryFolder = () => join(accFolder(), "Customs", "Liveries");
const checksumCache = () => join(localAppData(), "zandrel", "checksums");

// The menu's items as the tray writes them down, and their places for tray_poke.exe.
const MENU = ["Open zandrel", "Sync now", "Pause background sync", "Quit"];
const item = (name) => MENU.indexOf(name) + 1;

// Without a screen Wine has no notification area: then only what needs none is tested.
const noTray = process.env.DISPLAY ? false : "Wine has no notification area without a screen (Xvfb)";

let service;
let work;
let runs = 0;
const running = [];
// What the other test files expect to find as it was: the settings, an empty Documents.
let savedSettings = null;
let madeAccFolder = false;
let madeChecksums = false;

before(async () => {
  service = await startFakeService({ collections: 2, liveriesPerCollection: 2 });
  work = join(process.env.HOME, "tray");
  mkdirSync(work, { recursive: true });
  assert.ok(existsSync(TRAY_POKE), `${TRAY_POKE} is built with zandrel.exe's tests`);
  savedSettings = existsSync(settingsFile()) ? readFileSync(settingsFile(), "utf8") : null;
  madeAccFolder = !existsSync(accFolder());
  madeChecksums = !existsSync(checksumCache());
});

after(async () => {
  for (const { child, edge } of running) {
    edge.stopAll();
    if (child.exitCode === null) child.kill("SIGKILL");
  }
  await service?.close();
  if (savedSettings === null) rmSync(settingsFile(), { force: true });
  else writeFileSync(settingsFile(), savedSettings);
  if (madeAccFolder) rmSync(accFolder(), { recursive: true, force: true });
  if (madeChecksums) rmSync(checksumCache(), { force: true });
});

/**
 * Writes the settings, then starts `wine zandrel.exe ARGS` with a stand-in Edge and a tray log
 * of this run's own.
 */
function startProgram({ background, args = [], serviceUrl = service.url }) {
  mkdirSync(join(localAppData(), "zandrel"), { recursive: true });
  writeFileSync(settingsFile(), `api-key = ${GOOD_KEY}\r\nbackground-sync = ${background}\r\nnotifications = true\r\n`);
  const edge = standIn(work, `run-${++runs}`);
  const trayLog = join(edge.dir, "tray.log");
  const child = startWindow(work, {
    ...edge.edgeEnv,
    ZANDREL_TRAY_LOG: windowsPath(trayLog),
    ZANDREL_SERVICE_URL: serviceUrl,
    ZANDREL_WEBSITE_URL: serviceUrl,
    ZANDREL_RELEASE_URL: serviceUrl,
  }, args);
  const run = { child, edge, tray: () => logLines(trayLog) };
  running.push(run);
  return run;
}

const hasLine = (lines, pattern) => lines.some((l) => pattern.test(l));
const windowsOpened = (edge) => edge.lines().filter((l) => / args /.test(l)).map(appAddress);
const pagesOpen = (edge) => edge.lines().filter((l) => / events 200$/.test(l)).length;
const screensAsked = (edge) => edge.lines().filter((l) => / event window:navigate /.test(l)).map((l) => l.replace(/^\d+ event window:navigate /, ""));

test("zandrel.exe is a GUI program: no console window of its own, yet a terminal command prints to its pipes", async () => {
  assert.equal(peSubsystem(readFileSync(EXE)), 2, "the Windows GUI subsystem");
  const version = await runProcess("wine", [EXE, "--version"], { cwd: work });
  assert.equal(version.code, 0);
  assert.match(version.stdout, /^zandrel \S+/);
  const unknown = await runProcess("wine", [EXE, "no-such-command"], { cwd: work });
  assert.equal(unknown.code, 2);
  assert.match(unknown.stderr, /unknown command "no-such-command"/);
});

test("background sync on: the icon, its notification after the first sync, the window closed into the tray, Open, Sync now, Pause and Quit", { skip: noTray }, async () => {
  const { child, edge, tray } = startProgram({ background: true });
  try {
    await until("the icon", () => hasLine(tray(), /^added: zandrel$/));
    await until("the window's page", () => pagesOpen(edge) === 1);
    assert.match(child.output, /notification area/);

    // The schedule's first run fills the empty Documents: the icon says so while it runs, and
    // one notification tells what came, leading to the Liveries page.
    await until("the first sync's notification", () => hasLine(tray(), /^notification: /));
    const lines = tray();
    const notice = lines.find((l) => l.startsWith("notification: "));
    assert.match(notice, /^notification: zandrel \| 4 new liveries from Collection \d and 1 more \| \/liveries$/, lines.join("\n"));
    assert.ok(lines.includes("tooltip: zandrel: syncing"), lines.join("\n"));
    assert.equal(readdirSync(liveryFolder()).length, 4);

    // A click on the notification while the window is open: no second window, the open page
    // is asked to show the Liveries screen.
    await poke("notification");
    await until("the open page asked for the Liveries page", () => screensAsked(edge).length === 1);
    assert.deepEqual(screensAsked(edge), ['["/liveries"]']);
    assert.equal(windowsOpened(edge).length, 1);

    // The window closes: the program stays in the tray.
    edge.stopAll();
    await until("the stay in the tray", () => hasLine(tray(), /^window closed: staying in the tray$/));
    assert.equal(child.exitCode, null, "the backend still runs");

    // The menu as it opens; "Open zandrel" opens a new window on the same backend.
    rmSync(edge.stop);
    await poke("menu", item("Open zandrel"));
    await until("the menu", () => hasLine(tray(), /^menu: /));
    assert.ok(tray().includes("menu: Open zandrel | Sync now | [ ] Pause background sync | Quit"), tray().join("\n"));
    await until("a second window's page", () => pagesOpen(edge) === 2);
    const [first, second] = windowsOpened(edge);
    assert.equal(second.port, first.port, "the same backend");
    assert.notEqual(second.code, first.code, "a fresh code");

    // "Sync now" brings what changed, and tells of it.
    const livery = service.liveries.get(1)[0];
    service.changeFile(livery.id, "decals_1.dds", "decals of the tray's sync\n");
    await poke("menu", item("Sync now"));
    await until("the second notification", () => tray().filter((l) => l.startsWith("notification: ")).length === 2);
    assert.match(tray().filter((l) => l.startsWith("notification: "))[1], /^notification: zandrel \| 1 livery updated from Collection 1 \| \/liveries$/);
    assert.equal(readFileSync(join(liveryFolder(), livery.folder_name, "decals_1.dds"), "utf8"), "decals of the tray's sync\n");

    // Closed again; a click on the notification opens the window on the Liveries page.
    edge.stopAll();
    await until("the second stay in the tray", () => tray().filter((l) => l === "window closed: staying in the tray").length === 2);
    rmSync(edge.stop);
    await poke("notification");
    await until("the window on the Liveries page", () => windowsOpened(edge).length === 3);
    assert.equal(windowsOpened(edge)[2].fragment, "#/liveries");

    // Pause: the item is checked and the tooltip says so; chosen again, it resumes.
    await poke("menu", item("Pause background sync"));
    await until("the paused tooltip", () => tray().includes("tooltip: zandrel: background sync paused"));
    const idle = () => tray().filter((l) => l === "tooltip: zandrel").length;
    const idleBefore = idle();
    await poke("menu", item("Pause background sync"));
    await until("the checked item", () => tray().includes("menu: Open zandrel | Sync now | [x] Pause background sync | Quit"));
    await until("the tooltip after the pause", () => idle() > idleBefore);

    // Quit ends the program, its window with it, and takes the icon away.
    await poke("menu", item("Quit"));
    assert.equal(await ended(child), 0, child.output);
    assert.equal(tray().at(-1), "removed");
    await until("the window to end with the backend", () => standInsRunning() === 0, 30000);
  } finally {
    edge.stopAll();
    if (child.exitCode === null) child.kill("SIGKILL");
  }
});

test("background sync off: --background starts in the tray without a window, a click opens it, and closing it ends the program", { skip: noTray }, async () => {
  const { child, edge, tray } = startProgram({ background: false, args: ["--background"] });
  try {
    await until("the icon", () => hasLine(tray(), /^added: zandrel$/));
    // A second start with the session while this one runs adds nothing.
    const again = await runProcess("wine", [EXE, "--background"], { cwd: work, env: edge.edgeEnv });
    assert.equal(again.code, 0);
    assert.match(again.stdout, /already running/);
    // Explorer starting again gets the icon back.
    await poke("explorer");
    await until("the icon again", () => tray().filter((l) => /^added: zandrel(: background sync is off)?$/.test(l)).length === 2);
    assert.equal(windowsOpened(edge).length, 0, "no window at the start");

    await poke("click");
    await until("the window's page", () => pagesOpen(edge) === 1);
    assert.equal(windowsOpened(edge)[0].fragment, "");
    edge.stopAll();
    assert.equal(await ended(child), 0, child.output);
    assert.equal(tray().at(-1), "removed");
  } finally {
    edge.stopAll();
    if (child.exitCode === null) child.kill("SIGKILL");
  }
});

test("a failed background sync shows on the icon and in one notification", { skip: noTray }, async () => {
  // Nothing answers on the service's address.
  const { child, edge, tray } = startProgram({ background: true, args: ["--background"], serviceUrl: "http://127.0.0.1:9" });
  try {
    await until("the failed look", () => tray().includes("tooltip: zandrel: the last sync failed"));
    await until("the notification", () => hasLine(tray(), /^notification: /));
    assert.match(tray().find((l) => l.startsWith("notification: ")), /^notification: zandrel \| Background sync failed: .+ \| \/liveries$/);
    await poke("menu", item("Quit"));
    assert.equal(await ended(child), 0, child.output);
    assert.equal(windowsOpened(edge).length, 0, "no window all along");
  } finally {
    edge.stopAll();
    if (child.exitCode === null) child.kill("SIGKILL");
  }
});
