import { describe, expect, it } from "vitest";
import { endedWithProblems, isMendable, offersCancel, processErrorKind, processErrorSentence, progressLine, progressOf } from "./process";
import { INITIAL_PROCESS } from "./stores/sync";

describe("process error", () => {
  it.each([
    ["", "none"],
    [undefined, "none"],
    ["invalid status code 403", "auth"],
    ["invalid status code 500", "server"],
    ["invalid status code 404", "status"],
    ["invalid status code 4031", "status"],
    ["invalid status code 403 ", "other"],
    ['Get "https://zandrel.app/api/x": Could not resolve host: zandrel.app', "network"],
    ['Get "https://zandrel.app/api/x": Failed to connect to zandrel.app port 443 after 3 ms: Connection refused', "network"],
    ['Get "https://zandrel.app/api/x": Operation timed out after 30001 milliseconds with 0 bytes received', "network"],
    ['Get "https://zandrel.app/api/x": no response', "network"],
    ['Get "https://zandrel.app/api/x": A connection with the server could not be established', "network"],
    ['Get "https://zandrel.app/api/x": The server name or address could not be resolved', "network"],
    ['Get "https://zandrel.app/api/x": SSL certificate problem: certificate has expired', "other"],
    ["error unmarshaling <html> : unexpected character", "other"],
  ])("%j is %s", (error, kind) => {
    expect(processErrorKind(error)).toBe(kind);
  });

  it.each([
    ['Get "https://zandrel.app": Connection refused', "Could not reach the Zandrel service. Please check your internet connection and try again."],
    ["invalid status code 502", "The Zandrel service answered with an error (status 502). Please try again later."],
    ["error unmarshaling <html> : unexpected character", "The sync stopped with an error."],
  ])("%j reads %j", (error, sentence) => {
    expect(processErrorSentence(error)).toBe(sentence);
  });
});

describe("progress", () => {
  it.each([
    ["idle, nothing counted: still", {}, { value: 0, max: 0 }],
    ["ended with an error before counting: still", { Error: "invalid status code 403" }, { value: 0, max: 0 }],
    ["running, nothing counted yet: busy", { Running: true }, { value: undefined, max: 0 }],
    ["a run that ended keeps its count", { Current: 12, Total: 12 }, { value: 12, max: 12 }],
    ["5 of 12", { Current: 5, Total: 12 }, { value: 5, max: 12 }],
    ["a total without current", { Total: 3, Current: undefined }, { value: 0, max: 3 }],
    ["a cancelled run leaves no count", { Canceled: true, Current: 5, Total: 12 }, { value: 0, max: 0 }],
  ])("%s", (_, fields, progress) => {
    expect(progressOf({ ...INITIAL_PROCESS, ...fields } as never)).toEqual(progress);
  });

  it("is busy before the backend's first answer, when nobody knows whether a run is under way", () => {
    expect(progressOf(INITIAL_PROCESS)).toEqual({ value: undefined, max: 0 });
  });

  it.each([
    ["running", { Message: "Checking liveries…", Running: true, Current: 5, Total: 12 }, { message: "Checking liveries…", count: "5 of 12" }],
    ["nothing counted", { Message: "Loading followed collections…", Running: true }, { message: "Loading followed collections…", count: undefined }],
    ["ended", { Message: "Sync complete.", Succeeded: true, Current: 12, Total: 12 }, { message: "Sync complete.", count: "12 of 12" }],
    ["cancelled: no line of what it was doing", { Message: "Reading collection GT3…", Canceled: true, Current: 1, Total: 3 }, { message: "" }],
  ])("line: %s", (_, fields, line) => {
    expect(progressLine({ ...INITIAL_PROCESS, ...fields } as never)).toEqual(line);
  });

  it.each<[string, object, boolean]>([
    ["a sync under way", { Running: true }, true],
    ["the check at start-up", { Running: true, CheckOnly: true }, false],
    ["a check that ended", { CheckOnly: true }, false],
    ["idle", {}, false],
  ])("cancel offered: %s", (_, fields, offered) => {
    expect(offersCancel({ ...INITIAL_PROCESS, ...fields } as never)).toBe(offered);
  });
});

describe("problems of a run", () => {
  const ended = { ...INITIAL_PROCESS, Id: "SyncLiveries", Succeeded: true, Problems: 2 };
  it.each<[string, typeof ended, number]>([
    ["a succeeded run with problems", ended, 2],
    ["a record without the count", { ...ended, Problems: undefined } as unknown as typeof ended, 0],
    ["a running one (the count is not final)", { ...ended, Running: true, Succeeded: false }, 0],
    ["a cancelled one", { ...ended, Succeeded: false, Canceled: true }, 0],
  ])("%s", (_, process, count) => {
    expect(endedWithProblems(process)).toBe(count);
  });
});

describe("mendable errors", () => {
  it.each<[string | undefined, boolean]>([
    ["invalid status code 403", true],
    ["invalid status code 500", false],
    ["invalid status code 404", false],
    ['Get "https://zandrel.app/api/livery-collections/followed": Could not resolve host: zandrel.app', true],
    ["Could not create folder C:/liveries/a", false],
    ["", false],
    [undefined, false],
  ])("%s: %s", (error, mendable) => {
    expect(isMendable(error)).toBe(mendable);
  });
});
