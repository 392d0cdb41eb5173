import type { FileSyncItem } from "./types";

export type ColourRole = "primary" | "secondary" | "tertiary" | "success" | "warning" | "error" | "surface";

/** Names of the icons that status presentations use (see components/StatusIcon.svelte). */
export type StatusIconName =
  | "question-mark"
  | "circle-check"
  | "circle-plus"
  | "circle-dashed-plus"
  | "refresh"
  | "player-skip-forward"
  | "alert-triangle"
  | "folder-exclamation"
  | "file-download"
  | "file-check"
  | "file-pencil"
  | "file-off"
  | "file-alert"
  | "file-plus"
  | "file-minus"
  | "file-x"
  | "file-dots"
  | "file-shredder";

export interface StatusPresentation {
  icon: StatusIconName;
  colour: ColourRole;
  /** The status in words, as the screens show it beside the icon. */
  label: string;
  description?: string;
}

// "New" has not reached the disk yet, "Created" has: a dashed circle against a whole one, so
// the two differ by shape and not only by colour.
const LIVERY: Record<string, StatusPresentation> = {
  Unknown: { icon: "question-mark", colour: "surface", label: "Unknown" },
  Unchanged: { icon: "circle-check", colour: "success", label: "Unchanged" },
  New: { icon: "circle-dashed-plus", colour: "surface", label: "New" },
  UpdatePending: { icon: "refresh", colour: "surface", label: "Update pending" },
  Skipped: { icon: "player-skip-forward", colour: "warning", label: "Skipped" },
  Failed: { icon: "alert-triangle", colour: "error", label: "Failed" },
  Created: { icon: "circle-plus", colour: "success", label: "Created" },
  Updated: { icon: "refresh", colour: "success", label: "Updated" },
  // A folder the program did not make, left alone until the user takes it over.
  Conflict: { icon: "folder-exclamation", colour: "warning", label: "Conflict" },
};

/** Every status a livery can have. */
export const LIVERY_STATUSES: readonly string[] = Object.keys(LIVERY);

const FILE: Record<string, StatusPresentation> = {
  new: { icon: "file-download", colour: "primary", label: "New", description: "New file" },
  unchanged: { icon: "file-check", colour: "success", label: "Unchanged", description: "No changes detected" },
  update_pending: {
    icon: "file-pencil",
    colour: "secondary",
    label: "Update pending",
    description: "File update needs to be synced",
  },
  // The service no longer offers the file but the game still has it: a sync deletes it.
  removal_pending: {
    icon: "file-x",
    colour: "secondary",
    label: "Removal pending",
    description: "File removal needs to be synced",
  },
  empty: { icon: "file-off", colour: "surface", label: "Empty", description: "File is empty" },
  failed: { icon: "file-alert", colour: "error", label: "Failed", description: "File sync failed" },
  created: { icon: "file-plus", colour: "success", label: "Created", description: "File was just created" },
  updated: { icon: "file-check", colour: "success", label: "Updated", description: "File was just updated" },
  removed: { icon: "file-minus", colour: "surface", label: "Removed", description: "File was just removed" },
  creating: { icon: "file-dots", colour: "tertiary", label: "Creating…", description: "Creating file" },
  updating: { icon: "file-dots", colour: "tertiary", label: "Updating…", description: "Updating file" },
  removing: { icon: "file-shredder", colour: "tertiary", label: "Removing…", description: "Removing file" },
  Unknown: {
    icon: "question-mark",
    colour: "surface",
    label: "Unknown",
    description: "Could not determine file sync status",
  },
};

const has = <T>(table: Record<string, T>, key: string | undefined): key is string =>
  key !== undefined && Object.prototype.hasOwnProperty.call(table, key);

export function liveryStatusPresentation(status: string | undefined): StatusPresentation {
  return LIVERY[has(LIVERY, status) ? status : "Unknown"];
}

/** A status in words; one the program does not know keeps its own name, so two never read the same. */
export function liveryStatusLabel(status: string): string {
  return has(LIVERY, status) ? LIVERY[status].label : status;
}

export function fileStatusPresentation(status: string | undefined): StatusPresentation {
  return FILE[has(FILE, status) ? status : "Unknown"];
}

export function statusPresentation(type: "livery" | "car_file", status: string | undefined): StatusPresentation {
  return type === "car_file" ? fileStatusPresentation(status) : liveryStatusPresentation(status);
}

