// Rules behind the shared UI pieces: a department's mood, the kind of a
// step, placement of popovers, ordering, and the owner's own SVG icons.

export type Mood = "dot" | "think" | "read" | "write" | "run" | "web" | "ask" | "done";

export function moodOf(s: { busy?: boolean; looping?: boolean; waiting?: boolean; here?: boolean; asking?: boolean; doing?: Mood }): Mood {
  if (s.busy) return s.doing ?? "think";
  if (s.looping) return "think";
  if (s.asking && !s.here) return "ask";
  if (s.waiting && !s.here) return "done";
  return "dot";
}

/** The mood a tool call shows; sub-agents by their type. */
export function stepKind(tool: string, input?: unknown): Mood {
  const t = tool.toLowerCase();
  if (t === "agent" || t === "task") {
    const type = input && typeof input === "object" ? (input as Record<string, unknown>).subagent_type : undefined;
    if (typeof type !== "string") return "think";
    const camel = type.includes("-") ? type.split("-").map((p) => p.charAt(0).toUpperCase() + p.slice(1)).join("") : type;
    return stepKind(camel);
  }
  if (["read", "grep", "glob", "ls", "notebookread"].includes(t)) return "read";
  if (["write", "edit", "multiedit", "notebookedit"].includes(t)) return "write";
  if (t === "bash" || t === "powershell") return "run";
  if (t === "websearch" || t === "webfetch") return "web";
  return "think";
}

export interface Size {
  w: number;
  h: number;
}

export function placeInside(x: number, y: number, size: Size, viewport: Size, margin = 8): { left: number; top: number } {
  const clamp = (v: number, len: number, max: number) => Math.max(margin, Math.min(v, max - len - margin));
  return { left: clamp(x, size.w, viewport.w), top: clamp(y, size.h, viewport.h) };
}

export function placeBelow(
  anchor: { left: number; top: number; right: number; bottom: number },
  size: Size,
  viewport: Size,
  side: "left" | "right" = "left",
  margin = 8,
): { top: number; left: number } {
  let left = side === "left" ? anchor.left : anchor.right - size.w;
  left = Math.max(margin, Math.min(left, viewport.w - size.w - margin));
  let top = anchor.bottom + 4;
  if (top + size.h > viewport.h - margin) top = Math.max(margin, anchor.top - 4 - size.h);
  return { top, left };
}

