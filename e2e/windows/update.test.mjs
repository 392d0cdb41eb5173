// The self-update of zandrel.exe under Wine: scripts/make-release lays out and signs the
// release of the next version (zandrel_next.exe, the same program reporting the next version)
// with a throw-away key, a release host on 127.0.0.1 serves it, and a copy of this build,
// installed in a folder named outside ASCII, finds it, verifies it, moves itself into
// old_versions, installs it and restarts into it; a tampered or unsigned file changes nothing.
// Run by scripts/test-windows, which makes the prefix.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { freePort } from "../lib/zandrel.mjs";
import { runProcess, watchServe } from "../lib/processes.mjs";
import { startReleaseHost, tampered } from "../lib/release-host.mjs";

const EXE = process.env.ZANDREL_EXE;
const PREFIX = process.env.WINEPREFIX;
if (!EXE || !PREFIX) throw new Error("run through scripts/test-windows (ZANDREL_EXE, WINEPREFIX)");
const NEXT_EXE = join(dirname(EXE), "zandrel_next.exe");
const MAKE_RELEASE = new URL("../../scripts/make-release", import.meta.url).pathname;

const usersDir = join(PREFIX, "drive_c", "users");
const userDir = () => join(usersDir, readdirSync(usersDir).find((u) => u !== "Public"));
// Where a per-user install puts it, in a folder whose name Windows gets in UTF-16 only.
const INSTALL_NAME = "Zoë 車 zandrel";
const installRoot = () => join(userDir(), "AppData", "Local", "Programs");

/** Runs a Windows program under Wine; resolves with its exit code and output. */
const wine = (args, options) => runProcess("wine", args, { cwd: work, ...options });

async function versionOf(exe) {
  const run = await wine([exe, "--version"]);
  const m = run.stdout.match(/^zandrel (\S+) \((\S+)\)\r?$/m);
  assert.ok(m, run.stdout + run.stderr);
  return [m[1], m[2]];
}

/** Linux ids of the Wine processes running a program from `folder`. */
function winePids(folder) {
  const ids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "utf8");
      if (cmdline.includes(folder) && !cmdline.includes("wineserver")) ids.push(Number(entry));
    } catch {
      // Gone already.
    }
  }
  return ids;
}

let work;
let tmp;
let host;
let pubkey;
let version;
let next;
let commit;
let release;
const env = () => ({ ZANDREL_RELEASE_URL: `${host.url}/windows`, ZANDREL_RELEASE_PUBKEY: pubkey, ZANDREL_SERVICE_URL: host.url, ZANDREL_WEBSITE_URL: host.url });

/** A copy of this build installed in a folder of its own; returns its folder. */
function install(suffix) {
  const dir = join(installRoot(), `${INSTALL_NAME} ${suffix}`);
  mkdirSync(dir, { recursive: true });
  copyFileSync(EXE, join(dir, "zandrel.exe"));
  return dir;
}

before(async () => {
  if (!existsSync(NEXT_EXE)) throw new Error(`no ${NEXT_EXE}: build the tests first (make test-windows)`);
  tmp = join(process.env.HOME, "update");
  work = join(tmp, "work");
  mkdirSync(work, { recursive: true });
  execFileSync("minisign", ["-G", "-W", "-p", join(tmp, "key.pub"), "-s", join(tmp, "key.sec")], { stdio: "ignore" });
  pubkey = readFileSync(join(tmp, "key.pub"), "utf8").split("\n")[1].trim();
  [version, commit] = await versionOf(EXE);
  [next] = await versionOf(NEXT_EXE);
  assert.notEqual(next, version);
  release = join(tmp, "release");
  host = await startReleaseHost(release);
  execFileSync(MAKE_RELEASE, ["-v", next, "-c", commit, "-s", join(tmp, "key.sec"), "-p", join(tmp, "key.pub"), "-u", host.url, "-w", NEXT_EXE, release], { stdio: "pipe" });
});

