import { push } from "svelte-spa-router";
import type { Listener } from "./transport";

/** Shows the screen of a path ("/liveries"); plain links use "#/liveries". */
export function navigate(path: string): void {
  void push(path);
}

/**
 * Follows the desktop program's requests to show a screen ("window:navigate", e.g. after a
 * click on a notification while the window is open). A path that is no screen of `screens`
 * is ignored. Returns the function that stops following.
 */
export function followWindowNavigation(
  events: { on(name: string, fn: Listener): () => void },
  screens: Record<string, unknown>,
  show: (path: string) => void = navigate,
): () => void {
  return events.on("window:navigate", (path) => {
    if (typeof path === "string" && Object.hasOwn(screens, path)) show(path);
  });
}
