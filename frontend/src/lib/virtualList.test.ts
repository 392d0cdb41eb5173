import { describe, expect, it } from "vitest";
import { cellOf, fetchWindow, gridHeight, holds, visibleRange, type GridGeometry, type Range } from "./virtualList";

// Cards 112 px tall, 16 px between rows: a row every 128 px.
const two: GridGeometry = { columns: 2, cardHeight: 112, gap: 16 };
const three: GridGeometry = { ...two, columns: 3 };

describe("a grid of equal rows", () => {
  it.each<[string, number, GridGeometry, number]>([
    ["empty", 0, two, 0],
    ["one card", 1, two, 112],
    ["one full row", 2, two, 112],
    ["a row and one card", 3, two, 240],
    ["10,000 in two columns", 10000, two, 5000 * 128 - 16],
    ["10,000 in three columns", 10000, three, 3334 * 128 - 16],
  ])("height: %s", (_, count, g, height) => {
    expect(gridHeight(count, g)).toBe(height);
  });

  it.each<[number, GridGeometry, number, number]>([
    [0, two, 0, 0],
    [1, two, 0, 1],
    [2, two, 128, 0],
    [9999, two, 4999 * 128, 1],
    [9999, three, 3333 * 128, 0],
  ])("item %i sits at its row and column", (index, g, top, column) => {
    expect(cellOf(index, g)).toEqual({ top, column });
  });

  it.each<[string, number, GridGeometry, number, number, number, Range]>([
    ["the top, no overscan", 100, two, 0, 600, 0, { first: 0, end: 10 }],
    ["the top, two rows more below", 100, two, 0, 600, 2, { first: 0, end: 14 }],
    ["a band above the grid (the filter panel in sight)", 100, two, -300, 300, 0, { first: 0, end: 6 }],
    ["the middle, two rows more either side", 100, two, 1280, 1880, 2, { first: 16, end: 34 }],
    ["a band cutting rows in half", 100, three, 64, 192, 0, { first: 0, end: 6 }],
    ["the end: clamped to the last item", 101, two, 6300, 6900, 2, { first: 94, end: 101 }],
    ["the end in three columns", 10000, three, 3334 * 128 - 600, 3334 * 128, 1, { first: 9984, end: 10000 }],
    ["past the end (the list got shorter)", 10, two, 5000, 5600, 2, { first: 10, end: 10 }],
    ["an empty list", 0, two, 0, 600, 2, { first: 0, end: 0 }],
  ])("visible: %s", (_, count, g, top, bottom, overscan, range) => {
    expect(visibleRange(count, g, top, bottom, overscan)).toEqual(range);
  });
});

describe("what to ask the backend for", () => {
  it.each<[string, Range, number, { offset: number; limit: number }]>([
    ["the top", { first: 0, end: 20 }, 24, { offset: 0, limit: 48 }],
    ["within the first step", { first: 4, end: 24 }, 24, { offset: 0, limit: 48 }],
    ["the middle: a step either side, whole steps", { first: 4990, end: 5020 }, 24, { offset: 4944, limit: 120 }],
    ["a step boundary", { first: 48, end: 72 }, 24, { offset: 24, limit: 72 }],
    ["nothing in sight", { first: 10, end: 10 }, 24, { offset: 0, limit: 48 }],
  ])("%s", (_, wanted, step, window) => {
    const got = fetchWindow(wanted, step);
    expect(got).toEqual(window);
    expect(holds(got.offset, got.limit, wanted)).toBe(true);
  });

  it.each<[string, number, number, Range, number | undefined, boolean]>([
    ["inside", 0, 48, { first: 10, end: 30 }, 100, true],
    ["runs past the held end", 0, 48, { first: 40, end: 60 }, 100, false],
    ["starts before the held start", 24, 48, { first: 10, end: 30 }, 100, false],
    ["the held end is the list's end", 90, 10, { first: 95, end: 110 }, 100, true],
    ["past the end of the list: nothing to hold", 0, 0, { first: 120, end: 130 }, 100, true],
    ["an unknown total: every position must be held", 90, 10, { first: 95, end: 110 }, undefined, false],
  ])("holds: %s", (_, offset, count, wanted, total, held) => {
    expect(holds(offset, count, wanted, total)).toBe(held);
  });
});
