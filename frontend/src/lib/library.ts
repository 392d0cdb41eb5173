import type { LibraryReport } from "./types";

const UNITS = ["KB", "MB", "GB", "TB"];

/**
 * A size as people read it, in units of 1024 bytes as the game's players see them in their
 * file manager: "512 B", "1.2 GB", "340 MB". One decimal below ten units, none above.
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
