import type { ItemFilter, StatusMap } from "./types";

export function filtersActive(filter: ItemFilter): boolean {
  return filter.name !== "" || Object.values(filter.status_disabled ?? {}).some((off) => off === true);
}

export function filterSummary(shown: number, total: number, filter: ItemFilter): string {
  return `Showing ${shown} of ${total} items (filters ${filtersActive(filter) ? "active" : "off"})`;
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
