// The Windows downloads under Wine: the portable zip, the icon and version resources of
// zandrel.exe and of the installer, a silent per-user install (program, uninstaller, Start menu
// shortcut, "Installed apps" entry), the installed program running, a running zandrel.exe
// stopping install and uninstall, and a silent uninstall that keeps the user's settings and
// liveries and takes away the start with the session, and the user's Path: the install folder
// added, and at uninstall that entry alone taken away. Run by scripts/test-windows, which makes
// the prefix and the packages.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { runProcess } from "../lib/processes.mjs";
import { peIconGroups, peVersionInfo, readShellLink, zipEntries } from "../lib/windows-files.mjs";

const EXE = process.env.ZANDREL_EXE;
const PREFIX = process.env.WINEPREFIX;
if (!EXE || !PREFIX) throw new Error("run through scripts/test-windows (ZANDREL_EXE, WINEPREFIX)");
const PACKAGE_DIR = process.env.ZANDREL_PACKAGE_DIR || join(dirname(EXE), "package");
const UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\zandrel";

// The Windows user's folders inside the prefix, as Linux paths and as the program sees them.
const usersDir = join(PREFIX, "drive_c", "users");
const userName = () => readdirSync(usersDir).find((u) => u !== "Public");
const userDir = () => join(usersDir, userName());
const localAppData = () => join(userDir(), "AppData", "Local");
const installDir = () => join(localAppData(), "Programs", "zandrel");
const winInstallDir = () => `C:\\users\\${userName()}\\AppData\\Local\\Programs\\zandrel`;
const startMenuLink = () => join(userDir(), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Zandrel.lnk");
const settingsFile = () => join(localAppData(), "zandrel", "settings.ini");
const accFolder = () => join(userDir(), "Documents", "Assetto Corsa Competizione");
// Another install folder, for the test of a chosen folder: C:\Games\zandrel.
const otherDir = () => join(PREFIX, "drive_c", "Games", "zandrel");


const wine = (args, options) => runProcess("wine", args, options);

/**
 * The uninstaller copies itself to the temporary folder, starts that copy and returns at once
 * (so that it can delete itself): its work is done when every process of the prefix has ended.
 */
async function uninstall(dir, args = ["/S"]) {
  const started = await wine([join(dir, "uninstall.exe"), ...args]);
  assert.equal(started.code, 0, started.stderr);
  const waited = await runProcess("wineserver", ["-w"], { timeout: 60000 });
  assert.equal(waited.code, 0, waited.stderr);
}

const RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const ENV_KEY = "HKCU\\Environment";

/** The user's Path (HKCU\Environment) as { type, value }, or null when there is none. */
async function userPath() {
  const query = await wine(["reg", "query", ENV_KEY, "/v", "Path"]);
  if (query.code !== 0) return null;
  const m = query.stdout.match(/^\s+Path\s+(REG_\w+)\s+(.*?)\r?$/m);
  return m ? { type: m[1], value: m[2] } : null;
}

/** Sets the user's Path, as Windows's own settings write it (an expandable string); null removes it. */
async function setUserPath(value) {
  const args = value === null ? ["reg", "delete", ENV_KEY, "/v", "Path", "/f"] : ["reg", "add", ENV_KEY, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", value, "/f"];
  const done = await wine(args);
  if (value !== null) assert.equal(done.code, 0, done.stderr);
}

/** The program's start with the session (the Run key's value "Zandrel"), or null. */
async function runValue() {
  const query = await wine(["reg", "query", RUN_KEY, "/v", "Zandrel"]);
  if (query.code !== 0) return null;
  return query.stdout.match(/^\s+Zandrel\s+REG_SZ\s+(.*)$/m)?.[1] ?? null;
}

/** The values of the uninstall entry (`wine reg query`), or null when the key is missing. */
async function uninstallEntry() {
  const query = await wine(["reg", "query", UNINSTALL_KEY]);
  if (query.code !== 0) return null;
  const values = {};
  for (const line of query.stdout.split(/\r?\n/)) {
    const m = line.match(/^\s+(\S+)\s+(REG_\w+)\s+(.*)$/);
    if (m) values[m[1]] = m[2] === "REG_DWORD" ? Number.parseInt(m[3], 16) : m[3];
  }
  return values;
}

let version;
let setup;
let zip;
let savedSettings;
let madeAccFolder = false;
let savedPath;

before(async () => {
  const answer = await wine([EXE, "--version"]);
  assert.equal(answer.code, 0, answer.stderr);
  version = answer.stdout.match(/^zandrel (\S+)/)[1];
  setup = join(PACKAGE_DIR, `zandrel-setup-${version}.exe`);
  zip = join(PACKAGE_DIR, `zandrel-${version}-windows-x64.zip`);
  for (const file of [setup, zip]) assert.ok(existsSync(file), `${file} is missing: make windows-installer`);
  savedSettings = existsSync(settingsFile()) ? readFileSync(settingsFile()) : null;
  madeAccFolder = !existsSync(accFolder());
  savedPath = await userPath();
});

after(async () => {
  // Whatever a failed test left: the other test files want a prefix without an install.
  await runProcess("wineserver", ["-w"], { timeout: 60000 }).catch(() => {});
  for (const dir of [installDir(), dirname(otherDir())]) rmSync(dir, { recursive: true, force: true });
  rmSync(startMenuLink(), { force: true });
  await wine(["reg", "delete", UNINSTALL_KEY, "/f"]).catch(() => {});
  if (savedSettings === null) rmSync(settingsFile(), { force: true });
  else writeFileSync(settingsFile(), savedSettings);
  if (madeAccFolder) rmSync(accFolder(), { recursive: true, force: true });
  await setUserPath(savedPath?.value ?? null).catch(() => {});
});

test("the portable zip holds zandrel.exe alone, the built program's bytes", () => {
  const entries = zipEntries(readFileSync(zip));
  assert.deepEqual(entries.map((e) => e.name), ["zandrel.exe"]);
  assert.ok(entries[0].data().equals(readFileSync(EXE)), "the zip's zandrel.exe differs from the build's");
});

test("zandrel.exe and the installer carry the same icon and their version", () => {
  const exe = readFileSync(EXE);
  const installer = readFileSync(setup);
  const [programIcon] = peIconGroups(exe);
  assert.equal(programIcon.id, 1, "the program's first icon group is the one Explorer shows");
  const sizes = programIcon.images.map((i) => i.width);
  for (const size of [16, 24, 32, 48, 256]) assert.ok(sizes.includes(size), `no ${size}x${size} image in ${sizes}`);
  for (const image of programIcon.images) {
    assert.equal(image.width, image.height);
    assert.equal(image.bitCount, 32);
    assert.ok(image.data?.length > 0, `the ${image.width} image has no data`);
  }
  // The large image stays PNG; the installer's window and the uninstaller show the same pictures.
  assert.equal(programIcon.images.find((i) => i.width === 256).data.subarray(1, 4).toString(), "PNG");
  const [setupIcon] = peIconGroups(installer);
  for (const image of programIcon.images) {
    const same = setupIcon.images.find((i) => i.width === image.width);
    assert.ok(same?.data.equals(image.data), `the installer's ${image.width} image differs`);
  }

  const numeric = `${version.match(/^\d+\.\d+\.\d+/)[0]}.0`;
  const program = peVersionInfo(exe);
  assert.equal(program.fileVersion, numeric);
  assert.equal(program.productVersion, numeric);
  assert.equal(program.strings.ProductName, "Zandrel");
  assert.equal(program.strings.OriginalFilename, "zandrel.exe");
  assert.equal(program.strings.FileVersion, version);
  assert.ok(program.strings.ProductVersion.startsWith(version), program.strings.ProductVersion);
  const setupVersion = peVersionInfo(installer);
  assert.equal(setupVersion.productVersion, numeric);
  assert.equal(setupVersion.strings.ProductName, "Zandrel");
  assert.equal(setupVersion.strings.ProductVersion, version);
});

test("a silent install puts the program, its uninstaller, the shortcut and the uninstall entry in place", async () => {
  assert.equal(existsSync(installDir()), false);
  const install = await wine([setup, "/S"]);
  assert.equal(install.code, 0, install.stderr);
  assert.deepEqual(readdirSync(installDir()).sort(), ["uninstall.exe", "zandrel.exe"]);
  assert.ok(readFileSync(join(installDir(), "zandrel.exe")).equals(readFileSync(EXE)));

  // What Explorer's Start menu reads from the shortcut.
  const link = readShellLink(readFileSync(startMenuLink()));
  assert.equal(link.target, `${winInstallDir()}\\zandrel.exe`);
  assert.equal(link.workingDir, winInstallDir());
  assert.equal(link.iconLocation, `${winInstallDir()}\\zandrel.exe`);
  assert.equal(link.iconIndex, 0);
  assert.equal(link.arguments, "");

  // What "Installed apps" reads from the registry.
  const entry = await uninstallEntry();
  assert.ok(entry, "no uninstall entry");
  assert.equal(entry.DisplayName, "Zandrel");
  assert.equal(entry.DisplayVersion, version);
  assert.equal(entry.Publisher, "Zandrel");
  assert.equal(entry.DisplayIcon, `"${winInstallDir()}\\zandrel.exe",0`);
  assert.equal(entry.UninstallString, `"${winInstallDir()}\\uninstall.exe"`);
  assert.equal(entry.QuietUninstallString, `"${winInstallDir()}\\uninstall.exe" /S`);
  assert.equal(entry.InstallLocation, winInstallDir());
  assert.equal(entry.NoModify, 1);
  assert.equal(entry.NoRepair, 1);
  // In KiB: about the size of the program and the uninstaller.
  const kib = (readFileSync(EXE).length + readFileSync(join(installDir(), "uninstall.exe")).length) / 1024;
  assert.ok(Math.abs(entry.EstimatedSize - kib) <= 2, `EstimatedSize ${entry.EstimatedSize}, files ${kib} KiB`);

  const installed = await wine([join(installDir(), "zandrel.exe"), "--version"]);
  assert.equal(installed.code, 0, installed.stderr);
  assert.match(installed.stdout, new RegExp(`^zandrel ${version.replaceAll(".", "\\.")}\\b`));
});

test("while zandrel.exe runs, from the install folder or from a backup, install and uninstall end with code 2 and change nothing", async () => {
  const backup = join(installDir(), "old_versions", "0.0.1");
  mkdirSync(backup, { recursive: true });
  writeFileSync(join(backup, "zandrel.exe"), readFileSync(EXE));
  for (const running of [join(installDir(), "zandrel.exe"), join(backup, "zandrel.exe")]) {
    const child = spawn("wine", [running, "serve", "--no-browser", "--listen", "127.0.0.1:0"], {
      env: { ...process.env, ZANDREL_SERVICE_URL: "http://127.0.0.1:9", ZANDREL_RELEASE_URL: "http://127.0.0.1:9" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    try {
      await new Promise((resolve, reject) => {
        let out = "";
        const timer = setTimeout(() => reject(new Error("zandrel.exe serve did not start")), 60000);
        child.stdout.on("data", (d) => {
          out += d;
          if (out.includes("Serving on ")) {
            clearTimeout(timer);
            resolve();
          }
        });
        child.on("exit", (code) => reject(new Error(`zandrel.exe serve exited with ${code}`)));
      });
      const before = readdirSync(installDir()).sort();
      const install = await wine([setup, "/S"]);
      assert.equal(install.code, 2, `install while ${running} runs`);
      // In place (_?=): the uninstaller's own exit code, and its files stay where they are.
      const removal = await wine([join(installDir(), "uninstall.exe"), "/S", `_?=${winInstallDir()}`]);
      assert.equal(removal.code, 2, `uninstall while ${running} runs`);
      assert.deepEqual(readdirSync(installDir()).sort(), before);
      assert.ok(existsSync(startMenuLink()));
      assert.ok(await uninstallEntry());
    } finally {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on("exit", r)));
    }
  }
});

test("a silent uninstall removes the program, its backups, the shortcut and the entry, and keeps settings and liveries", async () => {
  mkdirSync(join(installDir(), "old_versions", "0.0.1"), { recursive: true });
  writeFileSync(join(installDir(), "old_versions", "0.0.1", "zandrel.exe"), "an earlier program");
  mkdirSync(dirname(settingsFile()), { recursive: true });
  const settings = "api-key = kept-after-uninstall\r\nsync-on-start = true\r\n";
  writeFileSync(settingsFile(), settings);
  const livery = join(accFolder(), "Customs", "Liveries", "kept_livery");
  mkdirSync(livery, { recursive: true });
  writeFileSync(join(livery, "zandrel.txt"), "made by zandrel\n");
  // The setting "start with the session" was on.
  const started = `"${winInstallDir()}\\zandrel.exe" --background`;
  assert.equal((await wine(["reg", "add", RUN_KEY, "/v", "Zandrel", "/d", started, "/f"])).code, 0);
  assert.equal(await runValue(), started);

  await uninstall(installDir());
  assert.equal(existsSync(installDir()), false, "the install folder is still there");
  assert.equal(existsSync(startMenuLink()), false, "the shortcut is still there");
  assert.equal(await uninstallEntry(), null, "the uninstall entry is still there");
  assert.equal(await runValue(), null, "the start with the session is still there");
  assert.equal(readFileSync(settingsFile(), "utf8"), settings);
  assert.ok(existsSync(join(livery, "zandrel.txt")));
  assert.ok(existsSync(join(localAppData(), "Programs")), "the Programs folder, which other programs share, stays");
});

test("a folder chosen with /D is where the next install goes, and a file of the user's there keeps the folder at uninstall", async () => {
  const chosen = "C:\\Games\\zandrel";
  const first = await wine([setup, "/S", `/D=${chosen}`]);
  assert.equal(first.code, 0, first.stderr);
  assert.ok(existsSync(join(otherDir(), "zandrel.exe")));
  assert.equal((await uninstallEntry()).InstallLocation, chosen);
  assert.equal(readShellLink(readFileSync(startMenuLink())).target, `${chosen}\\zandrel.exe`);

  // The update installs over the same folder without being told.
  writeFileSync(join(otherDir(), "notes.txt"), "mine");
  const second = await wine([setup, "/S"]);
  assert.equal(second.code, 0, second.stderr);
  assert.equal(existsSync(installDir()), false);
  assert.deepEqual(readdirSync(otherDir()).sort(), ["notes.txt", "uninstall.exe", "zandrel.exe"]);

  await uninstall(otherDir());
  assert.deepEqual(readdirSync(otherDir()), ["notes.txt"]);
  assert.equal(await uninstallEntry(), null);
  assert.equal(existsSync(startMenuLink()), false);
});

test("the install folder goes at the end of the user's Path, and the uninstall takes that entry away and no other", async () => {
  const own = "C:\\Tools;%USERPROFILE%\\bin";
  await setUserPath(own);
  const install = await wine([setup, "/S"]);
  assert.equal(install.code, 0, install.stderr);
  assert.deepEqual(await userPath(), { type: "REG_EXPAND_SZ", value: `${own};${winInstallDir()}` });
  // A terminal started from now on finds the program by its name.
  const found = await wine(["cmd", "/c", "zandrel --version"]);
  assert.equal(found.code, 0, found.stderr);
  assert.match(found.stdout, new RegExp(`^zandrel ${version.replaceAll(".", "\\.")}\\b`));
  // An update finds the entry there and adds no second one.
  assert.equal((await wine([setup, "/S"])).code, 0);
  assert.equal((await userPath()).value, `${own};${winInstallDir()}`);

  // The user adds an entry after the install: it stays, and so does every other.
  await setUserPath(`${own};${winInstallDir()};D:\\Later`);
  await uninstall(installDir());
  assert.deepEqual(await userPath(), { type: "REG_EXPAND_SZ", value: `${own};D:\\Later` });
});

test("an entry for the install folder that the user made stays at install and at uninstall; a Path too long to change is left alone", async () => {
  // The user's own entry, with a final backslash and in other letter case.
  const own = `${winInstallDir().toUpperCase()}\\;C:\\Tools`;
  await setUserPath(own);
  assert.equal((await wine([setup, "/S"])).code, 0);
  assert.equal((await userPath()).value, own);
  await uninstall(installDir());
  assert.equal((await userPath()).value, own);

  // Longer than the installer's strings hold: a cut copy written back would lose entries.
  const long = Array.from({ length: 100 }, (_, i) => `C:\\Tools\\t${String(i).padStart(3, "0")}`).join(";");
  await setUserPath(long);
  const install = await wine([setup, "/S"]);
  assert.equal(install.code, 0, install.stderr);
  assert.ok(existsSync(join(installDir(), "zandrel.exe")));
  assert.equal((await userPath()).value, long);
  await uninstall(installDir());
  assert.equal((await userPath()).value, long);

  // No Path yet: the install makes one, the uninstall takes it away again.
  await setUserPath(null);
  assert.equal((await wine([setup, "/S"])).code, 0);
  assert.deepEqual(await userPath(), { type: "REG_EXPAND_SZ", value: winInstallDir() });
  await uninstall(installDir());
  assert.equal(await userPath(), null);
});
