// The marks agents write in their answers: the vocabulary, the tag forms, the
// one left-to-right scan that finds them, hand-offs, keys, the tasks block and
// page ids. Marks are data: nothing here evaluates or renders a body.
import { transliterate } from "../app/departments";
import { fileKinds } from "../app/text";
import { isObj, jsonOf } from "./body";

export const markTable = [
  ["remember", "save a note to your memory — read by you every turn"],
  ["forget", "remove a note that is no longer true"],
  ["restore", "bring back a removed page from the trash"],
  ["handoff", "put a task on a board — yours or another department's, in any project"],
  ["task", "close a task with its result, or take back your own"],
  ["call", "ask another department a question right in this conversation"],
  ["ask", "a question to the owner as buttons; his pick comes back as his answer"],
  ["structure", "add, rename or remove departments, pages and page groups; set a model"],
  ["board", "add cards and links to a board page without rewriting it"],
  ["pages", "build several pages at once, in parallel"],
  ["agent", "hang a page agent (its own chat and model) on one of your pages, or take it off"],
  ["build", "bundle a page from its sources"],
  ["draw", "a picture drawn by ChatGPT, straight into a page"],
  ["measure", "measure a video, audio or image file (duration, size)"],
  ["rows", "let Tarn read your table's rows for you"],
  ["ledger", "write, edit or drop a table row at once — sums, payouts, logs"],
  ["review", "a second opinion on your uncommitted code"],
  ["service", "call a connected service (an API) through Tarn"],
  ["grab", "download a file a service linked to"],
  ["access", "ask the owner for wider rights"],
  ["key", "ask the owner for a secret — kept in Windows' vault, given to you as an environment variable, never shown"],
  ["later", "come back after a time or when something happens (a file or log line, a process ends, a URL answers, disk space) — never sleep inside a turn"],
  ["watch", "a standing watch without a model (disk below a threshold, a log line, a process, a URL) — wakes you once when it becomes true"],
  ["remind", "remind the owner at a time (once)"],
  ["schedule", "run you on set days at a set time"],
  ["notify", "call the owner away from the screen with a notification"],
  ["mailwatch", "notify when a letter from a sender arrives"],
  ["tgwatch", "watch a Telegram group for words, without a model"],
  ["meeting", "the chief only: put one question — or work — to many departments"],
  ["update", "update Tarn when every department is idle"],
  ["loop-done", "end the loop the owner put you in"],
] as const;

export type MarkName = (typeof markTable)[number][0];
export const markNames: readonly MarkName[] = markTable.map(([name]) => name);

export const markList = markTable.map(([name, meaning]) => `<${name}> — ${meaning}`).join("\n");

export const russianNames: Record<string, MarkName> = {
  передать: "handoff", позвать: "call", состав: "structure", спросить: "ask", запомнить: "remember",
  забыть: "forget", задача: "task", служба: "service", взять: "grab", доступ: "access", собрать: "build",
  измерить: "measure", ревью: "review", позже: "later", вернуть: "restore", уведомить: "notify",
  обновить: "update", касса: "ledger",
};

const target = "((?:[a-z0-9][a-z0-9-]{0,39}\\/)?[a-z0-9]{2,16})";
const patterns: Record<MarkName, string> = Object.fromEntries(
  markNames.map((name) => [name, `<${name}>([\\s\\S]*?)<\\/${name}>`]),
) as Record<MarkName, string>;
patterns.handoff =
  `<handoff:${target}((?:\\s+(?:now|title="[^"<>\\n]{0,160}"))*)\\s*>([\\s\\S]*?)(?:<\\/handoff(?::[a-z0-9/-]{1,56})?>|<\\/parameter>|<\\/invoke>)`;
patterns.call = `<call:${target}>([\\s\\S]*?)<\\/call(?::[a-z0-9/-]{1,56})?>`;
patterns.rows = `<rows>\\s*([a-z0-9_]{1,40})(?:\\s+(\\d{1,4}))?\\s*<\\/rows>`;
const toolMarkup = `<\\/?(?:invoke|parameter|function_calls|antml:[a-z_]+)(?:\\s[^>]*)?>\\s*`;

