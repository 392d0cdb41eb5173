export interface Throttle {
  /** Asks for a fetch: runs it one delay later, unless one is already waiting. */
  trigger(): void;
  /** Drops a waiting fetch; later triggers still work. */
  stop(): void;
}

/**
 * Runs `fetch` at once, then at most once per `delayMs` on triggers: the first
 * trigger of a burst schedules the fetch and the rest of the burst rides on it,
 * so the last change of a burst is always followed by a fetch.
 */
export function createThrottle(fetch: () => void, delayMs = 500): Throttle {
  let timer: ReturnType<typeof setTimeout> | undefined;
  fetch();
  return {
    trigger() {
      if (timer !== undefined) return;
      timer = setTimeout(() => {
        timer = undefined;
        fetch();
      }, delayMs);
    },
    stop() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
