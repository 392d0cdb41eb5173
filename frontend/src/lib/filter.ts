import { LIVERY_STATUSES } from "./status";
import type { CurrentProcess, ItemFilter, StatusMap } from "./types";

export function filtersActive(filter: ItemFilter): boolean {
  return filter.name !== "" || Object.values(filter.status_disabled ?? {}).some((off) => off === true);
}

/** A run is reading the followed collections: the list of liveries is still being filled. */
export function collecting(process: CurrentProcess | undefined): boolean {
  return !!process?.Running && process.Id === "syncLiveries";
}

/**
 * An empty list while no filter hides anything is still loading when the count says there are
 * items (the list is an old answer, kept from an earlier visit of the page, say, and the new one
 * is on its way), or while a run is reading the followed collections.
 */
function emptyListLoading(shown: number, count: number | undefined, filter: ItemFilter, filling: boolean): boolean {
  return shown === 0 && ((count ?? 0) > 0 || filling) && !filtersActive(filter);
}

/**
 * The panel's head; the counts are unknown until the backend answered both. `filling`: a run is
 * reading the followed collections (see `collecting`).
 */
export function filterSummary(shown: number | undefined, total: number | undefined, filter: ItemFilter, filling = false): string {
  if (shown === undefined || total === undefined || emptyListLoading(shown, total, filter, filling)) return "Loading items…";
  return `Showing ${shown} of ${total} items (filters ${filtersActive(filter) ? "active" : "off"})`;
}

/** The filter that hides nothing. */
export function clearedFilter(): ItemFilter {
  return { name: "", status_disabled: {} };
}

/** What the Liveries page shows in place of its grid. */
export type ListState = "loading" | "cards" | "no-liveries" | "no-match";

/**
 * What the page shows for `shown` items passing the filter (`undefined` until the first answer).
 * "no-liveries" only when the backend really holds none; an empty answer under an active
 * filter is the filter's doing unless the count says there is nothing at all. Until the count
 * is known an empty answer under a filter could be either, so the page keeps waiting.
 */
export function listState(shown: number | undefined, count: number | undefined, filter: ItemFilter, filling = false): ListState {
  if (shown === undefined) return "loading";
  if (shown > 0) return "cards";
  if (emptyListLoading(0, count, filter, filling)) return "loading";
  if (!filtersActive(filter) || count === 0) return "no-liveries";
  return count === undefined ? "loading" : "no-match";
}

/** The filter with one status switched the other way; an absent entry counts as on. */
export function toggleStatus(filter: ItemFilter, status: string): ItemFilter {
  const disabled = { ...(filter.status_disabled ?? {}) };
  disabled[status] = !(disabled[status] ?? false);
  return { ...filter, status_disabled: disabled };
}

export interface Chip {
  status: string;
  count: number;
  /** Filled chip: the status has items and is shown. */
  filled: boolean;
}

/** One chip per status the items have, in the order the backend sends them. */
export function statusChips(map: StatusMap, filter: ItemFilter): Chip[] {
  return Object.entries(map ?? {}).map(([status, count]) => ({
    status,
    count,
    filled: count > 0 && !(filter.status_disabled?.[status] ?? false),
  }));
}

/** Liveries a run could not bring in step: failed ones and folders left alone. */
export const PROBLEM_STATUSES = ["Failed", "Conflict"];

/**
 * The filter that shows only the liveries of `PROBLEM_STATUSES`: every other status is switched
 * off (those the status map may not list yet too), the name filter cleared.
 */
export function problemsFilter(map: StatusMap): ItemFilter {
  const disabled: Record<string, boolean> = {};
  for (const status of [...LIVERY_STATUSES, ...Object.keys(map ?? {})]) disabled[status] = !PROBLEM_STATUSES.includes(status);
  return { name: "", status_disabled: disabled };
}
