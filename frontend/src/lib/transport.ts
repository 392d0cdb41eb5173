import { SseParser } from "./sse";

export type Listener = (...data: unknown[]) => void;

/** How the page reaches the backend: HTTP on the loopback bridge (the desktop window and browser mode), or an injected bridge. */
export interface Transport {
  call(object: string, method: string, args: unknown[]): Promise<unknown>;
  /** Registers a listener for a backend event; returns a function that removes it. */
  on(name: string, fn: Listener): () => void;
  emit(name: string, data: unknown[]): void;
  log(message: string): void;
  openUrl(url: string): void;
  /** Told when the backend restarts itself, so the page can come back with it. */
  expectRestart?(): void;
}

/** A call that never reached the backend, or whose connection broke: the backend is gone. */
export class BackendUnreachable extends Error {
  constructor(cause: unknown) {
    super(`backend unreachable: ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = "BackendUnreachable";
  }
}

/** An object injected into the page before it loads (the front end's development mock, dev/mock.ts). */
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
  /**
   * The page's half of its session, sent with every request; the backend
   * keeps the other half in an HttpOnly cookie. Neither opens anything alone.
   */
  session?: string;
  fetch?: typeof fetch;
  /** Delay before the event stream is opened again after it dropped. */
  reconnectMs?: number;
  /**
   * Called when the event stream opens again after the backend was gone (or
   * said it restarts): a new backend process knows nothing of this page.
   */
  onBackendReturned?: () => void;
  /**
   * Called once when the backend refuses the page (401): it was opened
   * without its token, or with the token of an earlier run.
   */
  onRefused?: () => void;
}

/** The header that carries the page's half of its session. */
export const SESSION_HEADER = "X-Zandrel-Session";
/** Where the page keeps that half: this tab's storage of this origin, which survives a reload. */
const SESSION_KEY = "zandrel-session";

/** A call that will never be answered: the page is past the point where it waits for one. */
const never = <T>() => new Promise<T>(() => {});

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
  // Set while the backend is known to be gone or restarting.
  let lost = false;
  // Set once the backend said this page has no valid session. Nothing the page
  // sends can change that, so it stops asking; the page shows how to get in.
  let refused = false;
  const refuse = () => {
    if (refused) return;
    refused = true;
    options.onRefused?.();
  };

  const headers = (): Record<string, string> => {
    const h: Record<string, string> = { "Content-Type": "application/json" };
    if (options.session) h[SESSION_HEADER] = options.session;
    return h;
  };

  const post = (path: string, body: unknown) =>
    doFetch(`${base}/bridge/${path}`, {
      method: "POST",
      credentials: "same-origin",
      headers: headers(),
      body: JSON.stringify(body),
    });

  // Sends and forgets: emit, log and open-url have no answer the page waits for.
  const send = (path: string, body: unknown) => {
    if (refused) return;
    void post(path, body).then(
      (response) => {
        if (response.status === 401) refuse();
      },
      () => {},
    );
  };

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
    while (!refused) {
      try {
        const h = headers();
        delete h["Content-Type"];
        let response: Response;
        try {
          response = await doFetch(`${base}/bridge/events`, {
            credentials: "same-origin",
            headers: { ...h, Accept: "text/event-stream" },
            cache: "no-store",
          });
        } catch (error) {
          lost = true;
          throw error;
        }
        if (response.status === 401) {
          refuse();
          return;
        }
        if (response.ok && response.body) {
          if (lost) {
            lost = false;
            options.onBackendReturned?.();
          }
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
      if (refused) return never();
      let response: Response;
      let body: { result?: unknown; error?: string } = {};
      try {
        response = await post("call", { object, method, args });
      } catch (error) {
        lost = true;
        throw new BackendUnreachable(error);
      }
      if (response.status === 401) {
        refuse();
        return never();
      }
      try {
        body = await response.json();
      } catch (error) {
        if (!response.ok) throw new Error(`bridge call failed: ${response.status}`);
        // The answer broke off: the backend ended while it answered.
        if (error instanceof TypeError) {
          lost = true;
          throw new BackendUnreachable(error);
        }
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
      send("emit", { name, data });
    },
    log(message) {
      send("log", { message });
    },
    openUrl(url) {
      send("open-url", { url });
    },
    expectRestart() {
      lost = true;
    },
  };
}

/**
 * The page's half of its browser-mode session. The backend sends the page
 * that was opened with its token or a one-time code on to the same address
 * with `?session=PROOF` and sets the other half as an HttpOnly cookie. The
 * proof leaves the address bar at once and is kept in sessionStorage: a
 * reload finds it there, and no page of another origin (another port of
 * 127.0.0.1 included, which does get the cookie) can read it.
 */
export function takePageSession(
  location: Pick<Location, "href"> = window.location,
  history: Pick<History, "state" | "replaceState"> = window.history,
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | undefined = pageStorage(),
): string | undefined {
  const url = new URL(location.href);
  const fresh = url.searchParams.get("session") || undefined;
  if (url.searchParams.has("session")) {
    url.searchParams.delete("session");
    history.replaceState(history.state, "", url.pathname + url.search + url.hash);
  }
  try {
    // Where an earlier version of the page kept the whole token.
    storage?.removeItem("zandrel-token");
    if (fresh) storage?.setItem(SESSION_KEY, fresh);
    return fresh ?? storage?.getItem(SESSION_KEY) ?? undefined;
  } catch {
    // Storage switched off: the proof lasts as long as this page.
    return fresh;
  }
}

function pageStorage(): Storage | undefined {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
}

export function defaultTransport(options: Pick<HttpOptions, "onRefused"> = {}): Transport {
  if (window.zandrel) return windowTransport(window.zandrel);
  // A restarted backend is a new process: load the page anew, as the window would.
  return httpTransport({ session: takePageSession(), onBackendReturned: () => window.location.reload(), ...options });
}
