// Where the service's and the public web site live. A desktop or server build
// that points the backend elsewhere can tell the page by defining
// window.zandrelConfig before the script runs.
declare global {
  interface Window {
    zandrelConfig?: { serviceUrl?: string; websiteUrl?: string };
  }
}

const DEFAULT_URL = "https://zandrel.app";

const trim = (url: string) => url.replace(/\/+$/, "");

export function serviceUrl(path = ""): string {
  const base = (typeof window !== "undefined" && window.zandrelConfig?.serviceUrl) || DEFAULT_URL;
  return trim(base) + path;
}

export function websiteUrl(path = ""): string {
  const base = (typeof window !== "undefined" && window.zandrelConfig?.websiteUrl) || DEFAULT_URL;
  return trim(base) + path;
}
