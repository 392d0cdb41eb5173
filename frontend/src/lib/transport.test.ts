import { describe, expect, it, vi } from "vitest";
import { Bridge } from "./bridge";
import { BackendUnreachable, httpTransport, takePageSession } from "./transport";

type FetchArgs = [string, RequestInit | undefined];

function jsonResponse(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

function streamResponse(text: string): Response {
  return new Response(text, { status: 200, headers: { "Content-Type": "text/event-stream" } });
}

describe("browser-mode transport", () => {
  it("posts a call with its object, method and arguments, with both halves of the session", async () => {
    const fetch = vi.fn(async (..._: FetchArgs) => jsonResponse(200, { result: { Id: 42 } }));
    const transport = httpTransport({ session: "PR00F", fetch: fetch as never });
    await expect(transport.call("sync", "GetSyncItem", [42])).resolves.toEqual({ Id: 42 });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("/bridge/call");
    expect(init?.method).toBe("POST");
    expect(init?.credentials).toBe("same-origin");
    expect((init?.headers as Record<string, string>)["X-Zandrel-Session"]).toBe("PR00F");
    expect(JSON.parse(init?.body as string)).toEqual({ object: "sync", method: "GetSyncItem", args: [42] });
  });

  it("opens the event stream with the page's half of the session too", async () => {
    const fetch = vi.fn(async (..._: FetchArgs) => streamResponse(""));
    httpTransport({ session: "PR00F", fetch: fetch as never, reconnectMs: 60000 }).on("garage:update", () => {});
    await vi.waitFor(() => expect(fetch).toHaveBeenCalled());
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("/bridge/events");
    expect(init?.credentials).toBe("same-origin");
    expect((init?.headers as Record<string, string>)["X-Zandrel-Session"]).toBe("PR00F");
  });

  it.each([
    ["a method without result", 200, {}, { value: undefined }],
    ["a failed method", 200, { error: "restart failed" }, { error: "restart failed" }],
    ["an unknown method", 400, { error: "unknown method sync.Nope" }, { error: "unknown method sync.Nope" }],
    ["a request the backend failed", 500, "oops", { error: "500" }],
  ])("settles %s", async (_, status, body, outcome) => {
    const fetch = vi.fn(async () => jsonResponse(status, body));
    const call = httpTransport({ fetch: fetch as never }).call("update", "Restart", []);
    if ("error" in outcome) await expect(call).rejects.toThrow(outcome.error);
    else await expect(call).resolves.toBe(outcome.value);
  });

  it("hands event arguments to listeners and opens the stream again when it drops", async () => {
    const streams = [
      'event: process:put\ndata: [{"Current":1}]\n\nevent: garage:update\ndata: []\n\n',
      'event: process:put\ndata: [{"Current":2}]\n\n',
    ];
    let opened = 0;
    const fetch = vi.fn(async (url: string) => {
      if (url !== "/bridge/events") return jsonResponse(200, {});
      return streamResponse(streams[opened++] ?? "");
    });
    const transport = httpTransport({ fetch: fetch as never, reconnectMs: 1 });
    const process = vi.fn();
    const garage = vi.fn();
    transport.on("process:put", process);
    transport.on("garage:update", garage);
    await vi.waitFor(() => expect(process).toHaveBeenCalledTimes(2));
    expect(process.mock.calls).toEqual([[{ Current: 1 }], [{ Current: 2 }]]);
    expect(garage).toHaveBeenCalledWith();
    expect(opened).toBeGreaterThanOrEqual(2);
  });

  it.each([
    ["emit", (t: ReturnType<typeof httpTransport>) => t.emit("app:ready", []), "/bridge/emit", { name: "app:ready", data: [] }],
    ["log", (t: ReturnType<typeof httpTransport>) => t.log("hello"), "/bridge/log", { message: "hello" }],
    ["openUrl", (t: ReturnType<typeof httpTransport>) => t.openUrl("https://x.test/"), "/bridge/open-url", { url: "https://x.test/" }],
  ])("%s posts to its endpoint", (_, send, path, body) => {
    const fetch = vi.fn(async (..._: FetchArgs) => jsonResponse(200, {}));
    send(httpTransport({ fetch: fetch as never }));
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(path);
    expect(JSON.parse(init?.body as string)).toEqual(body);
  });
});

describe("browser mode across a backend restart", () => {
  it("reports the backend's return once the stream opens after it was gone, not after a plain drop", async () => {
    // Opened, dropped, refused twice (gone), opened again, dropped, opened.
    const script: ("ok" | "refused")[] = ["ok", "ok", "refused", "refused", "ok", "ok"];
    let attempt = 0;
    const returned = vi.fn();
    const fetch = vi.fn(async (url: string) => {
      if (url !== "/bridge/events") return jsonResponse(200, {});
      const step = script[attempt++] ?? "refused";
      if (step === "refused") throw new TypeError("Failed to fetch");
      return streamResponse('event: process:put\ndata: [{"Current":1}]\n\n');
    });
    const transport = httpTransport({ fetch: fetch as never, reconnectMs: 1, onBackendReturned: returned });
    transport.on("process:put", () => {});
    await vi.waitFor(() => expect(attempt).toBeGreaterThanOrEqual(6));
    expect(returned).toHaveBeenCalledOnce();
  });

  it("a restart that breaks its own call is success: it never settles, and the return is reported", async () => {
    const returned = vi.fn();
    const fetch = vi.fn(async (url: string) => {
      if (url === "/bridge/call") {
        throw new TypeError("Failed to fetch");
      }
      // Short streams: the old process's until the restart, then the new one's.
      return streamResponse("");
    });
    const transport = httpTransport({ fetch: fetch as never, reconnectMs: 1, onBackendReturned: returned });
    transport.on("process:put", () => {});
    const bridge = new Bridge(transport);
    const settled = vi.fn();
    bridge.update.Restart().then(settled, settled);
    await vi.waitFor(() => expect(returned).toHaveBeenCalled());
    await new Promise((r) => setTimeout(r, 20));
    expect(settled).not.toHaveBeenCalled();
  });

  it.each([
    ["a refused restart rejects with its text", { error: "restart failed" }, "restart failed"],
    ["a restart that answers resolves", {}, undefined],
  ])("%s", async (_, body, error) => {
    const transport = httpTransport({ fetch: (async () => jsonResponse(200, body)) as never });
    const restart = new Bridge(transport).update.Restart();
    if (error) await expect(restart).rejects.toThrow(error);
    else await expect(restart).resolves.toBeUndefined();
  });

  it("other calls to a gone backend fail as unreachable", async () => {
    const transport = httpTransport({
      fetch: (async () => {
        throw new TypeError("Failed to fetch");
      }) as never,
    });
    await expect(transport.call("sync", "GetSyncItemsCount", [])).rejects.toBeInstanceOf(BackendUnreachable);
  });
});

describe("a page without a valid session", () => {
  const refusedAnswer = () => jsonResponse(401, { error: "missing or wrong token" });

  it("reports a refused call once, leaves it unanswered and asks nothing more", async () => {
    const fetch = vi.fn(async () => refusedAnswer());
    const onRefused = vi.fn();
    const transport = httpTransport({ fetch: fetch as never, onRefused });
    const settled = vi.fn();
    transport.call("settings", "LoadSettings", []).then(settled, settled);
    await vi.waitFor(() => expect(onRefused).toHaveBeenCalledOnce());
    transport.call("checks", "CheckVersion", []).then(settled, settled);
    transport.emit("app:ready", []);
    await new Promise((r) => setTimeout(r, 20));
    expect(settled).not.toHaveBeenCalled();
    expect(fetch).toHaveBeenCalledOnce();
    expect(onRefused).toHaveBeenCalledOnce();
  });

  it.each([
    ["the event stream", (t: ReturnType<typeof httpTransport>) => void t.on("process:put", () => {})],
    ["an emitted event", (t: ReturnType<typeof httpTransport>) => t.emit("app:ready", [])],
    ["a log line", (t: ReturnType<typeof httpTransport>) => t.log("hello")],
  ])("is reported when %s is refused, and the stream is not opened again", async (_, use) => {
    const fetch = vi.fn(async () => refusedAnswer());
    const onRefused = vi.fn();
    const transport = httpTransport({ fetch: fetch as never, onRefused, reconnectMs: 1 });
    use(transport);
    await vi.waitFor(() => expect(onRefused).toHaveBeenCalledOnce());
    await new Promise((r) => setTimeout(r, 20));
    expect(fetch).toHaveBeenCalledOnce();
  });
});

describe("the page's session", () => {
  function page(href: string, stored: Record<string, string> = {}) {
    const history = { state: { route: 1 }, replaced: [] as unknown[][], replaceState(...args: unknown[]) { this.replaced.push(args); } };
    const items = new Map(Object.entries(stored));
    const storage = {
      items,
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
      removeItem: (key: string) => void items.delete(key),
    };
    return { location: { href }, history, storage };
  }

  it.each([
    ["with a route", "http://127.0.0.1:9000/?session=abc123#/settings", "/#/settings"],
    ["beside other parameters", "http://127.0.0.1:9000/?x=1&session=abc123&y=2", "/?x=1&y=2"],
  ])("is taken from the address %s, removed from it at once and kept for a reload", (_, href, left) => {
    const first = page(href, { "zandrel-session": "older", "zandrel-token": "T" });
    expect(takePageSession(first.location, first.history as never, first.storage)).toBe("abc123");
    expect(first.history.replaced).toEqual([[{ route: 1 }, "", left]]);
    expect(Object.fromEntries(first.storage.items)).toEqual({ "zandrel-session": "abc123" });

    // The reload: the address has no proof any more, the tab's storage has it.
    const reload = page("http://127.0.0.1:9000" + left, Object.fromEntries(first.storage.items));
    expect(takePageSession(reload.location, reload.history as never, reload.storage)).toBe("abc123");
    expect(reload.history.replaced).toEqual([]);
  });

  it.each([
    ["no proof anywhere", "http://127.0.0.1:9000/#/liveries", undefined],
    ["an empty proof", "http://127.0.0.1:9000/?session=#/", "/#/"],
  ])("is missing with %s", (_, href, left) => {
    const { location, history, storage } = page(href);
    expect(takePageSession(location, history as never, storage)).toBeUndefined();
    expect(history.replaced).toEqual(left ? [[{ route: 1 }, "", left]] : []);
  });

  it("lasts as long as the page when storage is switched off", () => {
    const { location, history } = page("http://127.0.0.1:9000/?session=abc123#/");
    const refusing = {
      getItem: () => {
        throw new DOMException("denied", "SecurityError");
      },
      setItem: () => {
        throw new DOMException("denied", "SecurityError");
      },
      removeItem: () => {
        throw new DOMException("denied", "SecurityError");
      },
    };
    expect(takePageSession(location, history as never, refusing)).toBe("abc123");
    expect(takePageSession({ href: "http://127.0.0.1:9000/#/" }, history as never, refusing)).toBeUndefined();
  });
});
