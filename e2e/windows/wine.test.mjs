// zandrel.exe under Wine against the fake service on 127.0.0.1: sync into an empty Wine
// prefix's Documents folder, a second run that finds everything unchanged, a changed and a
// withdrawn file, the protected API key in the settings file, a sync through the bridge of
// `zandrel.exe serve`, the demo, and the command line in Windows's words ("/?", the help,
// WinHTTP's errors, backslash paths, the Recycle Bin). Run by scripts/test-windows, which makes the prefix.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer, request } from "node:http";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startFakeService, GOOD_KEY } from "../lib/fake-service.mjs";
import { runProcess, watchServe } from "../lib/processes.mjs";

const EXE = process.env.ZANDREL_EXE;
const PREFIX = process.env.WINEPREFIX;
if (!EXE || !PREFIX) throw new Error("run through scripts/test-windows (ZANDREL_EXE, WINEPREFIX)");

// The Windows user's folders inside the prefix.
const usersDir = join(PREFIX, "drive_c", "users");
const userDir = () => join(usersDir, readdirSync(usersDir).find((u) => u !== "Public"));
const documents = () => join(userDir(), "Documents");
const accFolder = () => join(documents(), "Assetto Corsa Competizione");
const liveryFolder = () => join(accFolder(), "Customs", "Liveries");
const localAppData = () => join(userDir(), "AppData", "Local");
const settingsFile = () => join(localAppData(), "zandrel", "settings.ini");

/** Runs zandrel.exe under Wine and resolves with its exit code and output. */
const runExe = (args, options) => runProcess("wine", [EXE, ...args], options);

async function syncJson(env) {
  const run = await runExe(["sync", "--json"], { cwd: work, env });
  assert.equal(run.code, 0, run.stderr + run.stdout);
  return JSON.parse(run.stdout);
}

const statuses = (outcome) => Object.fromEntries(outcome.items.map((i) => [i.Livery.folder_name ?? i.Livery.FolderName, i.Status]));

let service;
let work;
let env;

before(async () => {
  // One livery folder named outside ASCII: Windows gets every path in UTF-16.
  service = await startFakeService({ collections: 2, liveriesPerCollection: 2, carFiles: true, folderName: (id) => (id === 103 ? "Écurie_Zoë_車_103" : undefined) });
  // A working folder without a settings.ini: the one under the local application data counts.
  work = join(process.env.HOME, "work");
  mkdirSync(work, { recursive: true });
  mkdirSync(join(localAppData(), "zandrel"), { recursive: true });
  writeFileSync(settingsFile(), `api-key = ${GOOD_KEY}\r\ndds-only = false\r\n`);
  env = { ZANDREL_SERVICE_URL: service.url, ZANDREL_WEBSITE_URL: service.url, ZANDREL_RELEASE_URL: service.url };
});

after(async () => {
  await service?.close();
});

test("--version and --help answer as on Linux", async () => {
  const version = await runExe(["--version"], { cwd: work });
  assert.equal(version.code, 0);
  assert.match(version.stdout, /^zandrel \S+/);
  const help = await runExe(["--help"], { cwd: work });
  assert.equal(help.code, 0);
  assert.match(help.stdout, /sync/);
});

test("/? is the help, of the program and of a command, and sync's help speaks of Windows", async () => {
  const help = await runExe(["/?"], { cwd: work });
  assert.equal(help.code, 0, help.stderr);
  assert.match(help.stdout, /^zandrel keeps the liveries/);
  assert.doesNotMatch(help.stderr, /unknown command/);
  const syncHelp = await runExe(["sync", "/?"], { cwd: work });
  assert.equal(syncHelp.code, 0, syncHelp.stderr);
  assert.match(syncHelp.stdout, /^Usage: zandrel sync /);
  // No Linux launch option: Steam runs none through a shell on Windows; what works instead.
  assert.doesNotMatch(syncHelp.stdout, /%command%|\(Linux\)/);
  assert.match(syncHelp.stdout, /Steam launch option: none on Windows/);
  assert.match(syncHelp.stdout, /Run "zandrel sync" before you start the game/);
  assert.match(syncHelp.stdout, /go to the Recycle Bin first/);
  const cleanHelp = await runExe(["clean", "/?"], { cwd: work });
  assert.equal(cleanHelp.code, 0, cleanHelp.stderr);
  assert.match(cleanHelp.stdout, /They go to the Recycle Bin/);
});

