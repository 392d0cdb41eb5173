// Colour contrast and text size of what a page shows, measured from computed
// styles in the page: every piece of text against the background it sits on
// (4.5:1, 3:1 for large text), every icon (3:1) and every switch track (3:1),
// and no text below 11 px. Controls that are switched off and the frame behind
// an open dialog are left out, as the contrast rules leave them out.

/** Runs inside the page; returns one entry per shortfall. */
function audit() {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  // Whatever syntax the style sheet used (rgb, oklab, color-mix, ...), as sRGB bytes and alpha.
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = "rgba(0, 0, 0, 0)";
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
  const luminance = ([r, g, b]) => {
    const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The colour behind an element: its own background and its ancestors', laid over each other.
  const backdrop = (el) => {
    const layers = [];
    for (let at = el; at; at = at.parentElement) {
      const c = rgba(getComputedStyle(at).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let colour = [255, 255, 255, 1];
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const opacity = (el) => {
    let o = 1;
    for (let at = el; at; at = at.parentElement) o *= Number(getComputedStyle(at).opacity);
    return o;
  };
  const shown = (el) => {
    if (el.closest("[inert], [aria-hidden='true'], :disabled, [aria-disabled='true'], [data-disabled]")) return false;
    const style = getComputedStyle(el);
    if (style.visibility !== "visible" || style.display === "none") return false;
    const box = el.getBoundingClientRect();
    if (box.width < 2 || box.height < 2) return false;
    // Visually hidden helpers (sr-only) are clipped to nothing.
    return !(style.clip === "rect(0px, 0px, 0px, 0px)" || style.clipPath === "inset(50%)");
  };
  const describe = (el) => {
    const id = el.closest("[data-testid]")?.getAttribute("data-testid");
    return `${el.tagName.toLowerCase()}${id ? ` in ${id}` : ""}`;
  };
  const found = [];

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const texts = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.textContent.trim() && node.parentElement) texts.add(node.parentElement);
  }
  for (const el of texts) {
    if (!shown(el) || ["SCRIPT", "STYLE", "TITLE", "OPTION"].includes(el.tagName)) continue;
    const style = getComputedStyle(el);
    const size = parseFloat(style.fontSize);
    const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join(" ").slice(0, 40);
    if (size < 11) found.push({ kind: "size", what: describe(el), text, size });
    const bg = backdrop(el);
    const fg = over(rgba(style.color), bg);
    const fgFaded = over([...fg.slice(0, 3), opacity(el)], bg);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const need = large ? 3 : 4.5;
    const got = ratio(fgFaded, bg);
    if (got < need) found.push({ kind: "text", what: describe(el), text, ratio: +got.toFixed(2), need, fg: style.color, bg: bg.slice(0, 3).map(Math.round).join(" ") });
  }

  for (const icon of document.querySelectorAll("svg.tabler-icon")) {
    if (!shown(icon)) continue;
    const bg = backdrop(icon.parentElement);
    const fg = over([...rgba(getComputedStyle(icon).color).slice(0, 3), rgba(getComputedStyle(icon).color)[3] * opacity(icon)], bg);
    const got = ratio(fg, bg);
    if (got < 3) found.push({ kind: "icon", what: describe(icon), text: icon.getAttribute("class").match(/tabler-icon-[\w-]+/)?.[0], ratio: +got.toFixed(2), need: 3, fg: getComputedStyle(icon).color, bg: bg.slice(0, 3).map(Math.round).join(" ") });
  }

  for (const track of document.querySelectorAll('[data-scope="switch"][data-part="control"]')) {
    if (!track.getClientRects().length || track.closest("[inert]")) continue;
    const bg = backdrop(track.parentElement);
    const got = ratio(backdrop(track), bg);
    if (got < 3) found.push({ kind: "switch", what: describe(track), text: track.getAttribute("data-state"), ratio: +got.toFixed(2), need: 3 });
  }
  return found;
}

/** The contrast and size shortfalls of what the page shows now. */
export function contrastShortfalls(page) {
  return page.evaluate(audit);
}
