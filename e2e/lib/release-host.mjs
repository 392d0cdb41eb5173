// A release host on 127.0.0.1 that serves a folder laid out by scripts/make-release, with
// a way to serve other bytes (a tampered file) or nothing (a missing signature) at a path.
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join, normalize } from "node:path";

export async function startReleaseHost(root) {
  const base = normalize(root + "/");
  const overrides = new Map();
  const requests = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    requests.push(path);
    if (overrides.has(path)) {
      const bytes = overrides.get(path);
      if (bytes === null) return res.writeHead(404).end();
      res.writeHead(200, { "Content-Type": "application/octet-stream" });
      return res.end(bytes);
    }
    const file = normalize(join(base, path));
    if (!file.startsWith(base) || !existsSync(file) || !statSync(file).isFile()) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": file.endsWith(".json") ? "application/json" : "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    /** Serves `bytes` at `path` instead of the folder's file; null answers 404. */
    override: (path, bytes) => overrides.set(path, bytes),
    reset: () => overrides.clear(),
    close: () =>
      new Promise((r) => {
        server.close(r);
        server.closeAllConnections();
      }),
  };
}

/** A copy of `bytes` with one byte changed. */
export function tampered(bytes) {
  const copy = Buffer.from(bytes);
  const at = Math.floor(copy.length / 2);
  copy[at] ^= 0x01;
  return copy;
}
