import { readable, type Readable } from "svelte/store";
import type { Bridge } from "./bridge";
import type { BackgroundState } from "./types";

export const DEFAULT_SYNC_INTERVAL = 60;
export const MIN_SYNC_INTERVAL = 15;
// A week: the backend keeps a longer wait at this.
export const MAX_SYNC_INTERVAL = 7 * 24 * 60;

/** What the page shows before the backend answered, and where there is no schedule at all. */
export const NO_BACKGROUND: BackgroundState = { State: "off", Paused: false, NextRun: 0, LastError: "" };

/**
 * The schedule's state: the answer of GetBackgroundState, then every "background:state" and
 * the answers of pause and resume (`set`).
 */
export interface BackgroundStore extends Readable<BackgroundState> {
  set(state: BackgroundState): void;
}

export function createBackgroundStore(bridge: Bridge): BackgroundStore {
  let setter: ((state: BackgroundState) => void) | undefined;
  const store = readable<BackgroundState>(NO_BACKGROUND, (set) => {
    setter = set;
    let answered = false;
    const off = bridge.on("background:state", (data) => {
      answered = true;
      if (isBackgroundState(data)) setter?.(data);
    });
    bridge.background.GetBackgroundState().then(
      // An event that came first is newer than this answer.
      (state) => !answered && isBackgroundState(state) && setter?.(state),
      // A backend without a schedule: nothing to show but "off".
      () => {},
    );
    return () => {
      off();
      setter = undefined;
    };
  });
  return {
    subscribe: store.subscribe,
    set(state) {
      if (isBackgroundState(state)) setter?.(state);
    },
  };
}

function isBackgroundState(value: unknown): value is BackgroundState {
  return !!value && typeof value === "object" && typeof (value as BackgroundState).State === "string";
}

/** "42 min", "2 h 5 min", "3 d 4 h": a wait of at least a minute, rounded up to whole minutes. */
export function formatWait(ms: number): string {
  const minutes = Math.max(1, Math.ceil(ms / 60000));
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours < 24) return rest ? `${hours} h ${rest} min` : `${hours} h`;
  const days = Math.floor(hours / 24);
  const restHours = hours % 24;
  return restHours ? `${days} d ${restHours} h` : `${days} d`;
}

export type BackgroundTone = "off" | "idle" | "busy" | "paused" | "error";

export interface BackgroundStatus {
  tone: BackgroundTone;
  /** The state in a few words: "Next sync in 42 min", "Paused", "Syncing…", ... */
  text: string;
  /** A second line: when the next sync runs after a failure. */
  detail: string;
}

/**
 * Whether this program keeps the schedule: false in browser mode, where the settings take
 * effect only in the desktop program; undefined while that is not known (no answer yet, or an
 * older backend that does not say, while nothing is scheduled).
 */
export function runsSchedule(state: BackgroundState): boolean | undefined {
  if (typeof state.Scheduling === "boolean") return state.Scheduling;
  return state.State !== "off" ? true : undefined;
}

/** The form's switch as shown, and as saved. */
export interface BackgroundSwitch {
  on: boolean;
  saved: boolean;
}

/**
 * What the Settings page says of the schedule at `now` (milliseconds). In browser mode it
 * follows the switch, since no schedule runs here; in the desktop program it is the
 * schedule's own state, with a word on what a save of a changed switch does.
 */
export function backgroundStatus(state: BackgroundState, now: number, toggle?: BackgroundSwitch): BackgroundStatus {
  if (toggle && runsSchedule(state) === false) {
    return toggle.on
      ? { tone: "off", text: "On in the desktop program", detail: "" }
      : { tone: "off", text: "Background sync is off", detail: "" };
  }
  const status = scheduleStatus(state, now);
  if (toggle && toggle.on !== toggle.saved && !status.detail) {
    status.detail = toggle.on ? "Turns on when you save." : "Turns off when you save.";
  }
  return status;
}

function scheduleStatus(state: BackgroundState, now: number): BackgroundStatus {
  const next = state.NextRun > 0 ? `Next sync in ${formatWait(state.NextRun * 1000 - now)}` : "";
  switch (state.State) {
    case "running":
      return { tone: "busy", text: "Syncing…", detail: "" };
    case "paused":
      return { tone: "paused", text: "Paused", detail: "" };
    case "failed":
      return {
        tone: "error",
        text: `Last background sync failed: ${state.LastError || "unknown error"}`,
        detail: next,
      };
    case "idle":
      return { tone: "idle", text: next || "Waiting for the next sync", detail: "" };
    default:
      return { tone: "off", text: "Background sync is off", detail: "" };
  }
}

/** Why an "Every N minutes" entry cannot be saved; "" when it can. */
export function intervalProblem(text: string): string {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return `Enter a whole number of minutes, at least ${MIN_SYNC_INTERVAL}.`;
  const minutes = Number(trimmed);
  if (minutes < MIN_SYNC_INTERVAL) return `Background sync runs at most every ${MIN_SYNC_INTERVAL} minutes: enter ${MIN_SYNC_INTERVAL} or more.`;
  if (minutes > MAX_SYNC_INTERVAL) return `Enter at most ${MAX_SYNC_INTERVAL} minutes (a week).`;
  return "";
}
