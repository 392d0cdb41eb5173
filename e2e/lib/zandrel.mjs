// Starts the real backend in browser mode, `zandrel serve --no-browser`, with
// its own temporary home, settings and game folder.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const ZANDREL_BIN = process.env.ZANDREL_BIN ?? new URL("../../build/bin/zandrel", import.meta.url).pathname;

/**
 * Why the backend tests cannot run here, or undefined when they can: no
 * executable yet, or one whose browser mode says it is not there yet. Any
 * other failure to start is left for the tests to report.
 */
export function backendUnavailable() {
  if (!existsSync(ZANDREL_BIN)) return `no executable at ${ZANDREL_BIN}`;
  const home = mkdtempSync(join(tmpdir(), "zandrel-probe-"));
  try {
    const probe = spawnSync(ZANDREL_BIN, ["serve", "--no-browser", "--listen", "127.0.0.1:0"], {
      encoding: "utf8",
      timeout: 3000,
      cwd: home,
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local", "share") },
    });
    const said = `${probe.stdout}${probe.stderr}`;
    if (probe.status !== null && probe.status !== 0 && /not available/i.test(said)) return said.trim();
    return undefined;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

/** A port that was free a moment ago, for a backend that must come back on the same address. */
export async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** Ids of the processes whose working folder is `folder`: ours, and the ones a restart started. */
export function processesIn(folder) {
  const ids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/cwd`) === folder) ids.push(Number(entry));
    } catch {
      // Gone already, or not ours to look at.
    }
  }
  return ids;
}

/**
 * Runs `zandrel serve` against the given service URL. Resolves with the page
 * address (token included), the game's documents folder and stop(). With a
 * port, the backend listens there, so that a restarted process comes back on
 * the same address. `bin` runs another executable than the build's; `env`
 * adds to or overrides the environment (ZANDREL_RELEASE_URL, say); with
 * `browser`, serve opens its address with a stand-in xdg-open that records it.
 */
/**
 * A temporary home for one run of the program: the game's folders under Documents, and a
 * settings file (the API key and `settings`) in the working folder `work`. `env(serviceUrl)`
 * is the environment that points the program at this home and the service.
 */
export function prepareHome({ apiKey, settings = {} }) {
  const home = mkdtempSync(join(tmpdir(), "zandrel-home-"));
  const documents = join(home, "Documents");
  const acc = join(documents, "Assetto Corsa Competizione");
  mkdirSync(join(acc, "Config"), { recursive: true });
  mkdirSync(join(acc, "Customs", "Liveries"), { recursive: true });
  mkdirSync(join(acc, "Customs", "Cars"), { recursive: true });
  writeFileSync(join(acc, "Config", "menuSettings.json"), JSON.stringify({ texCap: 1, texDDS: 1 }));
  const work = join(home, "work");
  mkdirSync(work);
  const lines = { "api-key": apiKey, "dds-only": "false", "sync-on-start": "false", ...settings };
  writeFileSync(join(work, "settings.ini"), Object.entries(lines).map(([k, v]) => `${k} = ${v}\n`).join(""));
  return {
    home,
    work,
    liveryFolder: join(acc, "Customs", "Liveries"),
    carsFolder: join(acc, "Customs", "Cars"),
    env: (serviceUrl) => ({
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local", "share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_DOCUMENTS_DIR: documents,
      ZANDREL_SERVICE_URL: serviceUrl,
      ZANDREL_WEBSITE_URL: serviceUrl,
      ZANDREL_RELEASE_URL: serviceUrl,
    }),
  };
}

/** The address (with its token) that a starting `zandrel serve` prints; `said` tells what it
 * wrote to stderr, for the error when it ends or does not print one within 15 s. */
export function serveAddress(child, said = () => "") {
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`zandrel serve did not start:\n${said()}`)), 15000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^Serving on (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)$/m);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`zandrel serve exited with ${code}:\n${said()}`));
    });
  });
}

export async function startZandrel({ serviceUrl, apiKey, settings = {}, port = 0, bin = ZANDREL_BIN, env = {}, browser = false }) {
  const { home, work, liveryFolder, carsFolder, env: homeEnv } = prepareHome({ apiKey, settings });

  // With `browser`, a stand-in xdg-open records the address that serve opens.
  const binDir = join(home, "bin");
  const openedFile = join(home, "opened");
  if (browser) {
    mkdirSync(binDir);
    writeFileSync(join(binDir, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`, { mode: 0o755 });
  }
  const child = spawn(bin, ["serve", ...(browser ? [] : ["--no-browser"]), "--listen", `127.0.0.1:${port}`], {
    cwd: work,
    env: {
      ...process.env,
      ...(browser ? { PATH: `${binDir}:${process.env.PATH}` } : {}),
      ...homeEnv(serviceUrl),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = await serveAddress(child, () => stderr);
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get("token");
  const post = async (path, body) => {
    const response = await fetch(`${origin}/bridge/${path}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
    return response;
  };
  const outcome = async (object, method, ...args) => await (await post("call", { object, method, args })).json();
  const call = async (object, method, ...args) => (await outcome(object, method, ...args)).result;
  return {
    url,
    pid: child.pid,
    /** The addresses that serve handed to the browser (with `browser`). */
    opened: () => (existsSync(openedFile) ? readFileSync(openedFile, "utf8").split("\n").filter(Boolean) : []),
    /** One bridge call as the page makes it; resolves with its result. */
    call,
    /** The same, resolving with the whole answer: { result } or { error }. */
    outcome,
    /** Sends a page event to the backend, "app:ready" for instance. */
    emit: async (name, data = []) => void (await post("emit", { name, data })),
    /** Waits until no process runs and the last one ended with `message`; resolves with the record. */
    async waitForProcess(message, { timeout = 60000 } = {}) {
      const until = Date.now() + timeout;
      for (;;) {
        const process = await call("sync", "GetCurrentProcess");
        if (!process.Running && process.Message === message) return process;
        if (Date.now() > until) throw new Error(`no "${message}" within ${timeout} ms; last: ${JSON.stringify(process)}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    work,
    home,
    liveryFolder,
    carsFolder,
    stderr: () => stderr,
    exitCode: () => child.exitCode,
    /** True when the last stop() had to kill the process: it did not end within 10 s of SIGTERM. */
    killed: false,
    async stop() {
      const ended = new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.on("exit", r)));
      child.kill("SIGTERM");
      // A backend busy with large answers may take long to end; the tests must go on.
      const timer = setTimeout(() => {
        this.killed = true;
        child.kill("SIGKILL");
      }, 10000);
      await ended;
      clearTimeout(timer);
      // A restart leaves a new process behind in the same working folder.
      for (const id of processesIn(work)) {
        try {
          process.kill(id, "SIGTERM");
        } catch {
          // Ended on its own.
        }
      }
      for (let i = 0; i < 50 && processesIn(work).length > 0; i++) await new Promise((r) => setTimeout(r, 100));
      rmSync(home, { recursive: true, force: true });
    },
  };
}