/** Statuses whose message says why the livery was left out or went wrong. */
const REASON_STATUSES = new Set(["Skipped", "Failed", "Conflict"]);

export function statusNeedsReason(status: string | undefined): boolean {
  return status !== undefined && REASON_STATUSES.has(status);
}

/**
 * A livery's reason in words a person can act on: the syncer's summary "Failed while syncing
 * files" says nothing of why, which the files' own reasons do.
 */
export function liveryReasonText(message: string): string {
  if (message === "Failed while syncing files") {
    return "Some of its files could not be brought in step; the livery's details say why for each file.";
  }
  return message;
}

/**
 * Why a file of a livery is not in step, for its line in the details: the failure of this
 * comparison, else why the last sync could not write it (kept until a sync writes it).
 */
export function fileReason(file: Pick<FileSyncItem, "status" | "status_message" | "LastFailure">): string {
  if (file.status === "failed") return file.status_message;
  return file.LastFailure ?? "";
}

/** Tooltip of a titled status icon. */
export function statusTitle(status: string, message?: string): string {
  return message ? `Status: ${status} - ${liveryReasonText(message)}` : `Status: ${status}`;
}

/** What a click on a car file in this status does, in words; undefined when it does nothing. */
const CAR_FILE_ACTIONS: Record<string, string> = {
  new: "Install car file",
  update_pending: "Update car file",
  removal_pending: "Remove car file",
};

/**
 * The car file's action for its status, or undefined when there is none: a car file of a livery
 * that is not on disk yet is not installed (it would name a livery the game does not have).
 */
export function carFileAction(status: string | undefined, liveryOnDisk = true): string | undefined {
  if (!has(CAR_FILE_ACTIONS, status)) return undefined;
  if (status === "new" && !liveryOnDisk) return undefined;
  return CAR_FILE_ACTIONS[status];
}

const SYNCED = new Set(["unchanged", "created", "updated"]);

export function isCarFileSynced(file: FileSyncItem): boolean {
  return SYNCED.has(file.status);
}

/** Synced and total car files, or undefined when the livery has none. */
export function carFilesSummary(files: FileSyncItem[] | null | undefined): { synced: number; total: number } | undefined {
  if (!files || files.length === 0) return undefined;
  return { synced: files.filter(isCarFileSynced).length, total: files.length };
}

/** What the steering-wheel mark of a card means, as its tooltip says. */
export function carFilesTitle(files: FileSyncItem[] | null | undefined): string {
  const summary = carFilesSummary(files);
  if (!summary) return "This livery comes with no car files";
  return `Car files in ACC's cars folder: ${summary.synced} of ${summary.total} installed and up to date; the livery's details install or update them`;
}

/** Why a livery file is greyed out: the service no longer offers it. */
export function withdrawnFileTitle(status: string | undefined): string {
  const gone = "The service no longer offers this file";
  if (status === "removal_pending") return `${gone}; the next sync removes it from the livery's folder`;
  if (status === "removed") return `${gone}; the last sync removed it from the livery's folder`;
  return gone;
}

/**
 * The name a file goes by in its folder: the last part of its path on disk, else its name in
 * the livery's list (which is also its name on disk).
 */
export function fileNameOf(file: FileSyncItem): string {
  const path = file.LocalFilePath ?? "";
  const last = path.split(/[\\/]/).pop() ?? "";
  return last || file.name || file.file?.filename || "";
}

/** A car file in the garage that no livery of the store lists: not one Zandrel put there. */
export const UNKNOWN_CAR_FILE_TITLE =
  "Zandrel knows nothing of this car file: no livery you follow lists it, so it was put here by hand or by another program";

// Whole class names, so that Tailwind finds them in the source.
export const TEXT_CLASS: Record<ColourRole, string> = {
  primary: "text-primary-500",
  secondary: "text-secondary-500",
  tertiary: "text-tertiary-500",
  success: "text-success-500",
  // The bright shade is too pale on the light cards the icons sit on.
  warning: "text-warning-700",
  error: "text-error-500",
  // The surface shade itself is the card colour; its dark end stays readable on it.
  surface: "text-surface-900",
};

export const FILLED_CLASS: Record<ColourRole, string> = {
  primary: "preset-filled-primary-500",
  secondary: "preset-filled-secondary-500",
  tertiary: "preset-filled-tertiary-500",
  success: "preset-filled-success-500",
  warning: "preset-filled-warning-500",
  error: "preset-filled-error-500",
  surface: "preset-filled-surface-300",
};
