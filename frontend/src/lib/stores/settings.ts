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

/**
 * Asks the backend for a version check unless one of ours is still pending.
 * The answer is not used: it arrives through "versionCheck:processed".
 */
export function createVersionCheckRequester(bridge: Bridge): () => void {
  let pending = false;
  return () => {
    if (pending) return;
    pending = true;
    bridge.checks.CheckVersion().then(
      () => (pending = false),
      () => (pending = false),
    );
  };
}

/** The latest version check; an empty record before the first. */
export function createVersionStore(bridge: Bridge, requestCheck: () => void): Readable<VersionCheck> {
  return readable<VersionCheck>({}, (set) => {
    bridge.on("versionCheck:processed", (data) => set(data as VersionCheck));
    requestCheck();
    return () => bridge.offAll("versionCheck:processed");
  });
}
