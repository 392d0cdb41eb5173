import { describe, expect, it } from "vitest";
import { filterSummary, statusChips, toggleStatus } from "./filter";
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