test("sync fills the empty prefix's Documents, and a second run finds everything unchanged", async () => {
  assert.equal(existsSync(liveryFolder()), false);
  const first = await syncJson(env);
  assert.equal(first.items.length, 4);
  for (const item of first.items) assert.equal(item.Status, "Created", JSON.stringify(item));
  // Every file of every livery, with the service's bytes.
  for (const [id, content] of service.files) {
    const [liveryId, name] = id.split("/");
    const livery = [...service.liveries.values()].flat().find((l) => String(l.id) === liveryId);
    if (name.startsWith("car_")) continue;
    const local = join(liveryFolder(), livery.folder_name, name);
    assert.deepEqual(readFileSync(local), Buffer.from(content), local);
  }
  for (const livery of [...service.liveries.values()].flat()) {
    assert.ok(existsSync(join(liveryFolder(), livery.folder_name, "zandrel.txt")), livery.folder_name);
  }
  assert.ok(readdirSync(liveryFolder()).includes("Écurie_Zoë_車_103"));
  // Every path shown in Windows's form.
  for (const file of first.items.flatMap((i) => i.LiveryFiles)) {
    assert.match(file.LocalFilePath, /^C:\\users\\[^/]+$/i, file.LocalFilePath);
  }
  const clean = await runExe(["clean", "--dry-run", "--json"], { cwd: work, env });
  assert.equal(clean.code, 0, clean.stderr + clean.stdout);
  assert.match(JSON.parse(clean.stdout).liveryFolder, /^C:\\users\\[^\\/]+\\Documents\\Assetto Corsa Competizione\\Customs\\Liveries$/i);
  const second = await syncJson(env);
  for (const item of second.items) assert.equal(item.Status, "Unchanged", JSON.stringify(item));
  assert.equal(second.summary.files_created + second.summary.files_updated + second.summary.files_removed, 0);
});

test("a changed and a withdrawn file are updated and removed", async () => {
  const livery = service.liveries.get(1)[0];
  const folder = join(liveryFolder(), livery.folder_name);
  service.changeFile(livery.id, "decals_1.dds", "new decals\n");
  service.withdrawFile(livery.id, "sponsors_1.dds");
  assert.ok(existsSync(join(folder, "sponsors_1.dds")));
  const run = await syncJson(env);
  const item = run.items.find((i) => i.Livery.id === livery.id);
  assert.equal(item.Status, "Updated", JSON.stringify(item));
  assert.equal(readFileSync(join(folder, "decals_1.dds"), "utf8"), "new decals\n");
  assert.equal(existsSync(join(folder, "sponsors_1.dds")), false);
  const withdrawn = item.LiveryFiles.find((f) => f.name === "sponsors_1.dds");
  assert.equal(withdrawn.status_message, "Moved to the Recycle Bin", JSON.stringify(withdrawn));
  assert.equal(run.summary.files_updated, 1);
  assert.equal(run.summary.files_removed, 1);
  for (const other of run.items.filter((i) => i.Livery.id !== livery.id)) assert.equal(other.Status, "Unchanged");
});

