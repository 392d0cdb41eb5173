import { describe, expect, it, vi } from "vitest";
import { httpTransport } from "./transport";

type FetchArgs = [string, RequestInit | undefined];

function jsonResponse(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

function streamResponse(text: string): Response {
  return new Response(text, { status: 200, headers: { "Content-Type": "text/event-stream" } });
}

describe("browser-mode transport", () => {
  it("posts a call with its object, method and arguments, with the token and the cookie", async () => {
    const fetch = vi.fn(async (..._: FetchArgs) => jsonResponse(200, { result: { Id: 42 } }));
    const transport = httpTransport({ token: "T0K", fetch: fetch as never });
    await expect(transport.call("sync", "GetSyncItem", [42])).resolves.toEqual({ Id: 42 });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe("/bridge/call");
    expect(init?.method).toBe("POST");
    expect(init?.credentials).toBe("same-origin");
    expect((init?.headers as Record<string, string>).Authorization).toBe("Bearer T0K");
    expect(JSON.parse(init?.body as string)).toEqual({ object: "sync", method: "GetSyncItem", args: [42] });
  });

  it.each([
    ["a method without result", 200, {}, { value: undefined }],
    ["a failed method", 200, { error: "restart failed" }, { error: "restart failed" }],
    ["an unknown method", 400, { error: "unknown method sync.Nope" }, { error: "unknown method sync.Nope" }],
    ["a refused request", 401, "unauthorized", { error: "401" }],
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
