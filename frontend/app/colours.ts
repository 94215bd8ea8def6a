// Department and project colours: which hue a key wears, and the tones of a
// custom colour with a contrast check. Pure rules.

export const paletteNames = ["finance", "adviser", "creative", "engineer", "deputy", "projects", "schedule"] as const;
const builtin = new Set(["chief", "finance", "adviser", "creative", "engineer"]);
const hexRe = /^#[0-9a-fA-F]{6}$/;

/** 32-bit FNV-1a of the text's UTF-16 units. */
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

/** A stored hex colour or palette name wins; built-in keys keep their own; others hash into the palette. */
export function colourKey(key: string, stored?: string): string {
  if (key.startsWith("__")) return "chief";
  if (stored && (hexRe.test(stored) || (paletteNames as readonly string[]).includes(stored))) return stored;
  if (builtin.has(key)) return key;
  return paletteNames[fnv1a(key) % 7];
}

function rgb(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

const toHex = (c: number[]) => "#" + c.map((v) => Math.round(v).toString(16).padStart(2, "0")).join("").toUpperCase();

export function luminance(hex: string): number {
  const [r, g, b] = rgb(hex).map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The WCAG 2 contrast ratio of two hex colours. */
export function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

export function hexColours(hex: string): { fill: string; text: string; wash: string; ring: string } {
  const base = rgb(hex);
  let text = toHex(base);
  for (let step = 1; step <= 20 && contrast(text, "#101216") < 4.5; step++) {
    text = toHex(base.map((v) => v + (255 - v) * step * 0.05));
  }
  return {
    fill: hex,
    text,
    wash: `color-mix(in srgb, ${hex} 14%, transparent)`,
    ring: `color-mix(in srgb, ${hex} 55%, transparent)`,
  };
}

export function deptColours(key: string, stored?: string): { fill: string; text: string } {
  const c = colourKey(key, stored);
  if (hexRe.test(c)) return { fill: c, text: hexColours(c).text };
  return { fill: `var(--dept-${c}-fill)`, text: `var(--dept-${c}-text)` };
}

export const deptFill = (key: string, stored?: string) => deptColours(key, stored).fill;

/** Dark or white text on a colour, whichever contrasts more (dark on a tie). */
export function textOn(hex: string): "#141416" | "#FFFFFF" {
  if (!hexRe.test(hex)) return "#141416";
  return contrast(hex, "#FFFFFF") > contrast(hex, "#141416") ? "#FFFFFF" : "#141416";
}

export function nameColour(name: string): string {
  let v = 0;
  for (const ch of name) v = (v * 31 + ch.codePointAt(0)!) % 360;
  return `hsl(${v} 45% 42%)`;
}

/** The four room variables of a custom colour, set on a document root and sent to its pages. */
export function roomVariables(hex: string): Record<"--room" | "--roomt" | "--roomw" | "--roomr", string> {
  const c = hexColours(hex);
  return { "--room": c.fill, "--roomt": c.text, "--roomw": c.wash, "--roomr": c.ring };
}