/** How many capture groups each alternative has, in alternation order. */
const kinds: (MarkName | "tool")[] = [...markNames, "tool"];
const groupCounts = kinds.map((k) => (k === "tool" ? 0 : new RegExp(patterns[k] + "|").exec("")!.length - 1));
const scanSource = kinds.map((k) => `(${k === "tool" ? toolMarkup : patterns[k]})`).join("|");

export interface MarkMatch {
  mark: MarkName;
  /** The whole mark as written. */
  raw: string;
  index: number;
  /** handoff and call: the target after the colon. */
  target?: string;
  /** handoff: the attributes as written. */
  attrs?: string;
  body: string;
  /** rows: the table and the number as written. */
  table?: string;
  count?: string;
}

interface ScanItem {
  kind: MarkName | "tool";
  index: number;
  raw: string;
  groups: (string | undefined)[];
}

/** The one left-to-right scan: at each point the first alternative that matches is taken. */
function scan(text: string): ScanItem[] {
  const re = new RegExp(scanSource, "g");
  const out: ScanItem[] = [];
  for (let m = re.exec(text); m; m = re.exec(text)) {
    let g = 1;
    for (let k = 0; k < kinds.length; k++) {
      if (m[g] !== undefined) {
        out.push({ kind: kinds[k], index: m.index, raw: m[0], groups: m.slice(g + 1, g + 1 + groupCounts[k]) });
        break;
      }
      g += 1 + groupCounts[k];
    }
    if (m[0] === "") re.lastIndex++;
  }
  return out;
}

function toMatch(item: ScanItem): MarkMatch {
  const mark = item.kind as MarkName;
  const [a, b, c] = item.groups;
  const base = { mark, raw: item.raw, index: item.index };
  if (mark === "handoff") return { ...base, target: a, attrs: b ?? "", body: c ?? "" };
  if (mark === "call") return { ...base, target: a, body: b ?? "" };
  if (mark === "rows") return { ...base, table: a, count: b, body: item.raw.slice(6, -7) };
  return { ...base, body: a ?? "" };
}

/** Every mark of the text, in order (tool-call markup left out). */
export function allMarks(text: string): MarkMatch[] {
  return scan(text)
    .filter((i) => i.kind !== "tool")
    .map(toMatch);
}

export function readMarks(text: string, mark: MarkName): MarkMatch[] {
  return allMarks(text).filter((m) => m.mark === mark);
}

/** Replaces each match of the mark with what the replacer gives; other text unchanged. */
export function replaceMarks(text: string, mark: MarkName | ((m: MarkName) => boolean), replacer: (m: MarkMatch) => string): string {
  const wanted = typeof mark === "function" ? mark : (m: MarkName) => m === mark;
  let out = "";
  let at = 0;
  for (const item of scan(text)) {
    if (item.kind === "tool" || !wanted(item.kind)) continue;
    out += text.slice(at, item.index) + replacer(toMatch(item));
    at = item.index + item.raw.length;
  }
  return out + text.slice(at);
}

const russianAlternation = Object.keys(russianNames).join("|");
const russianTag = new RegExp(`<(\\/?)(${russianAlternation})(?=[>:])`, "g");
const strayClose = /<\/(?:invoke|parameter)\s*>/;

/** Russian tag names to English, then marks closed by stray tool-call tags get their own closing tag. */
export function normalizeMarks(text: string): string {
  let out = text.replace(russianTag, (_m, slash: string, name: string) => `<${slash}${russianNames[name]}`);
  if (!strayClose.test(out)) return out;
  for (const name of markNames) {
    if (name === "handoff" || name === "call") continue;
    const re = new RegExp(`<${name}>([\\s\\S]*?)(<\\/${name}>|<\\/invoke\\s*>|<\\/parameter\\s*>)`, "g");
    out = out.replace(re, (whole, body: string, close: string) => (close === `</${name}>` ? whole : `<${name}>${body}</${name}>`));
  }
  return out;
}

/** The marks a page agent's turn may not carry out. */
export const departmentMarks: readonly MarkName[] = [
  "handoff", "call", "structure", "remember", "forget", "key", "ledger", "pages", "restore", "remind",
  "schedule", "mailwatch", "tgwatch", "watch", "meeting", "update", "agent",
];

