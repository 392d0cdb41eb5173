import { describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { createNoticeList, menuSettingsNotice, newVersionNotices, type Notice, type Notifier } from "./notices";
import type { VersionCheck } from "./types";

const unreadable = {
  kind: "error",
  lines: ["Could not read ACC's menu settings!", "We are not able to check the correct texCap settings."],
};

describe("menu settings notice", () => {
  it.each([
    ["an empty answer", {}, unreadable],
    ["texCap 0", { texCap: 0 }, unreadable],
    ["no answer", null, unreadable],
    [
      "a file that cannot be read, with the reason",
      { problem: "loading menuSettings failed: error parsing json" },
      { ...unreadable, lines: [...unreadable.lines, "loading menuSettings failed: error parsing json"] },
    ],
    [
      "a game not started yet",
      { fileMissing: true },
      { kind: "info", lines: ["ACC has not written its menu settings yet.", "Start the game once, then Zandrel can check its texture setting."] },
    ],
    ["texCap 1", { texCap: 1, texDDS: 0 }, undefined],
    [
      "texCap 2",
      { texCap: 2 },
      {
        kind: "warning",
        lines: [
          "ACC's texCap is not set to 1. It is 2 instead.",
          "As currently only _1.dds files are supported for download, you need to change that in the menuSettings.json to 1.",
        ],
      },
    ],
  ])("%s", (_, settings, notice) => {
    expect(menuSettingsNotice(settings)).toEqual(notice);
  });
});

function fakeNotifier() {
  const open = new Map<string, { notice: Notice; onClosed: () => void }>();
  let next = 0;
  const notifier: Notifier = {
    show(notice, onClosed) {
      const id = `n${next++}`;
      open.set(id, { notice, onClosed });
      return id;
    },
    close(id) {
      const entry = open.get(id);
      open.delete(id);
      entry?.onClosed();
    },
  };
  const dismissByUser = (id: string) => notifier.close(id);
  return { notifier, open, dismissByUser };
}

const newer: VersionCheck = { current: { version: "0.1.0" }, remote: { version: "0.2.0", commit: "abc" }, is_newer: true };
const same: VersionCheck = { current: { version: "0.2.0" }, remote: { version: "0.2.0", commit: "abc" } };

describe("new-version notice", () => {
  it("opens one notice for repeated newer checks and closes it when a check is not newer", () => {
    const { notifier, open } = fakeNotifier();
    const onValue = newVersionNotices(notifier, () => {});
    onValue({});
    expect(open.size).toBe(0);
    onValue(newer);
    onValue(newer);
    expect(open.size).toBe(1);
    const [notice] = [...open.values()].map((e) => e.notice);
    expect(notice.kind).toBe("info");
    expect(notice.lines).toEqual(["A new version is available!"]);
    expect(notice.action?.label).toBe("Update to 0.2.0");
    onValue(same);
    expect(open.size).toBe(0);
  });

  it("shows the notice again after the user dismissed it", () => {
    const { notifier, open, dismissByUser } = fakeNotifier();
    const onValue = newVersionNotices(notifier, () => {});
    onValue(newer);
    dismissByUser([...open.keys()][0]);
    onValue(newer);
    expect(open.size).toBe(1);
  });

  it("runs the given action from the notice's button", () => {
    const { notifier, open } = fakeNotifier();
    const action = vi.fn();
    newVersionNotices(notifier, action)(newer);
    [...open.values()][0].notice.action?.onClick();
    expect(action).toHaveBeenCalledOnce();
  });
});

describe("notice list", () => {
  it("shows notices in order and closes each once, by the program or by the user", () => {
    const { notices, notifier, dismiss } = createNoticeList();
    const shown = () => get(notices).map((n) => n.lines[0]);
    const closedA = vi.fn();
    const closedB = vi.fn();
    const a = notifier.show({ kind: "error", lines: ["a"] }, closedA);
    const b = notifier.show({ kind: "info", lines: ["b"] }, closedB);
    expect(a).not.toBe(b);
    expect(shown()).toEqual(["a", "b"]);
    dismiss(a);
    dismiss(a);
    expect(shown()).toEqual(["b"]);
    expect(closedA).toHaveBeenCalledOnce();
    notifier.close(b);
    notifier.close(b);
    expect(shown()).toEqual([]);
    expect(closedB).toHaveBeenCalledOnce();
  });

  it("lets the new-version notice come back after the user dismissed it", () => {
    const { notices, notifier, dismiss } = createNoticeList();
    const onValue = newVersionNotices(notifier, () => {});
    onValue(newer);
    dismiss(get(notices)[0].id);
    expect(get(notices)).toEqual([]);
    onValue(newer);
    onValue(newer);
    expect(get(notices).map((n) => n.lines)).toEqual([["A new version is available!"]]);
    onValue(same);
    expect(get(notices)).toEqual([]);
  });
});
