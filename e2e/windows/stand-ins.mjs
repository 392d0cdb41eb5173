// What the tests of zandrel.exe's window and tray under Wine share: the desktop program started
// in the background, the stand-in Edge (tests/windows/fake_edge.cpp) with its log and stop
// file, and the stand-in hand on the tray icon (tests/windows/tray_poke.cpp). Both stand-ins
// are built beside zandrel.exe.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { runProcess } from "../lib/processes.mjs";

export const EXE = process.env.ZANDREL_EXE;
export const PREFIX = process.env.WINEPREFIX;
if (!EXE || !PREFIX) throw new Error("run through scripts/test-windows (ZANDREL_EXE, WINEPREFIX)");
export const FAKE_EDGE = join(dirname(EXE), "fake_edge.exe");
export const TRAY_POKE = join(dirname(EXE), "tray_poke.exe");

/** A Linux path as a Windows program sees it (drive Z: is the Linux root under Wine). */
export const windowsPath = (path) => "Z:" + path.replaceAll("/", "\\");

/** Lines of a log file written by a stand-in or the tray (none while it is missing). */
export const logLines = (path) => (existsSync(path) ? readFileSync(path, "utf8").split("\n").filter(Boolean) : []);

export async function until(what, check, timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

/**
 * The stand-in Edges of one test: a fresh log and stop file in a folder of their own under
 * `work`. `env` is what they need, `edgeEnv` also makes zandrel.exe start them; `stopAll()`
 * ends every one of them.
 */
export function standIn(work, name) {
  const dir = join(work, name);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const stand = { dir, log: join(dir, "edge.log"), stop: join(dir, "stop") };
  stand.env = { FAKE_EDGE_LOG: windowsPath(stand.log), FAKE_EDGE_STOP: windowsPath(stand.stop) };
  // zandrel.exe told to take the stand-in for Edge.
  stand.edgeEnv = { ZANDREL_EDGE: windowsPath(FAKE_EDGE), ...stand.env };
  stand.lines = () => logLines(stand.log);
  stand.stopAll = () => writeFileSync(stand.stop, "");
  return stand;
}

/** Starts `wine zandrel.exe ARGS` in the background, collecting its output. */
export function startWindow(work, env, args = []) {
  const child = spawn("wine", [EXE, ...args], { cwd: work, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  child.output = "";
  child.stdout.on("data", (d) => (child.output += d));
  child.stderr.on("data", (d) => (child.output += d));
  child.ended = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return child;
}

export async function ended(child, timeout = 60000) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`zandrel.exe did not end:\n${child.output}`)), timeout);
  });
  try {
    return await Promise.race([child.ended, limit]);
  } finally {
    clearTimeout(timer);
  }
}

/** The address that a stand-in was started with, from its "args" line. */
export function appAddress(argsLine) {
  const m = argsLine.match(/--app=(http:\/\/127\.0\.0\.1:(\d+)\/\?code=([0-9a-f]{64}))(#\S*)?(\s|$)/);
  assert.ok(m, argsLine);
  return { url: m[1], port: Number(m[2]), code: m[3], fragment: m[4] ?? "" };
}

/** Linux processes of the stand-in under Wine (Wine shows the Windows program's path). */
export function standInsRunning() {
  const ps = execFileSync("ps", ["-eo", "args"], { encoding: "utf8" });
  return ps.split("\n").filter((l) => l.includes("fake_edge.exe") && !l.includes("ps -eo")).length;
}

/** The hand on the tray icon: `tray_poke.exe ARGS` (find, menu N, click, notification, explorer). */
export async function poke(...args) {
  const run = await runProcess("wine", [TRAY_POKE, ...args.map(String)], { timeout: 60000 });
  assert.equal(run.code, 0, `tray_poke ${args.join(" ")} ended with ${run.code}: ${run.stderr}`);
}
