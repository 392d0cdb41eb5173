import { describe, expect, it } from "vitest";
import { SseParser } from "./sse";

describe("event stream parser", () => {
  it("reassembles messages split anywhere across chunks", () => {
    const text = 'event: process:put\ndata: [{"Current":1}]\n\n: keep-alive\n\nevent: garage:update\ndata: []\n\n';
    for (let cut = 0; cut <= text.length; cut++) {
      const parser = new SseParser();
      const messages = [...parser.push(text.slice(0, cut)), ...parser.push(text.slice(cut))];
      expect(messages).toEqual([
        { event: "process:put", data: '[{"Current":1}]' },
        { event: "garage:update", data: "[]" },
      ]);
    }
  });

  it("reads CRLF lines, joins data lines and names unnamed events message", () => {
    const parser = new SseParser();
    expect(parser.push("data: a\r\ndata:b\r\n\r\nid: 3\nevent: x\n\n")).toEqual([{ event: "message", data: "a\nb" }]);
  });

  it("reads a burst of thousands of messages in one chunk and a long line sent in many", () => {
    const burst = Array.from({ length: 5000 }, (_, i) => `event: e\ndata: ${i}\n\n`).join("");
    const parser = new SseParser();
    const messages = parser.push(burst);
    expect(messages).toHaveLength(5000);
    expect(messages[4999]).toEqual({ event: "e", data: "4999" });

    const long = "x".repeat(100000);
    const out = [];
    for (let i = 0; i < long.length; i += 1000) out.push(...parser.push((i === 0 ? "data: " : "") + long.slice(i, i + 1000)));
    out.push(...parser.push("\r"), ...parser.push("\n\r\n"));
    expect(out).toEqual([{ event: "message", data: long }]);
  });
});
