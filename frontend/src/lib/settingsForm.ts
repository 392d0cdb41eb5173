import { writable, type Readable } from "svelte/store";
import type { Result, Settings } from "./types";

export type FormState = "init" | "saving" | "saved" | "failed" | "restarting" | "restarted" | "restart-failed";

export interface FormView {
  /** The form's own copy of the settings. */
  values: Settings;
  state: FormState;
  message: string;
  /** Set once the debug mode was changed; stays set while the page exists. */
  restartNeeded: boolean;
}

export interface FormActions {
  save(settings: Settings): Promise<Result>;
  /** Never settles when it works: the process ends. */
  restart(): Promise<unknown>;
  log(line: string): void;
}

export const LOG_PREFIX = "[frontend] ";

export const DEBUG_MODES = [
  { value: "off", name: "Disabled" },
  { value: "info", name: "Enabled" },
  // The backend's "error" level is what "Detailed" has always stored.
  { value: "error", name: "Detailed" },
] as const;

/**
 * The line printed to the backend's log on submit: the record without its API
 * key. The key is also masked wherever else it was pasted.
 */
export function submitLogLine(values: Settings): string {
  const { ApiKey, ...rest } = values;
  let json = JSON.stringify(rest);
  const key = (ApiKey ?? "").trim();
  if (key.length >= 6) {
    json = json.split(JSON.stringify(key).slice(1, -1)).join("***");
  }
  return `${LOG_PREFIX}Saving settings ${json}`;
}

export interface SettingsForm {
  view: Readable<FormView>;
  /** Every change of the copy: an input, or a new value of the settings store. */
  change(values: Settings): void;
  submit(): void;
}

function sameSettings(a: Settings, b: Settings): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof Settings>;
  for (const key of keys) if (a[key] !== b[key]) return false;
  return true;
}

export function createSettingsForm(initial: Settings, actions: FormActions): SettingsForm {
  let current: FormView = { values: { ...initial }, state: "init", message: "", restartNeeded: false };
  let previous: Settings | undefined = { ...initial };
  const view = writable<FormView>(current);
  const set = (patch: Partial<FormView>) => {
    current = { ...current, ...patch };
    view.set(current);
  };

  return {
    view: { subscribe: view.subscribe },
    change(values) {
      const patch: Partial<FormView> = { values: { ...values } };
      // The store's reload of what was just saved changes nothing: "saved" stays.
      if (current.state !== "saving" && !sameSettings(values, current.values)) {
        patch.state = "init";
        patch.message = "";
      }
      if (previous !== undefined && previous.LogLevel !== values.LogLevel) patch.restartNeeded = true;
      previous = { ...values };
      set(patch);
    },
    submit() {
      if (current.state === "saving" || current.state === "restarting") return;
      actions.log(submitLogLine(current.values));
      const values = { ...current.values, ApiKey: (current.values.ApiKey ?? "").trim() };
      set({ values, state: "saving", message: "Saving settings ..." });
      actions.save(values).then(
        (result) => {
        const ok = result?.success === true;
        set({ state: ok ? "saved" : "failed", message: result?.message ?? "" });
        if (!ok || !current.restartNeeded) return;
        set({ state: "restarting", message: "Restarting ..." });
        actions.restart().then(
          () => set({ state: "restarted", message: "Restarted" }),
          () => set({ state: "restart-failed", message: "Restart failed" }),
        );
        },
        // Only when the backend could not be reached at all; a refused save is a Result.
        (error: unknown) => set({ state: "failed", message: error instanceof Error ? error.message : String(error) }),
      );
    },
  };
}

export type SubmitIcon = "spinner" | "circle-check" | "alert-octagon" | "device-floppy";

export function submitIcon(state: FormState): SubmitIcon {
  switch (state) {
    case "saving":
    case "restarting":
      return "spinner";
    case "saved":
      return "circle-check";
    case "failed":
    case "restart-failed":
      return "alert-octagon";
    default:
      return "device-floppy";
  }
}

export function submitLabel(state: FormState, restartNeeded: boolean): string {
  if (state === "restarting") return "Restarting ...";
  if (state === "restart-failed") return "Restart failed";
  if (restartNeeded) return "Save settings and restart";
  return "Save settings";
}
