import { readable, type Readable } from "svelte/store";
import type { Bridge } from "../bridge";
import type { ItemListState } from "../types";

export const UNKNOWN_LIST_STATE: ItemListState = { ListedAt: 0, Stale: false };

/** How current the list of liveries is: asked for once, then as the backend announces it. */
export function createListStateStore(bridge: Bridge): Readable<ItemListState> {
  return readable<ItemListState>(UNKNOWN_LIST_STATE, (set) => {
    let announced = false;
    const off = bridge.on("itemList:state", (data) => {
      announced = true;
      set(data as ItemListState);
    });
    // An announcement that overtook the answer is the newer state.
    void bridge.sync.GetListState().then(
      (state) => {
        if (state && !announced) set(state);
      },
      () => {},
    );
    return off;
  });
}