after(async () => {
  await host?.close();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

test("the release names zandrel.exe alone, stripped and signed", () => {
  const manifest = JSON.parse(readFileSync(join(release, "windows", "current.json"), "utf8"));
  assert.deepEqual(manifest.files, [{ name: "zandrel.exe", path: `${host.url}/windows/${next}/zandrel.exe` }]);
  assert.equal(manifest.version, next);
  assert.match(readFileSync(join(release, "windows", next, "zandrel.exe.minisig"), "utf8"), /^trusted comment: timestamp:\d+\tfile:zandrel\.exe\t/m);
  assert.ok(!readFileSync(join(release, "windows", next, "zandrel.exe")).includes(".debug_info"));
});

test("the running zandrel.exe moves into old_versions, the new one takes its name and the restart runs it", async () => {
  const dir = install("app");
  const exe = join(dir, "zandrel.exe");
  const port = await freePort();
  const child = spawn("wine", [exe, "serve", "--no-browser", "--listen", `127.0.0.1:${port}`], { cwd: work, env: { ...process.env, ...env() }, stdio: ["ignore", "pipe", "pipe"] });
  const served = watchServe(child);
  try {
    const url = await served.address;
    const origin = new URL(url).origin;
    const token = new URL(url).searchParams.get("token");
    const call = async (object, method) => {
      const response = await fetch(`${origin}/bridge/call`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ object, method, args: [] }),
      });
      assert.equal(response.status, 200, await response.clone().text());
      return await response.json();
    };

    const check = (await call("checks", "CheckVersion")).result;
    assert.equal(check.is_newer, true, JSON.stringify(check));
    assert.deepEqual(check.current, { version, commit });
    assert.equal(check.remote.version, next);

    const updated = await call("update", "Update");
    assert.equal(updated.error, undefined, JSON.stringify(updated));
    assert.deepEqual(readFileSync(exe), readFileSync(join(release, "windows", next, "zandrel.exe")));
    assert.deepEqual(readFileSync(join(dir, "old_versions", version, "zandrel.exe")), readFileSync(EXE));
    assert.deepEqual(readdirSync(dir).sort(), ["old_versions", "zandrel.exe"]);

    // The old process starts the new executable and ends; the new one answers on the same
    // address with the same token.
    const exited = new Promise((r) => (child.exitCode !== null ? r(child.exitCode) : child.on("exit", r)));
    await call("update", "Restart").then(
      (answer) => assert.fail(`the restart answered ${JSON.stringify(answer)}`),
      () => {},
    );
    assert.equal(await exited, 0);
    const until = Date.now() + 60000;
    let after;
    for (;;) {
      after = await call("checks", "CheckVersion").then((a) => a.result, () => undefined);
      if (after?.current?.version === next) break;
      assert.ok(Date.now() < until, `no answer from the new version: ${JSON.stringify(after)}\n${served.stderr()}`);
      await new Promise((r) => setTimeout(r, 500));
    }
    assert.equal(after.is_newer, undefined, JSON.stringify(after));
    assert.deepEqual(await versionOf(exe), [next, commit]);
    // The new program got the same arguments (the same address) and the same standard output.
    const serving = () => [...served.stdout().matchAll(/Serving on (\S+)/g)].map((m) => m[1]);
    for (let i = 0; i < 100 && serving().length < 2; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(serving(), [url, url]);
  } finally {
    child.kill("SIGTERM");
    // The restarted program is no child of ours.
    for (const id of winePids(`${INSTALL_NAME} app`)) {
      try {
        process.kill(id, "SIGKILL");
      } catch {
        // Ended on its own.
      }
    }
  }
});

test("a tampered or unsigned zandrel.exe changes nothing; the signed one installs from the terminal", async () => {
  const path = `/windows/${next}/zandrel.exe`;
  const good = readFileSync(join(release, "windows", next, "zandrel.exe"));
  const cases = [
    ["tampered", [[path, tampered(good)]], /verification of zandrel\.exe failed: the signature does not match the file's content/],
    ["unsigned", [[`${path}.minisig`, null]], /verification of zandrel\.exe failed: no valid signature at .*zandrel\.exe\.minisig: bad status: .*404/],
  ];
  for (const [what, overrides, error] of cases) {
    host.reset();
    for (const [at, bytes] of overrides) host.override(at, bytes);
    const dir = install(what);
    const refused = await wine([join(dir, "zandrel.exe"), "update"], { env: env() });
    assert.equal(refused.code, 1, `${what}: ${refused.stdout}${refused.stderr}`);
    assert.match(refused.stderr, error, what);
    assert.deepEqual(readFileSync(join(dir, "zandrel.exe")), readFileSync(EXE), what);
    assert.deepEqual(readdirSync(dir).sort(), ["old_versions", "zandrel.exe"], what);
    assert.deepEqual(readdirSync(join(dir, "old_versions", version)), [], what);
  }

  host.reset();
  const dir = install("terminal");
  const updated = await wine([join(dir, "zandrel.exe"), "update"], { env: env() });
  assert.equal(updated.code, 0, updated.stdout + updated.stderr);
  assert.match(updated.stdout, new RegExp(`^Updated to zandrel ${next.replaceAll(".", "\\.")} \\(${commit}\\)\\. The replaced files are kept in C:\\\\users\\\\[^\\\\]+\\\\AppData\\\\Local\\\\Programs\\\\${INSTALL_NAME} terminal\\\\old_versions\\\\${version.replaceAll(".", "\\.")}\\.\\r?$`, "im"));
  assert.deepEqual(readFileSync(join(dir, "zandrel.exe")), good);
  assert.deepEqual(readFileSync(join(dir, "old_versions", version, "zandrel.exe")), readFileSync(EXE));
});
