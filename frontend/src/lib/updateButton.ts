import { writable, type Readable } from "svelte/store";

/** The update button's states; anything else shows "Unknown status". */
export type UpdateState = "init" | "processing" | "success" | "error" | "restarting" | "restart-failed" | "restarted";

export interface UpdateActions {
  /** Resolves when the update is in place, rejects with the backend's error text. */
  update(): Promise<unknown>;
  /** Never settles when it works: the process ends. */
  restart(): Promise<unknown>;
  /** Opens the manual download page. */
  openDownloadPage(): void;
}

export interface UpdateButton {
  state: Readable<UpdateState>;
  /** Why the last update or restart failed: the backend's error text; empty otherwise. */
  reason: Readable<string>;
  click(): void;
}

const reasonOf = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ""));

/** One button's state: each button on screen starts again at "init". */
export function createUpdateButton(actions: UpdateActions): UpdateButton {
  const state = writable<UpdateState>("init");
  const reason = writable("");
  let current: UpdateState = "init";
  const set = (next: UpdateState) => {
    current = next;
    state.set(next);
  };
  return {
    state: { subscribe: state.subscribe },
    reason: { subscribe: reason.subscribe },
    click() {
      switch (current) {
        case "init":
          set("processing");
          actions.update().then(
            () => set("success"),
            (error: unknown) => {
              reason.set(reasonOf(error));
              set("error");
            },
          );
          break;
        case "success":
          set("restarting");
          actions.restart().then(
            () => set("restarted"),
            (error: unknown) => {
              reason.set(reasonOf(error));
              set("restart-failed");
            },
          );
          break;
        case "error":
          actions.openDownloadPage();
          break;
        default:
          break;
      }
    },
  };
}

export interface UpdateLook {
  text: string;
  /** Button classes; undefined means plain text, no button. */
  classes?: string;
  icon?: "spinner" | "refresh" | "alert-octagon";
  disabled: boolean;
  busy: boolean;
}

export function updateLook(state: UpdateState | string, version: string | undefined): UpdateLook {
  switch (state) {
    case "init":
      return { text: `Update to ${version} now!`, classes: "preset-filled-primary-500", disabled: false, busy: false };
    case "processing":
      return { text: "Updating...", classes: "preset-filled-primary-500", icon: "spinner", disabled: true, busy: true };
    case "success":
      return { text: "Success! Click to restart!", classes: "preset-filled-secondary-500", icon: "refresh", disabled: false, busy: false };
    case "error":
      return {
        text: "Updating failed. Download manually!",
        classes: "preset-outlined-error-500 text-error-700",
        icon: "alert-octagon",
        disabled: false,
        busy: false,
      };
    case "restarting":
      return { text: "Restarting...", classes: "preset-filled-primary-500", icon: "spinner", disabled: true, busy: false };
    case "restart-failed":
      return {
        text: "Restart failed. Restart manually!",
        classes: "preset-outlined-warning-500 text-warning-800",
        icon: "alert-octagon",
        disabled: true,
        busy: false,
      };
    default:
      return { text: "Unknown status", disabled: true, busy: false };
  }
}
