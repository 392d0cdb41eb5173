import type { Artist, Author, CurrentUser, Settings, VersionCheck } from "./types";
import { processErrorKind } from "./process";

export type ConnectionLine = "checking" | "unreachable" | "welcome" | "logged-out";

/**
 * Which connection line the Info page shows for the current-user store's value. A key that
 * the service answered and refused means "not logged in", not a connection problem.
 */
export function connectionLine(user: CurrentUser | undefined): ConnectionLine {
  if (!user) return "checking";
  if (user.success === false) return user.key_refused ? "logged-out" : "unreachable";
  if ((user.id ?? 0) > 0) return "welcome";
  return "logged-out";
}

/**
 * The next step after a check of the user that failed without a refused key, for the Info
 * page's connection line; the raw error stays behind "Details".
 */
export function connectionAdvice(error: string | undefined): string {
  switch (processErrorKind(error)) {
    case "network":
      return "The service could not be reached. Please check your internet connection, then try again.";
    case "status":
    case "server":
      return "The service answered with an error. It may be busy or down for a moment: please try again later.";
    default:
      return "The check of your account failed. Please try again; if it keeps failing, the details below say why.";
  }
}

/** The next step after a failed check for updates; the raw error stays behind "Details". */
export function versionAdvice(error: string | undefined): string {
  switch (processErrorKind(error)) {
    case "network":
      return "The release host could not be reached. Please check your internet connection, then check again.";
    case "status":
    case "server":
      return "The release host answered with an error. Please check again later.";
    default:
      return "Please check again later.";
  }
}

export type ApiKeyLine = "loading" | "provided" | "refused" | "missing";

/** The API key line: a key the service refused is not shown as a good one. */
export function apiKeyLine(settings: Settings | undefined, user?: CurrentUser): ApiKeyLine {
  if (!settings) return "loading";
  if (!settings.ApiKey) return "missing";
  return user?.key_refused ? "refused" : "provided";
}

export type VersionLine = "checking" | "outdated" | "failed" | "current";

/** A check that could not reach the release host says so; it never reads as "up to date". */
export function versionLine(check: VersionCheck | undefined): VersionLine {
  if (!check?.current) return "checking";
  if (check.is_newer === true) return "outdated";
  return check.error ? "failed" : "current";
}

export function autoFollowOn(user: CurrentUser): boolean {
  return user.autoFollowCollections === "auto-follow-community";
}

export type ArtistKind = "myself" | "commissioned" | "other";

export function artistKind(artist: Artist | undefined): ArtistKind {
  const type = artist?.type;
  return type === "myself" || type === "commissioned" ? type : "other";
}

/** The artist card's link button: its text and where it leads, or none. */
export function artistLink(artist: Artist | undefined, author: Author | undefined): { text: string; url: string } | undefined {
  if (artist?.uri && artist?.title) return { text: artist.title, url: artist.uri };
  if (artistKind(artist) === "myself") return { text: "Show profile", url: author?.url ?? "" };
  return undefined;
}

/** Two capital letters for an author without avatar image. */
export function initials(name: string | undefined): string {
  return (name ?? "").slice(0, 2).toUpperCase();
}

/**
 * A list key for a file entry: its name, made unique by its place, because
 * the service's lists are outside input and a repeated name must not break
 * the dialog.
 */
export function keyOf(name: string | undefined, index: number): string {
  return `${index}\u0000${name ?? ""}`;
}
