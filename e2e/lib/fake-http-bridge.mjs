// A stand-in for browser mode (`zandrel serve`) on 127.0.0.1: the built front
// end and the bridge's HTTP protocol (POST /bridge/call|emit|log|open-url, the
// event stream GET /bridge/events), with a Restart that ends the "process"
// mid-call and comes back on the same port after a pause, as a new process
// with a new generation number. With `refuse`, it answers every bridge request
// as the real one answers a page without a valid session.
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { DIST } from "./static-server.mjs";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml" };

export async function startFakeHttpBridge({ settings, restartPauseMs = 400, refuse = false } = {}) {
  const state = {
    generation: 1,
    settings: { ...settings },
    /** What reached each generation: [generation, kind, name]. */
    seen: [],
  };
  let server;
  let port = 0;
  const sockets = new Set();
  const streams = new Set();

  const publish = (name, ...args) => {
    for (const res of streams) res.write(`event: ${name}\ndata: ${JSON.stringify(args)}\n\n`);
  };

  const methods = {
    "settings.LoadSettings": () => state.settings,
    "settings.SaveSettings": ([s]) => {
      state.settings = s;
      publish("settings:saved", s);
      return { success: true, message: "Settings saved" };
    },
    "checks.CheckVersion": () => {
      const check = { current: { version: "0.1.0", commit: "abcdef12" }, remote: { version: "0.1.0", commit: "abcdef12" }, is_newer: false };
      publish("versionCheck:processed", check);
      return check;
    },
    "checks.CheckMenuSettings": () => ({ texCap: 1 }),
    "checks.GetCurrentUser": () => {
      const user = { id: 7, name: "driver", displayName: `Driver of process ${state.generation}`, success: true, autoFollowCollections: "" };
      publish("currentUser:loaded", user);
      return user;
    },
    "sync.GetCurrentProcess": () => ({ Id: "", Message: `Process ${state.generation} is idle.`, Running: false, Current: 0, Total: 0, Succeeded: false, Canceled: false, Error: "" }),
    "sync.GetSyncItemsCount": () => 0,
    "sync.GetStatusMap": () => ({}),
    "sync.GetListState": () => ({ ListedAt: 0, Stale: false }),
    "sync.GetSyncItemsFiltered": () => [],
    "sync.GetSyncItemCardPage": () => ({ total: 0, cards: [] }),
    "sync.GetGarage": () => [],
  };

  const body = (req) =>
    new Promise((resolve) => {
      let data = "";
      req.on("data", (d) => (data += d));
      req.on("end", () => resolve(data ? JSON.parse(data) : {}));
    });

  // The process ends: every connection breaks, nothing answers for a while.
  const restart = () => {
    server.close();
    for (const s of sockets) s.destroy();
    streams.clear();
    setTimeout(() => {
      state.generation++;
      void listen(port);
    }, restartPauseMs);
  };

  const handle = async (req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (refuse && path.startsWith("/bridge/")) {
      state.seen.push([state.generation, "refused", path]);
      res.writeHead(401, { "Content-Type": "application/json" });
      return res.end(JSON.stringify({ error: "missing or wrong token" }));
    }
    if (path === "/bridge/events") {
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      res.write(": connected\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
      return;
    }
    if (req.method === "POST" && path.startsWith("/bridge/")) {
      const msg = await body(req);
      const json = (value) => {
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify(value));
      };
      if (path === "/bridge/call") {
        const name = `${msg.object}.${msg.method}`;
        state.seen.push([state.generation, "call", name]);
        if (name === "update.Restart") return restart();
        const fn = methods[name];
        if (!fn) return json({});
        const result = fn(msg.args ?? []);
        return json(result === undefined ? {} : { result });
      }
      if (path === "/bridge/emit") state.seen.push([state.generation, "emit", msg.name]);
      if (path === "/bridge/log") state.seen.push([state.generation, "log", msg.message]);
      return json({});
    }
    const file = normalize(join(DIST, path === "/" ? "index.html" : path));
    if (!file.startsWith(DIST) || !existsSync(file)) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  };

  const listen = (at) =>
    new Promise((resolve) => {
      server = createServer((req, res) => void handle(req, res));
      server.on("connection", (s) => {
        sockets.add(s);
        s.on("close", () => sockets.delete(s));
      });
      server.listen(at, "127.0.0.1", () => {
        port = server.address().port;
        resolve();
      });
    });

  await listen(0);
  return {
    state,
    url: () => `http://127.0.0.1:${port}/`,
    publish,
    /** Resolves once a page holds an event stream open. */
    async streamOpen() {
      while (streams.size === 0) await new Promise((r) => setTimeout(r, 20));
    },
    /** Ends every event stream, as a network hiccup would; the process stays. */
    async dropStreams() {
      for (const res of streams) res.end();
      streams.clear();
    },
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}
