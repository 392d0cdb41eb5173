/** One Server-Sent Events message: its event name and its data lines joined. */
export interface SseMessage {
  event: string;
  data: string;
}

/**
 * Incremental parser for a text/event-stream body. Feed it chunks as they
 * arrive; it returns the messages completed by each chunk.
 */
export class SseParser {
  private buffer = "";
  private event = "";
  private data: string[] = [];

  push(chunk: string): SseMessage[] {
    // One pass over the text with a cursor: a chunk of thousands of events must not be copied
    // once per line.
    const text = this.buffer + chunk;
    const out: SseMessage[] = [];
    let start = 0;
    // The kept text holds no line end but perhaps a last "\r": a long line sent in many chunks
    // is not scanned again from its start with each one.
    for (let i = Math.max(0, this.buffer.length - 1); i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c !== 10 && c !== 13) continue;
      // A lone "\r" at the end may be the first half of "\r\n": wait for more.
      if (c === 13 && i === text.length - 1) break;
      this.line(text.slice(start, i), out);
      if (c === 13 && text.charCodeAt(i + 1) === 10) i++;
      start = i + 1;
    }
    this.buffer = text.slice(start);
    return out;
  }

  private line(line: string, out: SseMessage[]): void {
    if (line === "") {
      if (this.data.length > 0) {
        out.push({ event: this.event || "message", data: this.data.join("\n") });
      }
      this.event = "";
      this.data = [];
      return;
    }
    if (line.startsWith(":")) return;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") this.event = value;
    else if (field === "data") this.data.push(value);
  }
}
