import { readable, type Readable } from "svelte/store";
import type { Bridge } from "../bridge";
import type { CurrentUser } from "../types";

/** The current-user store, and a new check on demand ("Try again"). */
export interface CurrentUserStore extends Readable<CurrentUser | undefined> {
  /** Asks the backend to check again, unless a check is under way; the answer comes as an event. */
  check(): void;
}

/** The logged-in user as the last check saw it; no value before the first check. */
export function createCurrentUserStore(bridge: Bridge): CurrentUserStore {
  let pending = false;
  const request = () => {
    if (pending) return;
    pending = true;
    bridge.checks.GetCurrentUser().then(
      () => (pending = false),
      () => (pending = false),
    );
  };
  const store = readable<CurrentUser | undefined>(undefined, (set) => {
    const off = bridge.on("currentUser:loaded", (data) => set(data as CurrentUser));
    request();
    return off;
  });
  return { subscribe: store.subscribe, check: request };
}