export function cutDepartmentMarks(text: string): { text: string; cut: MarkName[] } {
  let out = normalizeMarks(text);
  const cut: MarkName[] = [];
  for (const name of departmentMarks) {
    if (readMarks(out, name).length === 0) continue;
    cut.push(name);
    out = replaceMarks(out, name, () => "");
  }
  return { text: out, cut };
}

/** The chat line told when a page agent wrote a department's marks. */
export function cutLine(cut: MarkName[]): string {
  return "not carried out: " + cut.map((n) => `<${n}>`).join(", ") + " — that is the department's; tell it there";
}

export interface Handoff {
  to: string;
  text: string;
  now?: true;
  title?: string;
}

export const collapseBreaks = (text: string) => text.replace(/\n{3,}/g, "\n\n").trim();

export function readHandoffs(text: string): { clean: string; found: Handoff[] } {
  const found: Handoff[] = [];
  let clean = replaceMarks(normalizeMarks(text), "handoff", (m) => {
    const body = m.body.trim();
    if (!body) return "";
    const item: Handoff = { to: m.target!, text: body.slice(0, 1200) };
    // The word inside a title is no attribute.
    if (/(?:^|\s)now(?=\s|$)/.test((m.attrs ?? "").replace(/title="[^"]*"/g, ""))) item.now = true;
    const title = /title="([^"<>\n]{0,160})"/.exec(m.attrs ?? "")?.[1]?.trim().slice(0, 80);
    if (title) item.title = title;
    found.push(item);
    return "";
  });
  clean = clean.replace(new RegExp(toolMarkup, "g"), "");
  return { clean: collapseBreaks(clean), found };
}

// Keys.

export interface KeyRecord {
  name: string;
  about: string;
  rooms: string[];
}

const refusedKeyNames = new Set(["PATH", "PATHEXT", "HOME", "USERPROFILE", "APPDATA", "TEMP", "TMP", "SYSTEMROOT", "COMSPEC"]);

export function isKeyName(name: string): boolean {
  return /^[A-Z][A-Z0-9_]{1,47}$/.test(name) && !/^(?:CLAUDE_|ANTHROPIC_|TARN_)/.test(name) && !refusedKeyNames.has(name);
}

export const keyCredential = (name: string) => "key:" + name;

export function readKeyRequest(body: unknown): { name: string; about: string } | undefined {
  if (!body || typeof body !== "object" || Array.isArray(body)) return undefined;
  const o = body as Record<string, unknown>;
  const name = typeof o.name === "string" ? o.name.trim() : "";
  if (!isKeyName(name)) return undefined;
  return { name, about: (typeof o.about === "string" ? o.about.trim() : "").slice(0, 300) };
}

export const roomKeys = (records: KeyRecord[], room: string) => records.filter((r) => r.rooms.includes(room)).map((r) => r.name);

export function addKeyRoom(records: KeyRecord[], name: string, about: string, room: string): KeyRecord[] {
  const i = records.findIndex((r) => r.name === name);
  if (i < 0) return [...records, { name, about, rooms: [room] }];
  if (records[i].rooms.includes(room)) return records;
  return records.map((r, j) => (j === i ? { ...r, rooms: [...r.rooms, room] } : r));
}

export function keysBlock(names: string[], filled: (name: string) => boolean, about: (name: string) => string): string {
  if (names.length === 0) return "";
  return [
    "YOUR KEYS — environment variables of your turns (values are hidden from you and masked in everything you say):",
    ...names.map(
      (n) => `  $${n} — ${about(n) || "no description"} · ${filled(n) ? "filled" : "EMPTY: the owner has not pasted it yet"}`,
    ),
  ].join("\n");
}

// Tasks.

export type TaskStatus = "proposed" | "open" | "doing" | "answered" | "done" | "declined" | "withdrawn";

export interface Task {
  id: string;
  status: TaskStatus;
  queued?: boolean;
  text: string;
  from: string;
  to: string;
  created?: string;
  sent?: string;
  closed?: string;
}

const statusWords: Record<TaskStatus, string> = {
  proposed: "waiting for you", open: "queued", doing: "in progress", answered: "answered", done: "done",
  declined: "declined", withdrawn: "withdrawn",
};

