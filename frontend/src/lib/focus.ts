import { tick } from "svelte";

/**
 * An action that gives the element the focus once the dialog holding it is drawn. Confirm
 * dialogs put it on their safe answer, so that an Enter pressed by habit keeps what is there.
 */
export function focusFirst(node: HTMLElement): void {
  void tick().then(() => node.focus());
}
