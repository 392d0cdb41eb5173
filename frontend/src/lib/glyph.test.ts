import { describe, expect, it } from "vitest";
import steeringWheel from "@tabler/icons/outline/steering-wheel.svg?raw";
import { glyphMarkup } from "./glyph";

describe("glyph markup", () => {
  it("keeps the paths of an icon's source and drops its outer element", () => {
    const markup = glyphMarkup(steeringWheel);
    expect(markup.startsWith("<path")).toBe(true);
    expect(markup).toContain('d="M12 14l0 7"');
    expect(markup).not.toMatch(/<\/?svg/);
  });

  it("gives nothing for a text that is no SVG", () => {
    expect(glyphMarkup("")).toBe("");
    expect(glyphMarkup("<div>x</div>")).toBe("");
  });
});
