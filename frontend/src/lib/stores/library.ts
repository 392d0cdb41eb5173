import { readable, type Readable } from "svelte/store";
import type { Bridge } from "../bridge";
import { createThrottle } from "../throttle";
import type { CurrentProcess, FolderRemoval, LibraryReport } from "../types";

/** Scans of the livery folder are not free: a run's end triggers one at most this often. */
export const LIBRARY_THROTTLE_MS = 1000;

export interface LibraryStore extends Readable<LibraryReport | undefined> {
  /** Measures again at once. */
  refresh(): void;
  /** Removes the named folders no longer followed, then measures again. */
  remove(names: string[]): Promise<FolderRemoval[]>;
}

/**
 * The livery folder's sizes and the folders no longer followed: `undefined` until the first
 * answer. Measured when the first page subscribes, after each process of a run ends (the
 * followed collections are known anew after a load, sizes change with a sync), and after a
 * removal. Only the answer to the latest request is shown.
 */
export function createLibraryStore(bridge: Bridge): LibraryStore {
  let asked = 0;
  let setValue: ((report: LibraryReport) => void) | undefined;
  let measureNow: (() => void) | undefined;

  const fetch = () => {
    const mine = ++asked;
    bridge.sync.GetLibrary().then(
      (report) => {
        if (mine === asked && report) setValue?.(report);
      },
      // The page keeps what it showed; the next run's end asks again.
      () => {},
    );
  };

  const store = readable<LibraryReport | undefined>(undefined, (set) => {
    setValue = set;
    let running = false;
    const throttle = createThrottle(fetch, LIBRARY_THROTTLE_MS);
    measureNow = fetch;
    const off = bridge.on("process:put", (data: unknown) => {
      if ((data as CurrentProcess | undefined)?.Running) {
        running = true;
      } else if (running) {
        running = false;
        throttle.trigger();
      }
    });
    return () => {
      throttle.stop();
      off();
      setValue = undefined;
      measureNow = undefined;
      // An answer on its way belongs to a store that stopped.
      asked++;
    };
  });

  return {
    subscribe: store.subscribe,
    refresh: () => measureNow?.(),
    async remove(names: string[]) {
      try {
        return (await bridge.sync.RemoveUnfollowedFolders(names)) ?? [];
      } finally {
        measureNow?.();
      }
    },
  };
}
