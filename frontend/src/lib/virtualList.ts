/**
 * The arithmetic of a long grid of equal cards of which only the rows in sight are built: how
 * tall the whole grid is, which items meet the visible band, and which part of the list to
 * ask the backend for.
 */

/** A grid of equal rows: `columns` cards a row, each `cardHeight` tall, `gap` between rows. */
export interface GridGeometry {
  columns: number;
  cardHeight: number;
  gap: number;
}

/** Items `first` up to (not including) `end`. */
export interface Range {
  first: number;
  end: number;
}

const pitch = (g: GridGeometry) => g.cardHeight + g.gap;
const rowsOf = (count: number, g: GridGeometry) => Math.ceil(Math.max(0, count) / Math.max(1, g.columns));

/** The height of the whole grid of `count` items: no gap below the last row. */
export function gridHeight(count: number, g: GridGeometry): number {
  const rows = rowsOf(count, g);
  return rows === 0 ? 0 : rows * pitch(g) - g.gap;
}

/** Where item `index` sits: its row's top (from the grid's top) and its column. */
export function cellOf(index: number, g: GridGeometry): { top: number; column: number } {
  const columns = Math.max(1, g.columns);
  return { top: Math.floor(index / columns) * pitch(g), column: index % columns };
}

/**
 * The items whose rows meet the band from `top` to `bottom` (pixels from the grid's top; a
 * band above the grid is negative), with `overscan` whole rows more on either side so that
 * a short scroll or a Tab to the next card finds it built. Empty when the band misses the grid.
 */
export function visibleRange(count: number, g: GridGeometry, top: number, bottom: number, overscan: number): Range {
  const columns = Math.max(1, g.columns);
  const rows = rowsOf(count, g);
  const firstRow = Math.max(0, Math.floor(top / pitch(g)) - overscan);
  const endRow = Math.min(rows, Math.ceil(bottom / pitch(g)) + overscan);
  if (endRow <= firstRow) {
    const at = Math.min(count, firstRow * columns);
    return { first: at, end: at };
  }
  return { first: firstRow * columns, end: Math.min(count, endRow * columns) };
}

/**
 * The part of the list to ask for so that `wanted` is held with a margin of `step` items on
 * either side: its bounds are whole steps, so that scrolling within a step asks nothing new.
 */
export function fetchWindow(wanted: Range, step: number): { offset: number; limit: number } {
  const offset = Math.max(0, (Math.floor(wanted.first / step) - 1) * step);
  const stop = (Math.ceil(Math.max(wanted.end, wanted.first) / step) + 1) * step;
  return { offset, limit: stop - offset };
}

/**
 * Whether the items from `offset` (`count` of them) hold all of `wanted` that exists in a
 * list of `total` (unknown: every wanted item must be there).
 */
export function holds(offset: number, count: number, wanted: Range, total = Infinity): boolean {
  const end = Math.min(wanted.end, total);
  if (end <= wanted.first) return true;
  return offset <= wanted.first && offset + count >= end;
}

/** The nearest ancestor of `node` that scrolls its content up and down, else the document's. */
export function scrollParent(node: HTMLElement): HTMLElement {
  for (let at = node.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}
