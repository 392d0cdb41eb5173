import type { Listener, Transport } from "../transport";

export interface RecordedCall {
  object: string;
  method: string;
  args: unknown[];
}


/** A backend stand-in: answers calls from handlers, records them, and fires events on demand. */
export class FakeTransport implements Transport {
  readonly calls: RecordedCall[] = [];
  readonly emitted: { name: string; data: unknown[] }[] = [];
  readonly logged: string[] = [];
  readonly opened: string[] = [];
  private readonly listeners = new Map<string, Set<Listener>>();

  constructor(public handlers: Record<string, (...args: any[]) => unknown> = {}) {}

  call(object: string, method: string, args: unknown[]): Promise<unknown> {
    this.calls.push({ object, method, args });
    const handler = this.handlers[`${object}.${method}`];
    try {
      return Promise.resolve(handler ? handler(...args) : undefined);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  callsOf(method: string): RecordedCall[] {
    return this.calls.filter((c) => c.method === method);
  }

  on(name: string, fn: Listener): () => void {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(fn);
    return () => set.delete(fn);
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.size ?? 0;
  }

  fire(name: string, ...data: unknown[]): void {
    for (const fn of [...(this.listeners.get(name) ?? [])]) fn(...data);
  }

  emit(name: string, data: unknown[]): void {
    this.emitted.push({ name, data });
  }

  log(message: string): void {
    this.logged.push(message);
  }

  openUrl(url: string): void {
    this.opened.push(url);
  }
}

/** A promise with its resolve and reject exposed, for answers that arrive when the test says so. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run. */
export const flush = () => new Promise<void>((r) => setTimeout(r, 0));