export function taskStatusWord(task: Task): string {
  return task.status === "open" && !task.queued ? "accepted" : statusWords[task.status] ?? task.status;
}

export function taskTime(task: Task): { word: string; iso: string } {
  if (task.status === "done" || task.status === "declined" || task.status === "withdrawn")
    return { word: "closed", iso: task.closed || task.created || "" };
  if (task.status === "doing" || task.status === "answered") return { word: "started", iso: task.sent || task.created || "" };
  return { word: "filed", iso: task.created || "" };
}

const fold = (t: string) => t.replace(/\s+/g, " ").trim().toLowerCase();
export const sameTask = (a: Task, b: Task) => a.from === b.from && a.to === b.to && fold(a.text) === fold(b.text);

export function tasksBlock(mine: Task[], names: Record<string, string>, filed: Task[]): string {
  const origin = (t: Task) => (t.from && t.from !== "owner" ? ` (from «${names[t.from] || t.from}»)` : " (from the owner)");
  const line = (t: Task, word = taskStatusWord(t)) => `- ${t.id} [${word}] ${t.text}${origin(t)}`;
  const active = mine.filter((t) => (t.status === "open" && !t.queued) || t.status === "doing");
  const lines = active.length ? active.map((t) => line(t)) : ["Empty — nothing is on you right now."];
  const proposed = mine.filter((t) => t.status === "proposed");
  if (proposed.length) {
    lines.push(
      "WAITING FOR THE OWNER'S BUTTON — not yours to start yet. If one of these repeats a task you have already done, close the repeat yourself: <task> with status declined and the note «duplicate of <id>».",
      ...proposed.map((t) => line(t, "waiting for you")),
    );
  }
  const queued = mine.filter((t) => t.status === "open" && t.queued);
  if (queued.length) {
    lines.push(
      "IN THE QUEUE — accepted by the owner, but not handed to you yet. Tarn gives each one to you when the task you are holding closes. Do not start them now; finish what is on you and close it.",
      ...queued.map((t) => line(t, "in the queue")),
    );
  }
  const open = filed.filter((t) => t.status === "proposed" || t.status === "open" || t.status === "doing");
  if (open.length) {
    lines.push(
      'FILED BY YOU — already on the board, do NOT file again; wait for the report. The owner says one is not needed — withdraw it: <task>{"id":"t_xxx","status":"withdrawn","note":"why"}</task>',
      ...open.map((t) => `- ${t.id} [${taskStatusWord(t)}] to «${names[t.to] || t.to}»: ${t.text}`),
    );
  }
  return lines.join("\n");
}

// Page ids.

export const pageExtensions = fileKinds;

export const pageIdRule = /^[a-z][a-z0-9-]{0,31}$/;
export const isPageId = (v: unknown): boolean => typeof v === "string" && pageIdRule.test(v);

export function newPageId(label: string, taken: Iterable<string>, now: () => number = Date.now): string {
  const used = new Set(taken);
  let slug = transliterate(label).replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40) || "note";
  slug = slug.slice(0, 28).replace(/-+$/, "");
  if (!/^[a-z]/.test(slug)) slug = "p" + slug;
  if (!used.has(slug)) return slug;
  for (let i = 2; i <= 99; i++) if (!used.has(`${slug}-${i}`)) return `${slug}-${i}`;
  return slug + "-" + now().toString(36).slice(-4);
}

const extAlternation = pageExtensions.join("|");
const pageFile = new RegExp(`^([^.\\\\]+)\\.(?:${extAlternation})$`, "i");

export function pageIdOfPath(path: string): string {
  const parts = path.replace(/\//g, "\\").split("\\");
  let at = -1;
  for (let i = 0; i < parts.length - 1; i++) if (parts[i].toLowerCase() === "pages") at = i;
  if (at < 0 || at !== parts.length - 2) return "";
  const m = pageFile.exec(parts[at + 1]);
  return m && pageIdRule.test(m[1]) ? m[1] : "";
}

export function pageIdOfToolInput(input: string): string {
  const o = jsonOf(input)?.value;
  if (!isObj(o)) return "";
  for (const k of ["file_path", "path", "notebook_path"]) {
    if (typeof o[k] === "string" && o[k].trim()) return pageIdOfPath(o[k].trim());
  }
  return "";
}
