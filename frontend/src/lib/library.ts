import type { LibraryReport } from "./types";

const UNITS = ["KiB", "MiB", "GiB", "TiB"];

/**
 * A size as people read it, in units of 1024 bytes named as such: "512 B", "1.2 GiB",
 * "340 MiB". One decimal below ten units, none above. Every size the page shows goes through
 * here; the terminal's FormatSize follows the same rule.
 */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 1024) return `${Math.max(0, Math.round(bytes || 0))} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return value < 9.95 ? `${value.toFixed(1)} ${UNITS[unit]}` : `${Math.round(value)} ${UNITS[unit]}`;
}

/** What one clean-up removed: folders moved to the trash and deleted for good, with their sizes. */
export interface CleanupTally {
  moved: number;
  movedBytes: number;
  deleted: number;
  deletedBytes: number;
}

const folders = (n: number) => `${n} ${n === 1 ? "folder" : "folders"}`;

/**
 * The clean-up's result in words. A folder in the trash still takes its room on the disk until
 * the trash is emptied, so only what was deleted for good counts as freed.
 */
export function cleanupResultText(t: CleanupTally): string {
  const done = [];
  if (t.moved) done.push(`Moved ${folders(t.moved)} to the trash`);
  if (t.deleted) done.push(`${done.length ? "deleted" : "Deleted"} ${folders(t.deleted)}`);
  if (done.length === 0) return "";
  const toFree = `empty the trash to free ${formatSize(t.movedBytes)}`;
  if (!t.deleted) return `${done[0]}; ${toFree}.`;
  const freed = `${formatSize(t.deletedBytes)} freed`;
  return `${done.join(", ")} (${t.moved ? `${freed}; ${toFree}` : freed}).`;
}

export type UsagePartKey = "followed" | "unfollowed" | "notOurs";

export interface UsagePart {
  key: UsagePartKey;
  label: string;
  bytes: number;
  /** Share of the total in percent, 0 to 100. */
  percent: number;
}

export const USAGE_LABELS: Record<UsagePartKey, string> = {
  followed: "Followed",
  unfollowed: "No longer followed",
  notOurs: "Not made by Zandrel",
};

/** The livery folder's three parts, in the order the bar shows them. */
export function usageParts(report: LibraryReport): UsagePart[] {
  const keys: UsagePartKey[] = ["followed", "unfollowed", "notOurs"];
  return keys.map((key) => ({
    key,
    label: USAGE_LABELS[key],
    bytes: report[key],
    percent: report.total > 0 ? (report[key] / report.total) * 100 : 0,
  }));
}

/** What the clean-up section can offer, from the last report. */
export type CleanupState = "measuring" | "unknown" | "incomplete" | "unreadable" | "clean" | "offer";

export function cleanupState(report: LibraryReport | undefined): CleanupState {
  if (!report) return "measuring";
  if (!report.known) return "unknown";
  if (!report.complete) return "incomplete";
  if (report.unfollowedFolders.length > 0) return "offer";
  if (report.error) return "unreadable";
  return "clean";
}

/** The sum of the sizes of the folders offered for removal. */
export function unfollowedBytes(report: LibraryReport): number {
  return report.unfollowedFolders.reduce((sum, f) => sum + f.bytes, 0);
}
