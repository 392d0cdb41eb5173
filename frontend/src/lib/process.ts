import { INITIAL_PROCESS } from "./stores/sync";
import type { CurrentProcess } from "./types";

/** Which explanation the sync bar gives for a process error. */
export type ProcessErrorKind = "none" | "auth" | "server" | "network" | "status" | "other";

// What the HTTP clients (libcurl, and WinHTTP's system messages) say when the service could not
// be reached at all.
const UNREACHABLE = [
  /could ?n[o']t resolve/i,
  /resolving timed out/i,
  /failed to connect/i,
  /could ?n[o']t connect/i,
  /connection refused/i,
  /connection (timed out|reset)/i,
  /operation timed out/i,
  /network is unreachable/i,
  /no route to host/i,
  /empty reply from server/i,
  /(recv|send) failure/i,
  /: no response$/i,
  /connection with the server (could not be established|was reset)/i,
  /server name or address could not be resolved/i,
];

const STATUS_CODE = /^invalid status code (\d+)$/;

export function processErrorKind(error: string | undefined): ProcessErrorKind {
  if (!error) return "none";
  if (error === "invalid status code 403") return "auth";
  if (error === "invalid status code 500") return "server";
  if (STATUS_CODE.test(error)) return "status";
  if (UNREACHABLE.some((pattern) => pattern.test(error))) return "network";
  return "other";
}

/**
 * Whether a run's error is one of reaching the service or of its key, which a later good
 * check of the account shows mended.
 */
export function isMendable(error: string | undefined): boolean {
  const kind = processErrorKind(error);
  // An error status of another endpoint says nothing of the account's check: not mendable.
  return kind === "auth" || kind === "network";
}

/** The sentence for errors that have no text of their own; the raw text stays one click away. */
export function processErrorSentence(error: string): string {
  switch (processErrorKind(error)) {
    case "network":
      return "Could not reach the Zandrel service. Please check your internet connection and try again.";
    case "status":
      return `The Zandrel service answered with an error (status ${STATUS_CODE.exec(error)?.[1]}). Please try again later.`;
    default:
      return "The sync stopped with an error.";
  }
}

/**
 * Bar value and maximum; an undefined value means the busy animation, which a running process
 * that has nothing to count yet shows, and the bar before the backend's first answer, when
 * nobody knows yet whether a run is under way. An idle bar stands still; a cancelled run
 * leaves no count behind.
 */
export function progressOf(process: CurrentProcess): { value: number | undefined; max: number } {
  if (process === INITIAL_PROCESS) return { value: undefined, max: 0 };
  if (process.Canceled && !process.Running) return { value: 0, max: 0 };
  const total = process.Total ?? 0;
  const current = process.Current ?? 0;
  if (total !== 0) return { value: current, max: total };
  return process.Running ? { value: undefined, max: 0 } : { value: 0, max: 0 };
}

/**
 * The line under the bar and its count ("5 of 12"), or none. A cancelled run leaves no line of
 * what it was doing: "Sync canceled!" says all there is.
 */
export function progressLine(process: CurrentProcess): { message: string; count?: string } {
  if (process.Canceled && !process.Running) return { message: "" };
  const total = process.Total ?? 0;
  return { message: process.Message ?? "", count: total !== 0 ? `${process.Current ?? 0} of ${total}` : undefined };
}

/** The check at start-up changes nothing, so it offers no cancel: "Sync liveries" turns it into a sync. */
export function offersCancel(process: CurrentProcess): boolean {
  return process.Running && !process.CheckOnly;
}

/** A run that ended but left liveries failed or alone: the bar says so in the warning style. */
export function endedWithProblems(process: CurrentProcess): number {
  return !process.Running && process.Succeeded && !process.Canceled ? (process.Problems ?? 0) : 0;
}
