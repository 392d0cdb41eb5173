import { writable, type Readable } from "svelte/store";
import type { MenuSettings, VersionCheck } from "./types";

export type NoticeKind = "error" | "warning" | "info";

export interface Notice {
  kind: NoticeKind;
  lines: string[];
  action?: { label: string; onClick: () => void };
}

/** What the game's menu settings call for: a notice, or nothing when texCap is 1. */
export function menuSettingsNotice(settings: MenuSettings | null | undefined): Notice | undefined {
  // A game never started has written no menu settings yet: nothing is wrong.
  if (settings?.fileMissing === true) {
    return {
      kind: "info",
      lines: ["ACC has not written its menu settings yet.", "Start the game once, then Zandrel can check its texture setting."],
    };
  }
  const texCap = settings?.texCap;
  if (texCap === undefined || texCap === null || texCap === 0) {
    const lines = ["Could not read ACC's menu settings!", "We are not able to check the correct texCap settings."];
    if (settings?.problem) lines.push(settings.problem);
    return { kind: "error", lines };
  }
  if (texCap !== 1) {
    return {
      kind: "warning",
      lines: [
        `ACC's texCap is not set to 1. It is ${texCap} instead.`,
        "As currently only _1.dds files are supported for download, you need to change that in the menuSettings.json to 1.",
      ],
    };
  }
  return undefined;
}

/** Shows notices that stay until dismissed. `show` returns an id; `onClosed` fires when it goes. */
export interface Notifier {
  show(notice: Notice, onClosed: () => void): string;
  close(id: string): void;
}

/**
 * Keeps at most one new-version notice open: opens it when a check reports a
 * newer release, closes it when a check no longer does.
 */
export function newVersionNotices(notifier: Notifier, onAction: () => void): (check: VersionCheck) => void {
  let open: string | undefined;
  return (check) => {
    if (check.is_newer === true) {
      if (open !== undefined) return;
      const id = notifier.show(
        {
          kind: "info",
          lines: ["A new version is available!"],
          action: { label: `Update to ${check.remote?.version}`, onClick: onAction },
        },
        () => {
          if (open === id) open = undefined;
        },
      );
      open = id;
    } else if (open !== undefined) {
      const id = open;
      open = undefined;
      notifier.close(id);
    }
  };
}

export interface ShownNotice extends Notice {
  id: string;
}

/**
 * The notices on screen, in the order they came, for the banner area above
 * the screens. `notifier` shows and closes them; `dismiss` is the user's
 * close button. Either way the notice's `onClosed` runs once.
 */
export function createNoticeList(): { notices: Readable<ShownNotice[]>; notifier: Notifier; dismiss(id: string): void } {
  const list = writable<ShownNotice[]>([]);
  const closers = new Map<string, () => void>();
  let next = 1;
  const close = (id: string) => {
    const onClosed = closers.get(id);
    if (!onClosed) return;
    closers.delete(id);
    list.update((all) => all.filter((n) => n.id !== id));
    onClosed();
  };
  return {
    notices: { subscribe: list.subscribe },
    notifier: {
      show(notice, onClosed) {
        const id = `notice-${next++}`;
        closers.set(id, onClosed);
        list.update((all) => [...all, { ...notice, id }]);
        return id;
      },
      close,
    },
    dismiss: close,
  };
}
