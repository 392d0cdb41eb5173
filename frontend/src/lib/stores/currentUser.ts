import { readable, type Readable } from "svelte/store";
import type { Bridge } from "../bridge";
import type { CurrentUser } from "../types";

/** The logged-in user as the last check saw it; no value before the first check. */
export function createCurrentUserStore(bridge: Bridge): Readable<CurrentUser | undefined> {
  let pending = false;
  const request = () => {
    if (pending) return;
    pending = true;
    bridge.checks.GetCurrentUser().then(
      () => (pending = false),
      () => (pending = false),
    );
  };
  return readable<CurrentUser | undefined>(undefined, (set) => {
    bridge.on("currentUser:loaded", (data) => set(data as CurrentUser));
    request();
    return () => bridge.offAll("currentUser:loaded");
  });
}
