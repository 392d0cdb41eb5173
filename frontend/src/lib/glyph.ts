const inner = new Map<string, string>();

/** What lies inside the outer `<svg>` of an icon's source, worked out once per icon. */
export function glyphMarkup(svg: string): string {
  let markup = inner.get(svg);
  if (markup === undefined) {
    const open = svg.indexOf(">", svg.indexOf("<svg"));
    const close = svg.lastIndexOf("</svg>");
    markup = open < 0 || close < open ? "" : svg.slice(open + 1, close).trim();
    inner.set(svg, markup);
  }
  return markup;
}
