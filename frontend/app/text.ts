// Text rules the chat and the turns share: steps blocks, the owner's
// language, the continuation preamble, attachment blocks, screenshot tiles,
// page file kinds, CSV and queued messages. Pure: no React, no command layer.
import { durationText } from "./format";

// Steps blocks.

export interface StepsBlock {
  title: string;
  steps: { text: string; notes: string[] }[];
}

export type Segment = { kind: "text"; v: string } | { kind: "steps"; v: StepsBlock; raw: string };

const stepLine = /^\s*(?:\d{1,2}[.)]|[-•*])\s+(\S.*)$/;

export function readStepsBlock(block: string): StepsBlock {
  const title: string[] = [];
  const steps: StepsBlock["steps"] = [];
  for (const line of block.split("\n")) {
    if (!line.trim()) continue;
    const m = stepLine.exec(line);
    if (m) steps.push({ text: m[1].trim(), notes: [] });
    else if (steps.length) steps[steps.length - 1].notes.push(line.trim());
    else title.push(line.trim());
  }
  return { title: title.join(" "), steps };
}

export function readSteps(text: string): Segment[] {
  const out: Segment[] = [];
  let rest = text;
  let plain = "";
  for (;;) {
    const open = rest.indexOf("[steps]");
    if (open < 0) break;
    const bodyAt = open + "[steps]".length;
    const close = rest.indexOf("[/steps]", bodyAt);
    const closed = close >= 0;
    const end = closed ? close + "[/steps]".length : rest.length;
    const block = readStepsBlock(rest.slice(bodyAt, closed ? close : rest.length));
    if (block.steps.length === 0) {
      if (!closed) break;
      plain += rest.slice(0, end);
      rest = rest.slice(end);
      continue;
    }
    const before = (plain + rest.slice(0, open)).replace(/\n+$/, (m) => (m.length ? "\n" : ""));
    if (before) out.push({ kind: "text", v: before });
    out.push({ kind: "steps", v: block, raw: rest.slice(open, end) });
    plain = "";
    rest = rest.slice(end).replace(/^\n/, "");
  }
  const tail = plain + rest;
  if (tail || out.length === 0) out.push({ kind: "text", v: tail });
  return out;
}

/** djb2 of the title and the steps, unsigned, in base 36. */
export function stepsKey(block: StepsBlock): string {
  const text = block.title + "\n" + block.steps.map((s) => s.text).join("\n");
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36);
}

export type InlinePart = { kind: "text" | "code" | "bold"; v: string };

