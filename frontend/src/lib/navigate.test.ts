import { describe, expect, it } from "vitest";
import { followWindowNavigation } from "./navigate";
import type { Listener } from "./transport";

describe("followWindowNavigation", () => {
  const screens = { "/": 1, "/liveries": 2 };

  it.each([
    ["a screen", ["/liveries"], ["/liveries"]],
    ["the start screen", ["/"], ["/"]],
    ["no screen", ["/nowhere"], []],
    ["an inherited name", ["toString"], []],
    ["no text", [42], []],
    ["nothing", [], []],
  ])("%s", (_, data, shown) => {
    let listener: Listener | undefined;
    const events = {
      on(name: string, fn: Listener) {
        expect(name).toBe("window:navigate");
        listener = fn;
        return () => (listener = undefined);
      },
    };
    const seen: string[] = [];
    const stop = followWindowNavigation(events, screens, (path) => seen.push(path));
    listener!(...data);
    expect(seen).toEqual(shown);
    stop();
    expect(listener).toBeUndefined();
  });
});
