import { describe, expect, it } from "vitest";
import {
  carFileAction,
  liveryReasonText,
  carFilesSummary,
  carFilesTitle,
  fileNameOf,
  fileReason,
  fileStatusPresentation,
  liveryStatusLabel,
  liveryStatusPresentation,
  statusNeedsReason,
  statusTitle,
  withdrawnFileTitle,
} from "./status";
import type { FileSyncItem, LiveryFileStatus } from "./types";

describe("livery status presentation", () => {
  it.each([
    ["Unknown", "question-mark", "surface", "Unknown"],
    ["Unchanged", "circle-check", "success", "Unchanged"],
    ["New", "circle-dashed-plus", "surface", "New"],
    ["UpdatePending", "refresh", "surface", "Update pending"],
    ["Skipped", "player-skip-forward", "warning", "Skipped"],
    ["Failed", "alert-triangle", "error", "Failed"],
    ["Created", "circle-plus", "success", "Created"],
    ["Updated", "refresh", "success", "Updated"],
    // Anything else falls back to the unknown row.
    ["Exploded", "question-mark", "surface", "Unknown"],
    ["", "question-mark", "surface", "Unknown"],
    [undefined, "question-mark", "surface", "Unknown"],
    ["toString", "question-mark", "surface", "Unknown"],
  ])("%s shows %s in %s as %s", (status, icon, colour, label) => {
    expect(liveryStatusPresentation(status)).toEqual({ icon, colour, label });
  });

  it.each([
    ["UpdatePending", "Update pending"],
    ["Unknown", "Unknown"],
    ["Exploded", "Exploded"],
  ])("the chip of %s reads %s", (status, label) => {
    expect(liveryStatusLabel(status)).toBe(label);
  });

  it("tells a livery still to be written from one just written by its icon", () => {
    expect(liveryStatusPresentation("New").icon).not.toBe(liveryStatusPresentation("Created").icon);
  });

  it.each([
    ["Skipped", true],
    ["Failed", true],
    ["Unchanged", false],
    ["New", false],
    [undefined, false],
  ])("%s gives its reason on screen: %s", (status, shown) => {
    expect(statusNeedsReason(status)).toBe(shown);
  });
});

describe("file status presentation", () => {
  const UNKNOWN = ["question-mark", "surface", "Unknown", "Could not determine file sync status"];
  it.each([
    ["new", "file-download", "primary", "New", "New file"],
    ["unchanged", "file-check", "success", "Unchanged", "No changes detected"],
    ["update_pending", "file-pencil", "secondary", "Update pending", "File update needs to be synced"],
    ["removal_pending", "file-x", "secondary", "Removal pending", "File removal needs to be synced"],
    ["empty", "file-off", "surface", "Empty", "File is empty"],
    ["failed", "file-alert", "error", "Failed", "File sync failed"],
    ["created", "file-plus", "success", "Created", "File was just created"],
    ["updated", "file-check", "success", "Updated", "File was just updated"],
    ["removed", "file-minus", "surface", "Removed", "File was just removed"],
    ["creating", "file-dots", "tertiary", "Creating…", "Creating file"],
    ["updating", "file-dots", "tertiary", "Updating…", "Updating file"],
    ["removing", "file-shredder", "tertiary", "Removing…", "Removing file"],
    ["", ...UNKNOWN],
    ["Unchanged", ...UNKNOWN],
  ])("%s shows %s in %s as %s, described as %s", (status, icon, colour, label, description) => {
    expect(fileStatusPresentation(status)).toEqual({ icon, colour, label, description });
  });
});

describe("status title", () => {
  it.each([
    ["Skipped", "Missing decals_1.dds", "Status: Skipped - Missing decals_1.dds"],
    ["Unchanged", "", "Status: Unchanged"],
    ["New", undefined, "Status: New"],
  ])("%s with message %j reads %s", (status, message, title) => {
    expect(statusTitle(status, message)).toBe(title);
  });
});

const carFile = (status: LiveryFileStatus | ""): FileSyncItem => ({
  name: "car.json",
  file: { id: "car.json", name: "car.json", checksums: { md5: "" }, url: "", filename: "", lastChange: "" },
  status,
  status_message: "",
  LocalFilePath: "",
});

