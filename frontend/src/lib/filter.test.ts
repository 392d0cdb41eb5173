import { describe, expect, it } from "vitest";
import { clearedFilter, collecting, filterSummary, listState, problemsFilter, statusChips, toggleStatus } from "./filter";
import { INITIAL_PROCESS } from "./stores/sync";
import type { ItemFilter } from "./types";

describe("filter summary", () => {
  it.each<[string, ItemFilter, string]>([
    ["no name, no status off", { name: "", status_disabled: {} }, "Showing 3 of 10 items (filters off)"],
    ["a name", { name: "abc", status_disabled: {} }, "Showing 3 of 10 items (filters active)"],
    ["a status off", { name: "", status_disabled: { Unchanged: true } }, "Showing 3 of 10 items (filters active)"],
    ["a status switched on again", { name: "", status_disabled: { Unchanged: false } }, "Showing 3 of 10 items (filters off)"],
  ])("%s", (_, filter, text) => {
    expect(filterSummary(3, 10, filter)).toBe(text);
  });

  it.each([
    [undefined, 10],
    [3, undefined],
  ])("waits for both counts (%j of %j)", (shown, total) => {
    expect(filterSummary(shown, total, clearedFilter())).toBe("Loading items…");
  });

  it("does not count an old empty list against items the backend holds", () => {
    expect(filterSummary(0, 1849, clearedFilter())).toBe("Loading items…");
    // Under a filter an empty list is a real answer.
    expect(filterSummary(0, 1849, { name: "zz", status_disabled: {} })).toBe("Showing 0 of 1849 items (filters active)");
    expect(filterSummary(0, 0, clearedFilter())).toBe("Showing 0 of 0 items (filters off)");
  });

  it("waits while a run reads the followed collections into an empty list", () => {
    expect(filterSummary(0, 0, clearedFilter(), true)).toBe("Loading items…");
    expect(filterSummary(2, 2, clearedFilter(), true)).toBe("Showing 2 of 2 items (filters off)");
  });

  it.each<[string, object | undefined, boolean]>([
    ["the collections being read", { Id: "syncLiveries", Running: true }, true],
    ["the liveries being checked", { Id: "SyncLiveries", Running: true }, false],
    ["reading them ended", { Id: "syncLiveries", Running: false }, false],
    ["no answer yet", undefined, false],
  ])("a run fills the list: %s", (_, process, filling) => {
    expect(collecting(process === undefined ? undefined : ({ ...INITIAL_PROCESS, ...process } as never))).toBe(filling);
  });
});

describe("what the list shows", () => {
  const off = clearedFilter();
  const named: ItemFilter = { name: "zz", status_disabled: {} };
  const chipOff: ItemFilter = { name: "", status_disabled: { Unchanged: true } };
  it.each<[string, number | undefined, number | undefined, ItemFilter, string, boolean?]>([
    ["no answer yet", undefined, 5, off, "loading"],
    ["items", 1, 5, named, "cards"],
    ["nothing, no filter", 0, 0, off, "no-liveries"],
    ["nothing, no filter, count not in yet", 0, undefined, off, "no-liveries"],
    ["nothing, no filter, but the count has items: an old answer", 0, 1849, off, "loading"],
    ["nothing yet while a run reads the collections", 0, 0, off, "loading", true],
    ["nothing under a filter while a run reads the collections", 0, 0, named, "no-liveries", true],
    ["nothing under a name, items exist", 0, 5, named, "no-match"],
    ["nothing under a switched-off chip, items exist", 0, 5, chipOff, "no-match"],
    ["nothing under a filter, nothing at all", 0, 0, named, "no-liveries"],
    ["nothing under a filter, count not in yet", 0, undefined, named, "loading"],
  ])("%s: %s", (_, shown, count, filter, state, filling) => {
    expect(listState(shown, count, filter, filling)).toBe(state);
  });
});

describe("status chips", () => {
  it("switching a chip inverts its status and leaves the rest", () => {
    const start: ItemFilter = { name: "x", status_disabled: { New: true } };
    const off = toggleStatus(start, "Unchanged");
    expect(off).toEqual({ name: "x", status_disabled: { New: true, Unchanged: true } });
    expect(toggleStatus(off, "Unchanged").status_disabled).toEqual({ New: true, Unchanged: false });
    expect(start.status_disabled).toEqual({ New: true });
  });

  it("has one chip per status of the map, in its order, filled while shown and counted", () => {
    const chips = statusChips(
      { Failed: 0, New: 2, Unchanged: 5 },
      { name: "", status_disabled: { Unchanged: true, Skipped: true } },
    );
    expect(chips).toEqual([
      { status: "Failed", count: 0, filled: false },
      { status: "New", count: 2, filled: true },
      { status: "Unchanged", count: 5, filled: false },
    ]);
  });
});

describe("the filter of a run's problems", () => {
  it("shows only failed liveries and folders left alone, whatever was filtered before", () => {
    // A status the page has not heard of yet is switched off too.
    const map = { Conflict: 1, Failed: 2, New: 0, Unchanged: 40, Withdrawn: 3 };
    const filter = problemsFilter(map);
    expect(filter.name).toBe("");
    expect(Object.entries(filter.status_disabled).filter(([, off]) => !off).map(([status]) => status).sort()).toEqual(["Conflict", "Failed"]);
    expect(filter.status_disabled.Created).toBe(true);
    expect(filter.status_disabled.Withdrawn).toBe(true);
    expect(statusChips(map, filter).filter((chip) => chip.filled).map((chip) => chip.status)).toEqual(["Conflict", "Failed"]);
  });
});
