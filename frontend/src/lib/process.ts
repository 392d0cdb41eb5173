import type { CurrentProcess } from "./types";

/** Which explanation the sync bar gives for a process error. */
export type ProcessErrorKind = "none" | "auth" | "server" | "other";

export function processErrorKind(error: string | undefined): ProcessErrorKind {
  if (!error) return "none";
  if (error === "invalid status code 403") return "auth";
  if (error === "invalid status code 500") return "server";
  return "other";
}

/** Bar value and maximum; undefined value means the indeterminate animation. */
export function progressOf(process: CurrentProcess): { value: number | undefined; max: number } {
  const total = process.Total ?? 0;
  const current = process.Current ?? 0;
  return total === 0 ? { value: undefined, max: 0 } : { value: current, max: total };
}
