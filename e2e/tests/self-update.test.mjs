// The self-update end to end: scripts/make-release lays out and signs the release of the next
// version (build/bin/zandrel_next, the same program reporting the next version) with a
// throw-away key, a release host on 127.0.0.1 serves it, and a copy of this build finds it,
// verifies it, installs it and restarts into it; a tampered or unsigned file changes nothing.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { freePort, startZandrel, ZANDREL_BIN } from "../lib/zandrel.mjs";
import { startReleaseHost, tampered } from "../lib/release-host.mjs";

const NEXT_BIN = join(dirname(ZANDREL_BIN), "zandrel_next");
const MAKE_RELEASE = new URL("../../scripts/make-release", import.meta.url).pathname;
const PLATFORM = "linux-x86_64";
// The desktop's modules, files of the release beside the executable when they are built.
const MODULES = ["zandrel-window.so", "zandrel-tray.so"].filter((name) => existsSync(join(dirname(NEXT_BIN), name)));
const releaseFiles = ["zandrel", ...MODULES];

/** "zandrel 0.1.0 (abcdef12)" → ["0.1.0", "abcdef12"] */
function versionOf(bin) {
  const said = execFileSync(bin, ["--version"], { encoding: "utf8" });
  const m = said.match(/^zandrel (\S+) \((\S+)\)$/m);
  assert.ok(m, said);
  return [m[1], m[2]];
}