test("serve: the bridge checks token, Host and Origin, saves the protected key and syncs", async () => {
  const child = spawn("wine", [EXE, "serve", "--no-browser", "--listen", "127.0.0.1:0"], {
    cwd: work,
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const served = watchServe(child);
  try {
    const url = await served.address;
    const origin = new URL(url).origin;
    const token = new URL(url).searchParams.get("token");
    const post = (path, body, headers = {}) =>
      fetch(`${origin}/bridge/${path}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...headers },
        body: JSON.stringify(body),
      });
    const call = async (object, method, ...args) => {
      const response = await post("call", { object, method, args });
      assert.equal(response.status, 200, await response.clone().text());
      return (await response.json()).result;
    };
    // Refused: no token, a wrong token, another site's Origin, another Host name.
    const noToken = await fetch(`${origin}/bridge/call`, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    assert.equal(noToken.status, 401);
    const wrong = await post("call", { object: "sync", method: "GetCurrentProcess", args: [] }, { Authorization: "Bearer 00" });
    assert.equal(wrong.status, 401);
    const foreign = await post("call", { object: "sync", method: "GetCurrentProcess", args: [] }, { Origin: "http://evil.example" });
    assert.equal(foreign.status, 403);
    const port = new URL(url).port;
    const rebound = await new Promise((resolve, reject) => {
      const req = request({ host: "127.0.0.1", port, path: "/bridge/call", method: "POST", headers: { Host: `evil.example:${port}`, Authorization: `Bearer ${token}` } }, (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on("error", reject);
      req.end("{}");
    });
    assert.equal(rebound, 403);

    // Saving the settings from the page protects the key with the user's data protection.
    const settings = await call("settings", "LoadSettings");
    assert.equal(settings.ApiKey, GOOD_KEY);
    const saved = await call("settings", "SaveSettings", { ...settings, ApiKey: GOOD_KEY });
    assert.equal(saved.success, true, JSON.stringify(saved));
    const text = readFileSync(settingsFile(), "utf8");
    assert.match(text, /^api-key += dpapi:v1:[A-Za-z0-9+/=]+\r$/m);
    assert.ok(!text.includes(GOOD_KEY));
    assert.ok(text.includes("\r\n") && !/[^\r]\n/.test(text), "CR LF line ends");

    // A run through the bridge with the key read back from its protected form.
    const livery = service.liveries.get(2)[1];
    rmSync(join(liveryFolder(), livery.folder_name), { recursive: true, force: true });
    await call("sync", "StartSync");
    const until = Date.now() + 60000;
    let process;
    for (;;) {
      process = await call("sync", "GetCurrentProcess");
      if (!process.Running && process.Message) break;
      assert.ok(Date.now() < until, JSON.stringify(process));
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.equal(process.Error ?? "", "", JSON.stringify(process));
    assert.ok(existsSync(join(liveryFolder(), livery.folder_name, "livery.json")));
  } finally {
    child.kill("SIGTERM");
    await new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)));
  }
  // The plain sync reads the protected key too.
  const again = await syncJson(env);
  for (const item of again.items) assert.equal(item.Status, "Unchanged", JSON.stringify(item));
});

test("demo --sync-only syncs the demo library inside the prefix; a second run finds it unchanged", async () => {
  const demoWork = join(process.env.HOME, "demo");
  mkdirSync(demoWork, { recursive: true });
  const first = await runExe(["demo", "--sync-only", "--no-browser"], { cwd: demoWork });
  assert.equal(first.code, 0, first.stderr + first.stdout);
  const output = first.stdout + first.stderr;
  assert.match(output, /Liveries: 15 \(13 Created, 1 Skipped, 1 Updated\)/);
  // The demo's own sandbox under the local application data, with Windows paths.
  const shown = output.match(/The liveries are in (.+)/)[1].trim();
  assert.match(shown, /^C:\\users\\[^\\]+\\AppData\\Local\\zandrel\\demo\\Documents\\Assetto Corsa Competizione\\Customs\\Liveries$/i);
  const sandbox = join(localAppData(), "zandrel", "demo", "Documents", "Assetto Corsa Competizione", "Customs", "Liveries");
  assert.equal(readdirSync(sandbox).length, 14);
  const second = await runExe(["demo", "--sync-only", "--no-browser"], { cwd: demoWork });
  assert.equal(second.code, 0, second.stderr + second.stdout);
  // Unchanged but for the cases the demo shows on purpose (the withdrawn file, put back at
  // every start, is removed again).
  assert.match(second.stdout + second.stderr, /Liveries: 15 \(1 Skipped, 13 Unchanged, 1 Updated\)/);
  assert.match(second.stdout + second.stderr, /Files: 0 created, 0 updated, 1 removed; 0 B downloaded/);
});

test("a service that cannot be reached is named in WinHTTP's words, with the number", async () => {
  // A loopback port that nothing listens on.
  const closed = createServer();
  await new Promise((r) => closed.listen(0, "127.0.0.1", r));
  const port = closed.address().port;
  await new Promise((r) => closed.close(r));
  const url = `http://127.0.0.1:${port}`;
  const run = await runExe(["sync", "--json"], { cwd: work, env: { ZANDREL_SERVICE_URL: url, ZANDREL_WEBSITE_URL: url, ZANDREL_RELEASE_URL: url } });
  assert.equal(run.code, 1, run.stderr + run.stdout);
  const outcome = JSON.parse(run.stdout);
  assert.match(outcome.process.Error, /A connection with the server could not be established \(12029\)/, JSON.stringify(outcome.process));
  assert.doesNotMatch(outcome.process.Error, /error 12029/);
});
