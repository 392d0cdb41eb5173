import { describe, expect, it } from "vitest";
import { apiKeyLine, artistKind, artistLink, autoFollowOn, connectionAdvice, connectionLine, versionAdvice, versionLine } from "./info";
import type { CurrentUser, Settings } from "./types";

const user = (patch: Partial<CurrentUser>): CurrentUser => ({
  id: 0,
  name: "",
  displayName: "",
  success: true,
  autoFollowCollections: "",
  ...patch,
});

describe("info page lines", () => {
  it.each([
    ["no answer yet", undefined, "checking"],
    ["a failed fetch", user({ success: false }), "unreachable"],
    ["an unreachable service", user({ success: false, error: "connection refused" }), "unreachable"],
    ["a refused key", user({ success: false, error: "invalid status code 403", key_refused: true }), "logged-out"],
    ["a known user", user({ id: 7 }), "welcome"],
    ["a record without user", user({ id: 0 }), "logged-out"],
  ] as const)("connection: %s", (_, value, line) => {
    expect(connectionLine(value)).toBe(line);
  });

  it.each([
    [undefined, undefined, "loading"],
    [{ ApiKey: "k" }, undefined, "provided"],
    [{ ApiKey: "k" }, user({ id: 7 }), "provided"],
    [{ ApiKey: "k" }, user({ success: false, error: "timeout" }), "provided"],
    [{ ApiKey: "k" }, user({ success: false, key_refused: true }), "refused"],
    [{ ApiKey: "" }, user({ success: false, key_refused: true }), "missing"],
  ] as const)("API key line for %j with user %j", (settings, who, line) => {
    expect(apiKeyLine(settings as Settings | undefined, who)).toBe(line);
  });

  it.each([
    [{}, "checking"],
    [{ current: { version: "0.1.0" }, is_newer: true }, "outdated"],
    [{ current: { version: "0.1.0" }, is_newer: false }, "current"],
    [{ current: { version: "0.1.0" } }, "current"],
    [{ current: { version: "0.1.0" }, error: "connection refused" }, "failed"],
    [{ current: { version: "0.1.0" }, is_newer: true, error: "x" }, "outdated"],
  ] as const)("version line for %j", (check, line) => {
    expect(versionLine(check)).toBe(line);
  });

  it.each([
    ["auto-follow-community", true],
    ["auto-follow-none", false],
    ["", false],
  ])("auto-follow %j is on: %s", (value, on) => {
    expect(autoFollowOn(user({ autoFollowCollections: value }))).toBe(on);
  });
});

describe("artist card", () => {
  const author = { name: "painter", url: "https://service.test/user/1" };
  it.each([
    ["myself without uri", { type: "myself" }, "myself", { text: "Show profile", url: author.url }],
    ["myself with uri and title", { type: "myself", uri: "https://a.test", title: "My shop" }, "myself", { text: "My shop", url: "https://a.test" }],
    ["commissioned with uri and title", { type: "commissioned", uri: "https://b.test", title: "Studio B" }, "commissioned", { text: "Studio B", url: "https://b.test" }],
    ["commissioned with uri only", { type: "commissioned", uri: "https://b.test" }, "commissioned", undefined],
    ["another type without uri", { type: "foreign" }, "other", undefined],
    ["no type at all", {}, "other", undefined],
  ])("%s", (_, artist, kind, link) => {
    expect(artistKind(artist)).toBe(kind);
    expect(artistLink(artist, author)).toEqual(link);
  });
});

describe("connection advice", () => {
  it.each([
    ['Get "https://zandrel.app/api/userme": Could not resolve host: zandrel.app', /internet connection/],
    ["invalid status code 503", /answered with an error/],
    ["invalid status code 500", /answered with an error/],
    ["something else entirely", /details below/],
    [undefined, /details below/],
  ])("%s", (error, advice) => {
    expect(connectionAdvice(error)).toMatch(advice);
  });
});

describe("version advice", () => {
  it.each([
    ["Get \"https://releases.zandrel.app/linux-x86_64/current.json\": Could not connect to server", /internet connection/],
    ["invalid status code 503", /answered with an error/],
    ["", /check again later/],
  ])("%s", (error, advice) => {
    expect(versionAdvice(error)).toMatch(advice);
  });
});