describe("self-update from a release made by scripts/make-release", () => {
  let tmp;
  let host;
  let pubkey;
  let version;
  let next;
  let commit;
  let release;
  const env = () => ({ ZANDREL_RELEASE_URL: `${host.url}/${PLATFORM}`, ZANDREL_RELEASE_PUBKEY: pubkey });

  /** A copy of this build installed in a folder of its own. */
  function install(name) {
    const dir = join(tmp, name);
    mkdirSync(dir);
    copyFileSync(ZANDREL_BIN, join(dir, "zandrel"));
    chmodSync(join(dir, "zandrel"), 0o755);
    return dir;
  }

  /**
   * Runs the installed program in the terminal with its own home; resolves with its exit
   * status and output. (Not spawnSync: the release host answers from this process.)
   */
  function run(dir, args) {
    const home = join(dir, "..", `${dir.split("/").pop()}-home`);
    mkdirSync(home, { recursive: true });
    const child = spawn(join(dir, "zandrel"), args, {
      cwd: home,
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local", "share"), XDG_CACHE_HOME: join(home, ".cache"), ...env() },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), 60000);
    return new Promise((resolve) =>
      child.on("exit", (status) => {
        clearTimeout(timer);
        resolve({ status, stdout, stderr });
      }),
    );
  }

  before(async () => {
    for (const bin of [ZANDREL_BIN, NEXT_BIN]) {
      if (!existsSync(bin)) throw new Error(`no executable at ${bin}: build the tests first (make build)`);
    }
    tmp = mkdtempSync(join(tmpdir(), "zandrel-update-"));
    execFileSync("minisign", ["-G", "-W", "-p", join(tmp, "key.pub"), "-s", join(tmp, "key.sec")], { stdio: "ignore" });
    pubkey = readFileSync(join(tmp, "key.pub"), "utf8").split("\n")[1].trim();
    [version, commit] = versionOf(ZANDREL_BIN);
    [next] = versionOf(NEXT_BIN);
    assert.notEqual(next, version);
    release = join(tmp, "release");
    host = await startReleaseHost(release);
    execFileSync(MAKE_RELEASE, ["-v", next, "-c", commit, "-s", join(tmp, "key.sec"), "-p", join(tmp, "key.pub"), "-u", host.url, "-l", NEXT_BIN, release], { stdio: "pipe" });
  });

  after(async () => {
    await host?.close();
    if (tmp) rmSync(tmp, { recursive: true, force: true });
  });

  it("lays out the release: the platform's manifest, its stripped executable and every signature", () => {
    const manifest = JSON.parse(readFileSync(join(release, PLATFORM, "current.json"), "utf8"));
    assert.deepEqual(manifest, {
      version: next,
      commit,
      description: `zandrel ${next}`,
      archive: `${host.url}/zandrel-${next}-linux-x86_64.tar.gz`,
      files: releaseFiles.map((name) => ({ name, path: `${host.url}/${PLATFORM}/${next}/${name}` })),
    });
    const installed = readFileSync(join(release, PLATFORM, next, "zandrel"));
    assert.ok(!installed.includes(".debug_info"), "debug information stripped");
    assert.ok(installed.length < statSync(NEXT_BIN).size);
    // The download for people: the release's files in a folder named after the release.
    const listed = execFileSync("tar", ["-tzf", join(release, `zandrel-${next}-linux-x86_64.tar.gz`)], { encoding: "utf8" });
    assert.deepEqual(listed.trim().split("\n").sort(), [`zandrel-${next}-linux-x86_64/`, ...releaseFiles.map((n) => `zandrel-${next}-linux-x86_64/${n}`)].sort());
    // Each signature names its file, and the tool itself accepts it.
    const signed = [`${PLATFORM}/current.json`, ...releaseFiles.map((n) => `${PLATFORM}/${next}/${n}`), `zandrel-${next}-linux-x86_64.tar.gz`];
    for (const file of signed) {
      const signature = readFileSync(join(release, `${file}.minisig`), "utf8");
      assert.match(signature, new RegExp(`^trusted comment: timestamp:\\d+\\tfile:${file.split("/").pop()}\\t`, "m"));
      execFileSync("minisign", ["-V", "-q", "-p", join(tmp, "key.pub"), "-m", join(release, file)]);
    }
  });

  it("the page's update finds the release newer, installs it with a backup and restarts into it", async () => {
    const dir = install("app");
    const port = await freePort();
    const z = await startZandrel({ serviceUrl: host.url, apiKey: "", port, bin: join(dir, "zandrel"), env: env() });
    try {
      const check = await z.call("checks", "CheckVersion");
      assert.equal(check.is_newer, true, JSON.stringify(check));
      assert.deepEqual(check.current, { version, commit });
      assert.equal(check.remote.version, next);

      const updated = await z.outcome("update", "Update");
      assert.equal(updated.error, undefined, JSON.stringify(updated));
      assert.deepEqual(readFileSync(join(dir, "zandrel")), readFileSync(join(release, PLATFORM, next, "zandrel")));
      assert.equal(statSync(join(dir, "zandrel")).mode & 0o777, 0o755);
      assert.deepEqual(readdirSync(dir).sort(), ["old_versions", ...releaseFiles].sort());
      assert.deepEqual(readdirSync(join(dir, "old_versions")), [version]);
      assert.deepEqual(readFileSync(join(dir, "old_versions", version, "zandrel")), readFileSync(ZANDREL_BIN));

      // The call breaks off with the old program; the new one answers on the same address.
      await z.outcome("update", "Restart").then(
        (answer) => assert.fail(`the restart answered ${JSON.stringify(answer)}`),
        () => {},
      );
      const until = Date.now() + 30000;
      let after;
      for (;;) {
        after = await z.call("checks", "CheckVersion").catch(() => undefined);
        if (after?.current?.version === next) break;
        assert.ok(Date.now() < until, `no answer from the new version: ${JSON.stringify(after)}\n${z.stderr()}`);
        await new Promise((r) => setTimeout(r, 200));
      }
      assert.equal(after.is_newer, undefined, JSON.stringify(after));
      assert.deepEqual(versionOf(join(dir, "zandrel")), [next, commit]);
    } finally {
      await z.stop();
    }
  });

  it("a tampered, unsigned or wrongly signed executable changes nothing; the signed one installs", async () => {
    const path = `/${PLATFORM}/${next}/zandrel`;
    const good = readFileSync(join(release, PLATFORM, next, "zandrel"));
    const cases = [
      ["one byte changed", [[path, tampered(good)]], /verification of zandrel failed: the signature does not match the file's content/],
      ["no signature", [[`${path}.minisig`, null]], /verification of zandrel failed: no valid signature at .*zandrel\.minisig: bad status: .*404/],
      // A file of the same release with its own valid signature, served under this name.
      ["the signature of another file", [[path, readFileSync(join(release, PLATFORM, "current.json"))], [`${path}.minisig`, readFileSync(join(release, PLATFORM, "current.json.minisig"))]], /verification of zandrel failed: the signature is for the file current\.json/],
    ];
    for (const [what, overrides, error] of cases) {
      host.reset();
      for (const [at, bytes] of overrides) host.override(at, bytes);
      const dir = install(`refused-${what.replaceAll(" ", "-")}`);
      const checked = await run(dir, ["update", "--check"]);
      assert.equal(checked.status, 0, checked.stderr);
      assert.equal(checked.stdout, `zandrel ${next} (${commit}) is available (running version ${version} (${commit})).\n`);
      const refused = await run(dir, ["update"]);
      assert.equal(refused.status, 1, `${what}: ${refused.stdout}${refused.stderr}`);
      assert.match(refused.stderr, /^Could not update: /m, what);
      assert.match(refused.stderr, error, what);
      assert.deepEqual(readFileSync(join(dir, "zandrel")), readFileSync(ZANDREL_BIN), what);
      // Only the (empty) backup folder is new: no backup, no temporary file.
      assert.deepEqual(readdirSync(dir).sort(), ["old_versions", "zandrel"], what);
      assert.deepEqual(readdirSync(join(dir, "old_versions", version)), [], what);
    }

    host.reset();
    const dir = install("terminal");
    const updated = await run(dir, ["update"]);
    assert.equal(updated.status, 0, updated.stderr);
    assert.match(updated.stdout, new RegExp(`^Updated to Zandrel ${next.replaceAll(".", "\\.")} \\(${commit}\\)\\. The replaced files are kept in ${dir}/old_versions/${version}\\.$`, "m"));
    assert.deepEqual(readFileSync(join(dir, "zandrel")), good);
    const again = await run(dir, ["update"]);
    assert.equal(again.status, 0, again.stderr);
    assert.equal(again.stdout, `zandrel ${next} (${commit}) is up to date.\n`);
  });
});
