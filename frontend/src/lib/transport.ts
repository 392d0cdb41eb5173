import { SseParser } from "./sse";

export type Listener = (...data: unknown[]) => void;

/** How the page reaches the backend: the desktop window's injected bridge, or HTTP in browser mode. */
export interface Transport {
  call(object: string, method: string, args: unknown[]): Promise<unknown>;
  /** Registers a listener for a backend event; returns a function that removes it. */
  on(name: string, fn: Listener): () => void;
  emit(name: string, data: unknown[]): void;
  log(message: string): void;
  openUrl(url: string): void;
}

/** The object the desktop window injects into the page before it loads. */
export interface InjectedBridge {
  call(object: string, method: string, args: unknown[]): Promise<unknown>;
  on(name: string, fn: Listener): () => void;
  emit(name: string, data: unknown): void;
  log(message: string): void;
  openUrl(url: string): void;
}

declare global {
  interface Window {
    zandrel?: InjectedBridge;
  }
}

export function windowTransport(injected: InjectedBridge): Transport {
  return {
    call: (object, method, args) => injected.call(object, method, args),
    on: (name, fn) => injected.on(name, fn),
    emit: (name, data) => injected.emit(name, data),
    log: (message) => injected.log(message),
    openUrl: (url) => injected.openUrl(url),
  };
}

export interface HttpOptions {
  /** Prefix of the bridge endpoints, "" for the page's own origin. */
  base?: string;
  /** Sent as a bearer token; the session cookie usually suffices. */
  token?: string;
  fetch?: typeof fetch;
  /** Delay before the event stream is opened again after it dropped. */
  reconnectMs?: number;
}

/**
 * Browser mode: calls are POSTs, backend events come over one Server-Sent
 * Events stream that is opened on the first listener and reopened whenever
 * it drops.
 */
export function httpTransport(options: HttpOptions = {}): Transport {
  const base = options.base ?? "";
  const doFetch = options.fetch ?? ((input, init) => fetch(input, init));
  const reconnectMs = options.reconnectMs ?? 1000;
  const listeners = new Map<string, Set<Listener>>();
  let streaming = false;

  const headers = (): Record<string, string> => {
    const h: Record<string, string> = { "Content-Type": "application/json" };
    if (options.token) h["Authorization"] = `Bearer ${options.token}`;
    return h;
  };

  const post = (path: string, body: unknown) =>
    doFetch(`${base}/bridge/${path}`, {
      method: "POST",
      credentials: "same-origin",
      headers: headers(),
      body: JSON.stringify(body),
    });

  const dispatch = (event: string, data: string) => {
    const fns = listeners.get(event);
    if (!fns || fns.size === 0) return;
    let args: unknown[];
    try {
      const parsed = JSON.parse(data);
      args = Array.isArray(parsed) ? parsed : [parsed];
    } catch {
      return;
    }
    for (const fn of [...fns]) fn(...args);
  };

  const stream = async () => {
    for (;;) {
      try {
        const h = headers();
        delete h["Content-Type"];
        const response = await doFetch(`${base}/bridge/events`, {
          credentials: "same-origin",
          headers: { ...h, Accept: "text/event-stream" },
          cache: "no-store",
        });
        if (response.ok && response.body) {
          const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
          const parser = new SseParser();
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            for (const m of parser.push(value)) dispatch(m.event, m.data);
          }
        }
      } catch {
        // The stream dropped (backend restarted, network hiccup): open it again below.
      }
      await new Promise((resolve) => setTimeout(resolve, reconnectMs));
    }
  };

  return {
    async call(object, method, args) {
      const response = await post("call", { object, method, args });
      let body: { result?: unknown; error?: string } = {};
      try {
        body = await response.json();
      } catch {
        if (!response.ok) throw new Error(`bridge call failed: ${response.status}`);
      }
      if (body.error !== undefined) throw new Error(body.error);
      if (!response.ok) throw new Error(`bridge call failed: ${response.status}`);
      return body.result;
    },
    on(name, fn) {
      let fns = listeners.get(name);
      if (!fns) listeners.set(name, (fns = new Set()));
      fns.add(fn);
      if (!streaming) {
        streaming = true;
        void stream();
      }
      return () => {
        fns.delete(fn);
      };
    },
    emit(name, data) {
      void post("emit", { name, data }).catch(() => {});
    },
    log(message) {
      void post("log", { message }).catch(() => {});
    },
    openUrl(url) {
      void post("open-url", { url }).catch(() => {});
    },
  };
}

/** The token of browser mode: from the address the page was opened with, kept for reloads. */
export function pageToken(): string | undefined {
  try {
    const fromUrl = new URLSearchParams(window.location.search).get("token");
    if (fromUrl) {
      sessionStorage.setItem("zandrel-token", fromUrl);
      return fromUrl;
    }
    return sessionStorage.getItem("zandrel-token") ?? undefined;
  } catch {
    return undefined;
  }
}

export function defaultTransport(): Transport {
  if (window.zandrel) return windowTransport(window.zandrel);
  return httpTransport({ token: pageToken() });
}