describe("livery reason", () => {
  it.each([
    ["Failed while syncing files", "Some of its files could not be brought in step; the livery's details say why for each file."],
    ["Could not create folder C:/liveries/Delta_1", "Could not create folder C:/liveries/Delta_1"],
    ["Missing decals_1.dds", "Missing decals_1.dds"],
  ])("%s", (message, text) => {
    expect(liveryReasonText(message)).toBe(text);
  });
});

describe("file reason", () => {
  const refused = "Could not download livery.json: the server answered 404 Not Found";
  it.each([
    ["a failed comparison says why", { status: "failed", status_message: "Permission denied", LastFailure: refused }, "Permission denied"],
    ["a file still to write keeps the last sync's reason", { status: "update_pending", status_message: "Update pending", LastFailure: refused }, refused],
    ["a file in step has none", { status: "unchanged", status_message: "Unchanged" }, ""],
  ] as const)("%s", (_, file, text) => {
    expect(fileReason(file)).toBe(text);
  });
});

describe("car file action", () => {
  it.each<[string, boolean, string | undefined]>([
    ["new", true, "Install car file"],
    ["new", false, undefined],
    ["update_pending", true, "Update car file"],
    ["update_pending", false, "Update car file"],
    ["removal_pending", true, "Remove car file"],
    ["unchanged", true, undefined],
    ["failed", true, undefined],
    ["updating", true, undefined],
    ["", true, undefined],
    ["toString", true, undefined],
  ])("%s (livery on disk: %s): %s", (status, onDisk, action) => {
    expect(carFileAction(status, onDisk)).toBe(action);
  });
});

describe("car files summary", () => {
  it.each([
    ["null", null, undefined],
    ["empty", [], undefined],
    ["two of three synced", [carFile("unchanged"), carFile("unchanged"), carFile("new")], { synced: 2, total: 3 }],
    [
      "created and updated count as synced",
      [carFile("created"), carFile("updated"), carFile("update_pending"), carFile("removal_pending"), carFile("")],
      { synced: 2, total: 5 },
    ],
  ])("%s", (_, files, summary) => {
    expect(carFilesSummary(files)).toEqual(summary);
  });
});

describe("tooltips of the marks", () => {
  it.each([
    ["no car files", null, "This livery comes with no car files"],
    ["one, not installed", [carFile("new")], "Car files in ACC's cars folder: 0 of 1 installed and up to date; the livery's details install or update them"],
    ["two of three", [carFile("unchanged"), carFile("created"), carFile("update_pending")], "Car files in ACC's cars folder: 2 of 3 installed and up to date; the livery's details install or update them"],
  ])("steering wheel: %s", (_, files, title) => {
    expect(carFilesTitle(files)).toBe(title);
  });

  it.each([
    ["removal_pending", "The service no longer offers this file; the next sync removes it from the livery's folder"],
    ["removed", "The service no longer offers this file; the last sync removed it from the livery's folder"],
    ["unchanged", "The service no longer offers this file"],
    [undefined, "The service no longer offers this file"],
  ])("withdrawn file in status %s", (status, title) => {
    expect(withdrawnFileTitle(status)).toBe(title);
  });
});

describe("a file's name", () => {
  const file = (over: Partial<FileSyncItem>): FileSyncItem => ({
    name: "decals.png",
    file: { id: "decals.png", name: "Decals", checksums: { md5: "" }, url: "", filename: "decals.png", lastChange: "" },
    status: "unchanged",
    status_message: "",
    LocalFilePath: "",
    ...over,
  });
  it.each<[string, Partial<FileSyncItem>, string]>([
    ["the last part of its path on disk", { LocalFilePath: "/home/u/Liveries/Red/sponsors_1.dds" }, "sponsors_1.dds"],
    ["a Windows path", { LocalFilePath: "C:\\Users\\u\\Liveries\\Red\\decals_1.dds" }, "decals_1.dds"],
    ["no path yet: its name in the list, never the service's title", {}, "decals.png"],
    ["nothing but the service's file name", { name: "" }, "decals.png"],
  ])("%s", (_, over, name) => {
    expect(fileNameOf(file(over))).toBe(name);
  });
});
