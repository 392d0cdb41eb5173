import { push } from "svelte-spa-router";

/** Shows the screen of a path ("/liveries"); plain links use "#/liveries". */
export function navigate(path: string): void {
  void push(path);
}
