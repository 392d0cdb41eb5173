import { describe, expect, it } from "vitest";
import { processErrorKind, progressOf } from "./process";
import { INITIAL_PROCESS } from "./stores/sync";

describe("process error", () => {
  it.each([
    ["", "none"],
    [undefined, "none"],
    ["invalid status code 403", "auth"],
    ["invalid status code 500", "server"],
    ["invalid status code 404", "other"],
    ["invalid status code 4031", "other"],
  ])("%j is %s", (error, kind) => {
    expect(processErrorKind(error)).toBe(kind);
  });
});

describe("progress", () => {
  it.each([
    ["nothing counted yet", {}, { value: undefined, max: 0 }],
    ["5 of 12", { Current: 5, Total: 12 }, { value: 5, max: 12 }],
    ["a total without current", { Total: 3, Current: undefined }, { value: 0, max: 3 }],
  ])("%s", (_, fields, progress) => {
    expect(progressOf({ ...INITIAL_PROCESS, ...fields } as never)).toEqual(progress);
  });
});
