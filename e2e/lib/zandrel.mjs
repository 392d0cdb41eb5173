// Starts the real backend in browser mode, `zandrel serve --no-browser`, with
// its own temporary home, settings and game folder.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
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
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config") },
    });
    const said = `${probe.stdout}${probe.stderr}`;
    if (probe.status !== null && probe.status !== 0 && /not available/i.test(said)) return said.trim();
    return undefined;
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

/**
 * Runs `zandrel serve` against the given service URL. Resolves with the page
 * address (token included), the game's documents folder and stop().
 */
export async function startZandrel({ serviceUrl, apiKey, settings = {} }) {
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

  const child = spawn(ZANDREL_BIN, ["serve", "--no-browser", "--listen", "127.0.0.1:0"], {
    cwd: work,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DOCUMENTS_DIR: documents,
      ZANDREL_SERVICE_URL: serviceUrl,
      ZANDREL_WEBSITE_URL: serviceUrl,
      ZANDREL_RELEASE_URL: serviceUrl,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`zandrel serve did not start:\n${stderr}`)), 15000);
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
      reject(new Error(`zandrel serve exited with ${code}:\n${stderr}`));
    });
  });
  return {
    url,
    liveryFolder: join(acc, "Customs", "Liveries"),
    stderr: () => stderr,
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.on("exit", r)));
      rmSync(home, { recursive: true, force: true });
    },
  };
}
