// The window of zandrel.exe under Wine: started without arguments it runs the browser-mode
// backend and opens Microsoft Edge in app mode on it. Wine has no Edge, so a stand-in of the
// tests' own (tests/windows/fake_edge.cpp, built beside zandrel.exe) takes its place: it
// records its command line, loads the page address and holds the page's event stream open as
// the page would. Run by scripts/test-windows, which makes the prefix.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { FAKE_EDGE, PREFIX, appAddress, ended, standIn as newStandIn, standInsRunning, startWindow as start, until, windowsPath } from "./stand-ins.mjs";

const usersDir = join(PREFIX, "drive_c", "users");
const userDir = () => join(usersDir, readdirSync(usersDir).find((u) => u !== "Public"));
const localAppData = () => join(userDir(), "AppData", "Local");
const APP_PATHS = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

let work;
let runs = 0;
const stands = [];

before(() => {
  work = join(process.env.HOME, "window");
  mkdirSync(work, { recursive: true });
  assert.ok(existsSync(FAKE_EDGE), `${FAKE_EDGE} is built with zandrel.exe's tests`);
});

after(() => {
  // Every stand-in still running goes.
  for (const { stop } of stands) writeFileSync(stop, "");
});

/** A fresh log and stop file for the stand-ins of one test. */
function standIn() {
  const stand = newStandIn(work, `edge-${++runs}`);
  stands.push(stand);
  return stand;
}

/** Starts `wine zandrel.exe` (no arguments) in the background. */
const startWindow = (env) => start(work, env);

test("the window: Edge opens on a one-time code, a second start reuses the backend, closing the window ends it", async () => {
  const edge = standIn();
  const child = startWindow({ ZANDREL_EDGE: windowsPath(FAKE_EDGE), ...edge.env });
  try {
    await until("the stand-in's event stream", () => edge.lines().some((l) => / events 200$/.test(l)));
    const [argsLine] = edge.lines().filter((l) => / args /.test(l));
    const first = appAddress(argsLine);
    // An app window of its own profile under the local application data, at 1024 x 768.
    assert.match(argsLine, /--user-data-dir=C:\\users\\[^\\]+\\AppData\\Local\\zandrel\\window(\s|$)/i);
    assert.match(argsLine, /--window-size=1024,768/);
    assert.match(argsLine, /--no-first-run/);
    assert.doesNotMatch(argsLine, /token/i);
    assert.ok(edge.lines().some((l) => / load 303$/.test(l)), edge.lines().join("\n"));

    // The code was spent by the stand-in's page load: nobody else gets in with it.
    const again = await fetch(first.url, { redirect: "manual" });
    assert.equal(again.status, 401);
    assert.equal(again.headers.get("set-cookie"), null);
    // No call without the cookie.
    const call = await fetch(`http://127.0.0.1:${first.port}/bridge/call`, { method: "POST", body: "{}" });
    assert.equal(call.status, 401);
    // The hand-off record keeps its secret under the user's data protection.
    const record = JSON.parse(readFileSync(join(localAppData(), "zandrel", "window.json"), "utf8"));
    assert.equal(record.port, first.port);
    assert.match(record.secret, /^dpapi:v1:/);

    // A second start asks the running backend for a new window and ends.
    const second = startWindow({ ZANDREL_EDGE: windowsPath(FAKE_EDGE), ...edge.env });
    assert.equal(await ended(second), 0, second.output);
    assert.match(second.output, /already running/);
    await until("a second window", () => edge.lines().filter((l) => / events 200$/.test(l)).length === 2);
    const opened = edge.lines().filter((l) => / args /.test(l)).map(appAddress);
    assert.equal(opened.length, 2);
    assert.equal(opened[1].port, first.port, "the same backend");
    assert.notEqual(opened[1].code, first.code, "a fresh code");
    assert.equal(child.exitCode, null, "the first backend still runs");

    // Both windows close: the backend sees its pages gone and ends.
    writeFileSync(edge.stop, "");
    assert.equal(await ended(child), 0, child.output);
    assert.equal(existsSync(join(localAppData(), "zandrel", "window.json")), false);
  } finally {
    writeFileSync(edge.stop, "");
    if (child.exitCode === null) child.kill("SIGKILL");
  }
});

test("the window finds Edge through the registry's App Paths", async () => {
  const edge = standIn();
  execFileSync("wine", ["reg", "add", APP_PATHS, "/ve", "/d", windowsPath(FAKE_EDGE), "/f"], { stdio: "ignore" });
  const child = startWindow(edge.env);
  try {
    await until("the stand-in's event stream", () => edge.lines().some((l) => / events 200$/.test(l))).catch((e) => {
      throw new Error(`${e.message}\n${child.output}`);
    });
    const [argsLine] = edge.lines().filter((l) => / args /.test(l));
    appAddress(argsLine);
    writeFileSync(edge.stop, "");
    assert.equal(await ended(child), 0, child.output);
  } finally {
    writeFileSync(edge.stop, "");
    if (child.exitCode === null) child.kill("SIGKILL");
    execFileSync("wine", ["reg", "delete", APP_PATHS, "/f"], { stdio: "ignore" });
  }
});

test("the window's browser ends with its backend", async () => {
  const edge = standIn();
  const child = startWindow({ ZANDREL_EDGE: windowsPath(FAKE_EDGE), ...edge.env });
  try {
    await until("the stand-in's event stream", () => edge.lines().some((l) => / events 200$/.test(l)));
    assert.equal(standInsRunning(), 1);
    // The backend ends at once, as when its console is closed.
    child.kill("SIGKILL");
    await ended(child);
    await until("the stand-in to end with the backend", () => standInsRunning() === 0, 30000);
  } finally {
    writeFileSync(edge.stop, "");
  }
});
