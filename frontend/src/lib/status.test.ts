import { describe, expect, it } from "vitest";
import { carFilesSummary, fileStatusPresentation, liveryStatusPresentation, statusTitle } from "./status";
import type { FileSyncItem, LiveryFileStatus } from "./types";

describe("livery status presentation", () => {
  it.each([
    ["Unknown", "question-mark", "surface"],
    ["Unchanged", "circle-check", "success"],
    ["New", "circle-plus", "surface"],
    ["UpdatePending", "refresh", "surface"],
    ["Skipped", "player-skip-forward", "warning"],
    ["Failed", "alert-triangle", "error"],
    ["Created", "circle-plus", "success"],
    ["Updated", "refresh", "success"],
    // Anything else falls back to the unknown row.
    ["Exploded", "question-mark", "surface"],
    ["", "question-mark", "surface"],
    [undefined, "question-mark", "surface"],
    ["toString", "question-mark", "surface"],
  ])("%s shows %s in %s", (status, icon, colour) => {
    expect(liveryStatusPresentation(status)).toMatchObject({ icon, colour });
  });
});

describe("file status presentation", () => {
  it.each([
    ["new", "file-download", "primary", "New file"],
    ["unchanged", "file-check", "success", "No changes detected"],
    ["update_pending", "file-pencil", "secondary", "File update needs to be synced"],
    ["empty", "file-off", "surface", "File is empty"],
    ["failed", "file-alert", "error", "File sync failed"],
    ["created", "file-plus", "success", "File was just created"],
    ["updated", "file-check", "success", "File was just updated"],
    ["removed", "file-minus", "surface", "File was just removed"],
    ["creating", "file-dots", "tertiary", "Creating file"],
    ["updating", "file-dots", "tertiary", "Updating file"],
    ["removing", "file-shredder", "tertiary", "Removing file"],
    ["removal_pending", "question-mark", "surface", "Could not determine file sync status"],
    ["", "question-mark", "surface", "Could not determine file sync status"],
    ["Unchanged", "question-mark", "surface", "Could not determine file sync status"],
  ])("%s shows %s in %s described as %s", (status, icon, colour, description) => {
    expect(fileStatusPresentation(status)).toEqual({ icon, colour, description });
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
