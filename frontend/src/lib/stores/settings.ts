import { readable, type Readable } from "svelte/store";
import type { Bridge } from "../bridge";
import type { Settings, VersionCheck } from "../types";

/** The user settings: no value until the first answer, then the latest loaded or saved record. */
export function createSettingsStore(bridge: Bridge): Readable<Settings | undefined> {
  return readable<Settings | undefined>(undefined, (set) => {
    bridge.on("settings:saved", (data) => set(data as Settings));
    void bridge.settings.LoadSettings().then(set);
    return () => bridge.offAll("settings:saved");
  });
}

/** Asks for a version check; `onAnswer` hears the answers of the checks it asked for. */
export type VersionCheckRequester = (() => void) & {
  onAnswer?: (listener: (check: VersionCheck) => void) => () => void;
};

/**
 * Asks the backend for a version check unless one of ours is still pending. Every check is
 * also announced as "versionCheck:processed", but a check that fails at once can be over
 * before the page's event stream is open: its answer counts as well.
 */
export function createVersionCheckRequester(bridge: Bridge): VersionCheckRequester {
  let pending = false;
  const listeners = new Set<(check: VersionCheck) => void>();
  const request: VersionCheckRequester = () => {
    if (pending) return;
    pending = true;
    bridge.checks.CheckVersion().then(
      (check) => {
        pending = false;
        if (check && typeof check === "object") for (const listener of listeners) listener(check);
      },
      () => (pending = false),
    );
  };
  request.onAnswer = (listener) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
  };
  return request;
}

/** The latest version check, announced or answered; an empty record before the first. */
export function createVersionStore(bridge: Bridge, requestCheck: VersionCheckRequester): Readable<VersionCheck> {
  return readable<VersionCheck>({}, (set) => {
    bridge.on("versionCheck:processed", (data) => set(data as VersionCheck));
    const off = requestCheck.onAnswer?.(set);
    requestCheck();
    return () => {
      off?.();
      bridge.offAll("versionCheck:processed");
    };
  });
}