export function inlineMarks(text: string): InlinePart[] {
  const out: InlinePart[] = [];
  const re = /`([^`\n]+)`|\*\*([^*\n]+)\*\*/g;
  let at = 0;
  for (const m of text.matchAll(re)) {
    if (m.index! > at) out.push({ kind: "text", v: text.slice(at, m.index) });
    out.push(m[1] !== undefined ? { kind: "code", v: m[1] } : { kind: "bold", v: m[2] });
    at = m.index! + m[0].length;
  }
  if (at < text.length) out.push({ kind: "text", v: text.slice(at) });
  return out;
}

// Language.

export interface Language {
  code: string;
  name: string;
  own: string;
}

export const languages: Language[] = [
  { code: "en", name: "English", own: "English" },
  { code: "ru", name: "Russian", own: "Русский" },
  { code: "uk", name: "Ukrainian", own: "Українська" },
  { code: "sr", name: "Serbian", own: "Srpski" },
  { code: "de", name: "German", own: "Deutsch" },
  { code: "es", name: "Spanish", own: "Español" },
  { code: "fr", name: "French", own: "Français" },
  { code: "it", name: "Italian", own: "Italiano" },
  { code: "pt", name: "Portuguese", own: "Português" },
  { code: "pl", name: "Polish", own: "Polski" },
];

export const languageOf = (code: string) => languages.find((l) => l.code === code);

const count = (text: string, re: RegExp) => (text.match(re) ?? []).length;

export function detectLanguage(text: string): string | undefined {
  const cyr = count(text, /[\u0400-\u04FF]/g);
  const lat = count(text, /[A-Za-z\u00C0-\u024F]/g);
  if (cyr + lat < 8) return undefined;
  if (cyr <= lat) return "en";
  const serbian = count(text, /[ђћџљњјЂЋЏЉЊЈ]/g);
  const russian = count(text, /[ыэъёЫЭЪЁ]/g);
  const ukrainian = count(text, /[іїєґІЇЄҐ]/g);
  if (serbian > russian && serbian > ukrainian) return "sr";
  if (ukrainian > russian) return "uk";
  return "ru";
}

/** The item with the highest count; on a tie the one met last. */
export function mostFrequent<T>(list: T[]): T | undefined {
  const counts = new Map<T, number>();
  let best: T | undefined;
  let bestN = 0;
  for (const item of list) {
    const n = (counts.get(item) ?? 0) + 1;
    counts.set(item, n);
    if (n >= bestN) {
      best = item;
      bestN = n;
    }
  }
  return best;
}

export type LanguageChoice = Language & { how: "pinned" | "heard" | "default" };

export function chooseLanguage(pinned: string | undefined, texts: string[], heard: string[]): LanguageChoice {
  const pin = pinned ? languageOf(pinned) : undefined;
  if (pin) return { ...pin, how: "pinned" };
  const samples = heard.length ? heard : texts.map(detectLanguage).filter((c): c is string => !!c);
  const code = mostFrequent(samples);
  const lang = code ? languageOf(code) : undefined;
  if (lang) return { ...lang, how: "heard" };
  return { ...languages[0], how: "default" };
}

export function hearLanguage(samples: string[], text: string): string[] | undefined {
  const code = detectLanguage(text);
  return code ? [...samples, code].slice(-40) : undefined;
}

export const languageLine = (l: Language) =>
  `Write it in ${l.name} — the language the owner reads. Keep names, sums and quoted subjects as they are.`;

export function askAgain(request: string, text: string): string {
  return (
    "CONTINUING YOUR LAST REPLY. You have ALREADY answered the owner's request above — do not answer it again and do not repeat or retell what you already said. Act on what Tarn brings now and tell him ONLY what is new — the result, in a sentence or two. If nothing changes for him, say just that in one short line." +
    "\n\nHis request, for context only: " +
    request.trim() +
    "\n\n" +
    text.trim()
  );
}

// Attachments.

const attachHeading = "Attached — open it and look:";

export const attachBlock = (paths: string[]) => [attachHeading, ...paths.map((p) => "- " + p)].join("\n");

const attachBlockRe = /\n?Attached — open it and look:\n(?:- [^\n]*(?:\n|$))+/;

export function attachedPaths(text: string): string[] {
  const m = attachBlockRe.exec(text);
  if (!m) return [];
  return m[0]
    .split("\n")
    .filter((l) => l.startsWith("- "))
    .map((l) => {
      const p = l.slice(2);
      const note = /^(.*\.[A-Za-z0-9]{1,8}) \([^()]*\)$/.exec(p);
      return note ? note[1] : p;
    });
}

export const withoutAttachBlock = (text: string) => text.replace(attachBlockRe, "").trim();

export interface FileFacts {
  dir?: boolean;
  items?: number;
  secs?: number;
  w?: number;
  h?: number;
  bytes?: number;
}

export function sizeText(bytes: number): string {
  if (bytes >= 1024 ** 3) return (bytes / 1024 ** 3).toFixed(1) + " GB";
  if (bytes >= 1024 ** 2) return Math.floor(bytes / 1024 ** 2) + " MB";
  if (bytes >= 1024) return Math.floor(bytes / 1024) + " KB";
  return bytes + " B";
}

export function factsText(f: FileFacts): string {
  if (f.dir) return `folder, ${f.items ?? 0} ${f.items === 1 ? "item" : "items"}`;
  const parts: string[] = [];
  if ((f.secs ?? 0) > 0) parts.push(durationText(f.secs!));
  if ((f.w ?? 0) > 0 && (f.h ?? 0) > 0) parts.push(`${f.w}×${f.h}`);
  if ((f.bytes ?? 0) > 0) parts.push(sizeText(f.bytes!));
  return parts.join(", ");
}

export interface AttachItem {
  path: string;
  facts?: FileFacts;
  text?: string;
  parts?: string[];
}

export function attachLines(items: AttachItem[]): string {
  return items
    .map((it) => {
      const say: string[] = [];
      const facts = it.facts ? factsText(it.facts) : "";
      if (facts) say.push(facts);
      if (it.text) say.push(`text extracted to ${it.text} — read that, not the binary`);
      if (it.parts && it.parts.length)
        say.push(`too big to read at full detail; full-resolution parts: ${it.parts.join(", ")} — open a part when the text matters`);
      return "- " + it.path + (say.length ? " (" + say.join("; ") + ")" : "");
    })
    .join("\n");
}

// Screenshot tiles.

export interface Tile {
  name: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

export function screenshotTiles(width: number, height: number, name = "shot"): Tile[] {
  if (width <= 1500 && height <= 1500) return [];
  const cols = Math.ceil(width / 1500);
  const rows = Math.ceil(height / 1500);
  const stem = name.replace(/\.[^.]*$/, "");
  const edge = (i: number, side: number, n: number) => Math.floor((i * side) / n);
  const word = (i: number, n: number, first: string, last: string, mid: string) =>
    i === 0 ? first : i === n - 1 ? last : mid + (i + 1);
  const out: Tile[] = [];
  for (let r = 0; r < rows; r++) {
    for (let c = 0; c < cols; c++) {
      const rw = word(r, rows, "top", "bottom", "row");
      const cw = word(c, cols, "left", "right", "col");
      const pos = cols === 1 ? rw : rows === 1 ? cw : rw + "-" + cw;
      const x = edge(c, width, cols);
      const y = edge(r, height, rows);
      out.push({ name: `${stem}-${pos}.png`, x, y, w: edge(c + 1, width, cols) - x, h: edge(r + 1, height, rows) - y });
    }
  }
  return out;
}

/** The size a picture is scaled to before it is sent: its longer side at most 1,600, never up. */
export function shrunkSize(w: number, h: number): { w: number; h: number } {
  const scale = Math.min(1, 1600 / Math.max(w, h));
  return { w: Math.round(w * scale), h: Math.round(h * scale) };
}

// Page file kinds.

export const fileKinds = [
  "html", "md", "txt", "csv", "json", "svg", "png", "jpg", "jpeg", "gif", "webp", "ts", "tsx", "js", "py", "rs",
  "css", "sh", "yml", "yaml", "toml", "sql", "board", "table", "gallery",
] as const;

const pictures = new Set(["svg", "png", "jpg", "jpeg", "gif", "webp"]);

export const isFileKind = (ext: string) => (fileKinds as readonly string[]).includes(ext.toLowerCase());

export function viewKind(ext: string): string {
  const e = ext.toLowerCase();
  const fixed: Record<string, string> = { html: "html", board: "board", table: "grid", gallery: "gallery", md: "doc", csv: "table", txt: "text" };
  return fixed[e] ?? (pictures.has(e) ? "image" : "code");
}

export const isTextKind = (ext: string) => ["doc", "table", "code", "text"].includes(viewKind(ext));

/** Rows of a CSV text; ";" separates when the first line has it and no ",". */
export function readCsv(text: string): string[][] {
  const firstLine = text.split("\n")[0] ?? "";
  const sep = firstLine.includes(";") && !firstLine.includes(",") ? ";" : ",";
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        cell += '"';
        i++;
      } else if (ch === '"') quoted = false;
      else cell += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === sep) {
      row.push(cell);
      cell = "";
    } else if (ch === "\n") {
      row.push(cell);
      rows.push(row);
      row = [];
      cell = "";
    } else if (ch !== "\r") cell += ch;
  }
  row.push(cell);
  rows.push(row);
  return rows.filter((r) => r.some((c) => c.trim() !== ""));
}

// Queued messages.

export interface Queued {
  at: number;
  text: string;
  files?: string[];
  ask?: unknown;
}

export function joinQueued(list: Queued[]): { text: string; files: string[] } {
  const files: string[] = [];
  for (const q of list) for (const f of q.files ?? []) if (!files.includes(f)) files.push(f);
  return { text: list.map((q) => q.text.trim()).filter(Boolean).join("\n\n"), files };
}

export function setQueued(map: Record<string, Queued[]>, key: string, list: Queued[]): Record<string, Queued[]> {
  const next = { ...map };
  if (list.length) next[key] = list;
  else delete next[key];
  return next;
}

export function readQueued(value: unknown): Record<string, Queued[]> {
  const out: Record<string, Queued[]> = {};
  if (!value || typeof value !== "object" || Array.isArray(value)) return out;
  for (const [k, list] of Object.entries(value as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue;
    const kept = list.filter(
      (q): q is Queued => !!q && typeof q === "object" && typeof (q as Queued).at === "number" && typeof (q as Queued).text === "string",
    );
    if (kept.length) out[k] = kept;
  }
  return out;
}

// Saved steps blocks and the steps of a turn.

export interface SavedSteps {
  key: string;
  at: number;
  v: StepsBlock;
  when: number;
}

export const isStepsSaved = (list: SavedSteps[], key: string) => list.some((s) => s.key === key);

export function toggleSavedSteps(list: SavedSteps[], block: StepsBlock, at: number, when: number): SavedSteps[] {
  const key = stepsKey(block);
  return isStepsSaved(list, key) ? list.filter((s) => s.key !== key) : [{ key, at, v: block, when }, ...list];
}

export interface TurnStep {
  kind?: string;
  tool?: string;
  call?: unknown;
  text?: string;
  think?: string;
}

export const isStepKind = (kind: unknown) => kind === "step" || kind === "tool";
export const isToolStep = (s: TurnStep) => !!s.tool && (s.call !== undefined || !!s.text);
export const isShownStep = (s: TurnStep) => isToolStep(s) || s.think !== undefined;

export function stepCount(steps: TurnStep[]): string {
  const work = steps.filter((s) => s.think === undefined).length;
  if (work > 0) return `${work} ${work === 1 ? "step" : "steps"}`;
  return `${steps.length} ${steps.length === 1 ? "thought" : "thoughts"}`;
}

/** The first 5 bytes of the SHA-256 of the bytes, in lower-case hex. */
export async function shortDigest(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return [...hash.slice(0, 5)].map((b) => b.toString(16).padStart(2, "0")).join("");
}
