import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createThrottle } from "./throttle";

describe("throttle", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("fetches at once when made", () => {
    const fetch = vi.fn();
    createThrottle(fetch, 500);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("turns a burst of fifty triggers into one fetch 500 ms after the first", () => {
    const fetch = vi.fn();
    const throttle = createThrottle(fetch, 500);
    for (let i = 0; i < 50; i++) {
      throttle.trigger();
      vi.advanceTimersByTime(2); // fifty triggers within 100 ms
    }
    expect(fetch).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(500 - 100 - 1);
    expect(fetch).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(fetch).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(5000);
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it("follows a trigger that comes after the scheduled fetch with another fetch", () => {
    const fetch = vi.fn();
    const throttle = createThrottle(fetch, 500);
    throttle.trigger();
    vi.advanceTimersByTime(500);
    expect(fetch).toHaveBeenCalledTimes(2);
    throttle.trigger();
    vi.advanceTimersByTime(499);
    expect(fetch).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(1);
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it("drops a waiting fetch on stop", () => {
    const fetch = vi.fn();
    const throttle = createThrottle(fetch, 500);
    throttle.trigger();
    throttle.stop();
    vi.advanceTimersByTime(1000);
    expect(fetch).toHaveBeenCalledTimes(1);
  });
});