/** Sorts by a given key order; items not in the order follow in their own order. */
export function orderBy<T>(list: T[], order: string[], keyOf: (item: T) => string): T[] {
  const rank = new Map(order.map((k, i) => [k, i]));
  return list
    .map((item, i) => ({ item, i, r: rank.get(keyOf(item)) ?? order.length }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.item);
}

/** A drag starts when the pointer moved more than 3 pixels along the axis. */
export const isDrag = (moved: number) => Math.abs(moved) > 3;

// Own icons.

export const lineWeights = { thin: 1, regular: 1.7, bold: 2.6, heavy: 3.6, filled: 0 } as const;

export function ownIcon(icon: { box: string; weight: number; body: string }): string {
  return `own:${icon.box}|${icon.weight}|${icon.body}`;
}

export function readOwnIcon(value: string): { box: string; body: string; weight: number } | undefined {
  if (!value.startsWith("own:")) return undefined;
  const parts = value.slice(4).split("|");
  const box = parts[0];
  let weight: number = lineWeights.regular;
  let body: string;
  if (parts.length >= 3 && parts[1] !== "" && Number.isFinite(Number(parts[1]))) {
    weight = Number(parts[1]);
    body = parts.slice(2).join("|");
  } else {
    body = parts.slice(1).join("|");
  }
  return box && body ? { box, body, weight } : undefined;
}

export function isIconValue(value: string): boolean {
  if (value.startsWith("own:")) return value.length <= 60200 && readOwnIcon(value) !== undefined;
  return value.length <= 40 && /^[a-z0-9-]+$/.test(value);
}

/** The stroke an own icon is drawn with: the weight scaled to its viewBox. */
export function iconStroke(weight: number, box: string): number {
  const [, , w, h] = box.trim().split(/[\s,]+/).map(Number);
  const side = Math.max(w || 0, h || 0) || 24;
  return Math.round(((weight * side) / 24) * 100) / 100;
}

const shapes = new Set(["path", "circle", "ellipse", "rect", "line", "polyline", "polygon"]);
const skipped = new Set(["defs", "clippath", "mask", "symbol", "marker", "pattern", "filter"]);
const num = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;
const unsigned = /^\+?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;
const attrForms: Record<string, RegExp> = {
  d: /^[\d\s.,+\-eMmZzLlHhVvCcSsQqTtAa]*$/,
  cx: num, cy: num, x: num, y: num, x1: num, y1: num, x2: num, y2: num,
  r: unsigned, rx: unsigned, ry: unsigned, width: unsigned, height: unsigned,
  points: /^[\d\s.,+\-e]*$/i,
  transform: /^[A-Za-z0-9\s.,()+-]*$/,
  "fill-rule": /^(?:nonzero|evenodd)$/,
  "clip-rule": /^(?:nonzero|evenodd)$/,
};

function attrsOf(text: string): [string, string][] {
  const out: [string, string][] = [];
  for (const m of text.matchAll(/([A-Za-z_:][-\w:.]*)\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) out.push([m[1], m[2] ?? m[3]]);
  return out;
}

function keptAttrs(text: string): [string, string][] {
  return attrsOf(text)
    .filter(([k, v]) => attrForms[k] && !v.includes('"') && attrForms[k].test(v.trim()))
    .map(([k, v]): [string, string] => [k, v.trim()]);
}

/** One kept element of an own icon: a shape, or a group of them. */
export interface IconNode {
  tag: string;
  attrs: [string, string][];
  children?: IconNode[];
}

// Walks the tags of an SVG text and keeps only shapes and groups with their
// checked attributes; skipped containers drop everything inside.
function keptShapes(text: string): { nodes: IconNode[]; count: number } {
  const top: IconNode[] = [];
  const stack: IconNode[][] = [top];
  let skipDepth = 0;
  let count = 0;
  for (const m of text.matchAll(/<(\/?)([A-Za-z][\w:-]*)([^>]*?)(\/?)>/g)) {
    const [, close, rawName, rest, selfClose] = m;
    const name = rawName.toLowerCase();
    if (skipped.has(name)) {
      if (close) skipDepth = Math.max(0, skipDepth - 1);
      else if (!selfClose) skipDepth++;
      continue;
    }
    if (skipDepth > 0) continue;
    if (name === "g") {
      if (close) {
        if (stack.length > 1) stack.pop();
      } else if (!selfClose) {
        const g: IconNode = { tag: "g", attrs: keptAttrs(rest), children: [] };
        stack[stack.length - 1].push(g);
        stack.push(g.children!);
      }
      continue;
    }
    if (shapes.has(name) && !close) {
      stack[stack.length - 1].push({ tag: name, attrs: keptAttrs(rest) });
      count++;
    }
  }
  return { nodes: top, count };
}

function serialise(nodes: IconNode[]): string {
  return nodes
    .map((n) => {
      const a = n.attrs.map(([k, v]) => ` ${k}="${v}"`).join("");
      return n.children ? `<g${a}>${serialise(n.children)}</g>` : `<${n.tag}${a}/>`;
    })
    .join("");
}

/**
 * The elements an own icon's body draws, checked again on every read: the
 * stored value is data, so it is never put into the page as markup.
 */
export const iconShapes = (body: string): IconNode[] => keptShapes(body).nodes;

/** Reads an SVG file into an own icon's viewBox and body: shapes only, checked attributes only. */
export function readSvgIcon(text: string): { ok: { box: string; body: string } } | { why: string } {
  if (!text || text.length > 200000) return { why: "the file is empty or too large for an icon" };
  const svg = /<svg\b([^>]*)>/i.exec(text);
  if (!svg) return { why: "this is not an SVG file" };
  const attrs = Object.fromEntries(attrsOf(svg[1]).map(([k, v]) => [k.toLowerCase(), v]));
  const vb = (attrs.viewbox ?? "").trim().split(/[\s,]+/);
  const w = parseFloat(attrs.width ?? "");
  const h = parseFloat(attrs.height ?? "");
  const box = vb.length === 4 && vb.every((n) => num.test(n)) ? vb.join(" ") : w > 0 && h > 0 ? `0 0 ${w} ${h}` : "0 0 24 24";

  const { nodes, count } = keptShapes(text.slice(svg.index + svg[0].length));
  if (count === 0) return { why: "no shapes in the file — nothing to draw" };
  const body = serialise(nodes);
  if (body.length > 60000) return { why: "the icon is too complex — a simple silhouette works better" };
  return { ok: { box, body } };
}
