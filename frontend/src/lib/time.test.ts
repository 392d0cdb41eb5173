import { describe, expect, it } from "vitest";
import { formatDate, relativeTime } from "./time";

const now = Date.UTC(2024, 5, 15, 12, 0, 0);
const s = 1000;
const min = 60 * s;
const h = 60 * min;
const d = 24 * h;

describe("relative time", () => {
  it.each([
    [0, "a few seconds ago"],
    [44 * s, "a few seconds ago"],
    [45 * s, "a minute ago"],
    [89 * s, "a minute ago"],
    [90 * s, "2 minutes ago"],
    [44 * min, "44 minutes ago"],
    [45 * min, "an hour ago"],
    [89 * min, "an hour ago"],
    [90 * min, "2 hours ago"],
    [21 * h, "21 hours ago"],
    [22 * h, "a day ago"],
    [35 * h, "a day ago"],
    [36 * h, "2 days ago"],
    [25 * d, "25 days ago"],
    [26 * d, "a month ago"],
    [45 * d, "a month ago"],
    [75 * d, "2 months ago"],
    [300 * d, "10 months ago"],
    [330 * d, "a year ago"],
    [500 * d, "a year ago"],
    [560 * d, "2 years ago"],
    [3 * 365 * d, "3 years ago"],
  ])("%d ms in the past reads %s", (elapsed, text) => {
    expect(relativeTime(now - elapsed, now)).toBe(text);
  });

  it.each([
    [10 * s, "in a few seconds"],
    [3 * d, "in 3 days"],
  ])("%d ms in the future reads %s", (ahead, text) => {
    expect(relativeTime(now + ahead, now)).toBe(text);
  });

  it("gives the absolute date as month, two-digit day and year by default", () => {
    expect(formatDate(new Date(2024, 0, 5, 12).getTime())).toBe("Jan 05, 2024");
  });
});
