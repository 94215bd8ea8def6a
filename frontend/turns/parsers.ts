// Readers of mark bodies: each body becomes a clean record or one refusal
// sentence that goes back to the agent. Pure functions of the answer text;
// no reader throws, whatever the body holds.
import { isShortKey } from "../app/departments";
import {
  allMarks,
  collapseBreaks,
  isPageId,
  markNames,
  normalizeMarks,
  pageExtensions,
  readKeyRequest,
  readMarks,
  replaceMarks,
  russianNames,
  type MarkName,
  type Task,
} from "./marks";
import { isObj, jsonOf, type Obj } from "./body";
import { readMeetingMark, type MeetingAsk } from "./meeting";
import { readScheduleMark, type ScheduleRead } from "./schedule";
import {
  readLater,
  readMailWatch,
  readRemind,
  readTgWatch,
  readWatch,
  type LaterRead,
  type MailWatchRead,
  type RemindRead,
  type TgWatchRead,
  type WatchRead,
} from "./waits";

export type Parsed<T> = { ok: T } | { why: string };
export type { Obj };

export interface BrokenMark {
  mark: string;
  why: string;
  raw: string;
}

const notJson = "what is inside the mark is not JSON";

export { jsonOf };
const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const blank = (v: unknown) => str(v) === "";
const collapse = (t: string) => t.replace(/\s+/g, " ").trim();
const unquote = (t: string) => t.replace(/^["'`]/, "").replace(/["'`]$/, "");

function jsonMark<T>(body: string, read: (value: unknown) => Parsed<T>): Parsed<T> {
  const j = jsonOf(body);
  return j ? read(j.value) : { why: notJson };
}

// <structure>

export const tabKinds = pageExtensions;

/** Checks a site address: the standard written form, or its sentence. */
export function checkSiteAddress(text: unknown): Parsed<string> {
  let t = str(text);
  if (!t) return { why: "Type the site address." };
  if (!/^[a-z][a-z0-9+.-]*:/i.test(t)) t = "https://" + t;
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return { why: "That does not look like an address." };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return { why: "Only http and https: other protocols have no place here." };
  if (!url.hostname || !url.hostname.includes(".")) return { why: "The address has no site name in it." };
  return { ok: url.href };
}

const projectKeyWhy = "a project key is latin, lowercase, 2–16 characters";
const roomKeyWhy = "a department key is latin, lowercase, 2–16 characters";
const serviceKeyWhy = "a service key is latin, lowercase, 2–16 characters";
const ops = [
  "add-project", "add-room", "drop-room", "add-page", "drop-page", "rename-page", "copy-page", "move-page",
  "add-service", "drop-service", "set-model", "group-pages",
];

export function parseStructureOp(v: unknown): Parsed<Obj> {
  if (!isObj(v)) return { why: "unknown op — there are " + ops.join(", ") };
  const op = { ...v };
  switch (v.op) {
    case "add-project": {
      if (!isShortKey(v.key)) return { why: projectKeyWhy };
      if (blank(v.name)) return { why: "the project name was not given (field name)" };
      if (Array.isArray(v.rooms)) {
        for (const r of v.rooms) {
          if (!isObj(r) || !isShortKey(r.key)) return { why: roomKeyWhy };
          if (blank(r.ru)) return { why: "a department name was not given (field ru)" };
        }
      }
      return { ok: op };
    }
    case "add-room":
      if (!isShortKey(v.key)) return { why: roomKeyWhy };
      if (blank(v.ru)) return { why: "the department name was not given (field ru)" };
      return { ok: op };
    case "drop-room":
      return isShortKey(v.key) ? { ok: op } : { why: roomKeyWhy };
    case "add-page":
    case "drop-page": {
      if (v.op === "drop-page" && ["главная", "граф", "main", "graph"].includes(str(v.label).toLowerCase()))
        return { why: "«Main» and «Graph» cannot be deleted — they are how a department is built, not pages" };
      if (v.room === undefined || v.room === null || blank(v.room)) return { why: "whose page it is was not said (a key is needed in field room)" };
      if (blank(v.label)) return { why: "the page name was not given (field label)" };
      if (v.op === "add-page" && v.url !== undefined) {
        const site = checkSiteAddress(v.url);
        if ("why" in site) return { why: site.why || "the address did not pass" };
        op.url = site.ok;
      }
      if (v.op === "add-page" && v.ext !== undefined) {
        const ext = str(v.ext).toLowerCase().replace(/^\./, "");
        if (!(tabKinds as readonly string[]).includes(ext))
          return { why: `«${String(v.ext)}» is not a file kind a tab can show; use one of: ${tabKinds.join(", ")}` };
        op.ext = ext;
      }
      return { ok: op };
    }
    case "add-service": {
      if (!isShortKey(v.key)) return { why: serviceKeyWhy };
      if (blank(v.title)) return { why: "the service name was not given (field title)" };
      if (blank(v.about)) return { why: "say what the service can do (field about) — you read it yourself later" };
      const site = checkSiteAddress(v.base);
      if ("why" in site) return { why: site.why || "the address did not pass" };
      const url = new URL(site.ok);
      if (url.protocol !== "https:") return { why: "only https: a key over http travels in the open" };
      if (url.pathname !== "/" || url.search) return { why: "base is the host only — the path is named at call time" };
      op.base = url.origin;
      op.about = str(v.about).slice(0, 700);
      if (v.secret !== undefined && !(typeof v.secret === "string" && /^[A-Za-z0-9:_-]{2,40}$/.test(v.secret)))
        return { why: "a key name is latin, digits, «-», «_», «:»" };
      return { ok: op };
    }
    case "drop-service":
      return isShortKey(v.key) ? { ok: op } : { why: serviceKeyWhy };
    case "set-model":
      if (!(v.room === "all" || isShortKey(v.room))) return { why: "room is a department key or «all»" };
      if (typeof v.model !== "string" || !v.model.trim() || v.model.length > 60)
        return { why: "the model was not named (field model) — as it reads in the model list" };
      op.model = v.model.trim();
      return { ok: op };
    case "group-pages": {
      if (v.room === undefined || v.room === null || blank(v.room)) return { why: "whose pages they are was not said (a key is needed in field room)" };
      if (typeof v.group !== "string") return { why: 'the group was not named (field group; "" takes pages out of a group)' };
      op.group = collapse(v.group).slice(0, 40);
      const pages = Array.isArray(v.pages) ? v.pages.filter((p) => !blank(p)).map((p) => str(p)).slice(0, 60) : [];
      if (pages.length === 0) return { why: "the pages were not listed (field pages: page ids)" };
      op.pages = pages;
      return { ok: op };
    }
    case "rename-page":
      if (!isShortKey(v.room)) return { why: "whose tab it is was not said (a key is needed in field room)" };
      if (typeof v.page !== "string" || !v.page.trim() || v.page.length > 80) return { why: "the tab was not named (field page: its id or current name)" };
      if (blank(v.label)) return { why: "the new name was not given (field label)" };
      op.page = v.page.trim();
      op.label = collapse(String(v.label)).slice(0, 60);
      return { ok: op };
    case "copy-page":
    case "move-page": {
      const from = str(v.from).split("/");
      if (from.length < 1 || from.length > 2 || !from.every(isShortKey))
        return { why: "from is the department the page comes from: its key, or project/key for another project" };
      if (typeof v.page !== "string" || !v.page.trim() || v.page.length > 80) return { why: "the page was not named (field page: its tab name or id)" };
      if (!isShortKey(v.room)) return { why: "room is the department that gets the page (a key)" };
      op.from = from.join("/");
      op.page = v.page.trim();
      return { ok: op };
    }
    default:
      return { why: "unknown op — there are " + ops.join(", ") };
  }
}

export function structureOps(text: string): { clean: string; ops: Obj[] } {
  const t = normalizeMarks(text);
  const found: Obj[] = [];
  for (const m of readMarks(t, "structure")) {
    const r = jsonMark(m.body, parseStructureOp);
    if ("ok" in r) found.push(r.ok);
  }
  return { clean: collapseBreaks(replaceMarks(t, "structure", () => "")), ops: found };
}

export function describeStructureOp(op: Obj, names: Record<string, string>): string {
  const name = (k: unknown) => names[String(k)] || String(k);
  const n = (list: unknown) => (Array.isArray(list) ? list.length : 0);
  const pagesWord = (c: number) => (c === 1 ? "page" : "pages");
  switch (op.op) {
    case "add-project": {
      const rooms = Array.isArray(op.rooms) ? (op.rooms as Obj[]) : [];
      const tail = rooms.length
        ? ` with ${rooms.length} ${rooms.length === 1 ? "department" : "departments"}: ` + rooms.map((r) => String(r.ru)).join(", ")
        : "";
      return `Create the «${op.name}» PROJECT (key ${op.key})${tail}`;
    }
    case "add-room":
      return `Create the «${op.ru}» department (key ${op.key})`;
    case "drop-room":
      return `Remove «${name(op.key)}» from the list`;
    case "add-page":
      if (op.url) return `Open the site tab «${op.label}» in «${name(op.room)}» → ${op.url}`;
      if (op.ext && op.ext !== "html") return `Add the ${String(op.ext).toUpperCase()} file «${op.label}» to «${name(op.room)}»`;
      return `Add the page «${op.label}» to «${name(op.room)}»`;
    case "drop-page":
      return `Remove the page «${op.label}» from «${name(op.room)}»`;
    case "copy-page":
    case "move-page": {
      const parts = String(op.from).split("/");
      const source = name(parts[parts.length - 1]) + (parts.length === 2 ? ` (${parts[0]})` : "");
      return `${op.op === "copy-page" ? "Copy" : "Move"} the page «${op.page}» from «${source}» to «${name(op.room)}»`;
    }
    case "add-service":
      return `Connect the «${op.title}» service → ${op.base}` + (op.secret ? " (needs a key — you paste it in settings)" : " (no key needed)");
    case "drop-service":
      return `Disconnect the «${op.key}» service`;
    case "rename-page":
      return `Rename the tab «${op.page}» of «${name(op.room)}» to «${op.label}»`;
    case "group-pages": {
      const c = n(op.pages);
      return op.group
        ? `Group ${c} ${pagesWord(c)} of «${name(op.room)}» under «${op.group}»`
        : `Take ${c} ${pagesWord(c)} of «${name(op.room)}» out of their group`;
    }
    case "set-model":
      return op.room === "all"
        ? `Switch every department to ${op.model} — and make it the default for new ones`
        : `Switch «${name(op.room)}» to ${op.model}`;
    default:
      return String(op.op);
  }
}

// <ledger>

export type RowId = number | string;

/** A positive integer, a text of digits, or "p:" and 1 to 64 word characters or dashes. */
export function readRowId(v: unknown): RowId | undefined {
  if (typeof v === "number") return Number.isInteger(v) && v > 0 ? v : undefined;
  if (typeof v !== "string") return undefined;
  const t = v.trim();
  if (/^\d+$/.test(t)) return Number(t) > 0 ? Number(t) : undefined;
  return /^p:[\w-]{1,64}$/.test(t) ? t : undefined;
}

export interface LedgerMark {
  table: string;
  rows: Obj[];
  edits: { id: RowId; set: Obj }[];
  drops: RowId[];
}

const listOf = (v: unknown) => (v === undefined || v === null ? [] : Array.isArray(v) ? v : [v]);

export function parseLedgerMark(v: unknown): Parsed<LedgerMark> {
  if (!isObj(v)) return { why: "table must be latin lowercase (letters, digits, _), up to 40" };
  const table = str(v.table);
  if (!/^[a-z][a-z0-9_]{0,39}$/.test(table)) return { why: "table must be latin lowercase (letters, digits, _), up to 40" };
  const edits: LedgerMark["edits"] = [];
  for (const e of listOf(v.edit)) {
    const id = isObj(e) ? readRowId(e.id) : undefined;
    if (id === undefined) return { why: "edit needs the row's id — take it from <rows>" };
    const set = (e as Obj).set;
    if (!isObj(set) || Object.keys(set).length === 0) return { why: "edit needs set — the fields to change" };
    edits.push({ id, set });
  }
  const drops: RowId[] = [];
  for (const d of listOf(v.drop)) {
    const id = readRowId(d);
    if (id === undefined) return { why: "drop needs the row's id — take it from <rows>" };
    drops.push(id);
  }
  const rows: unknown[] = Array.isArray(v.rows) ? v.rows : v.row !== undefined && v.row !== null ? [v.row] : [];
  if (rows.length === 0 && edits.length === 0 && drops.length === 0)
    return { why: "row (an object), rows (a list), edit {id, set} or drop (an id) is required" };
  if (rows.length > 500) return { why: "more than 500 rows in one mark — split the import" };
  for (const r of rows) {
    if (!isObj(r) || Object.keys(r).length === 0) return { why: "every row must be an object with at least one field" };
    if (JSON.stringify(r).length > 2000) return { why: "a row is longer than 2000 characters — that is not a figure, that is a document" };
  }
  return { ok: { table, rows: rows as Obj[], edits, drops } };
}

// <board>

export interface BoardMark {
  page: string;
  items: Obj[];
  edges: { from: number | string; to: number | string; label?: string }[];
}

export function parseBoardMark(v: unknown): Parsed<BoardMark> {
  const o = isObj(v) ? v : {};
  const page = str(o.page);
  if (!isPageId(page)) return { why: "page must be the board's id — the tab's file name without .board" };
  if (!Array.isArray(o.items) || o.items.length === 0) return { why: "items (a list of cards) is required" };
  if (o.items.length > 100) return { why: "more than 100 cards in one mark — split it" };
  const items: Obj[] = [];
  for (const it of o.items) {
    if (!isObj(it)) return { why: "every item must be an object" };
    if (it.kind !== "note" && it.kind !== "text" && it.kind !== "link")
      return { why: `kind must be note, text or link (pictures and files come from the owner), got «${String(it.kind)}»` };
    const card: Obj = { kind: it.kind };
    if (typeof it.text === "string") card.text = it.text.slice(0, 4000);
    if (typeof it.url === "string") card.url = it.url.trim();
    if (it.kind === "link" && !card.url) return { why: "a link needs url" };
    if (it.kind !== "link" && typeof card.text !== "string") return { why: "a note or text needs text" };
    if (typeof it.color === "string") card.color = it.color;
    for (const k of ["x", "y"]) if (typeof it[k] === "number" && Number.isFinite(it[k])) card[k] = it[k];
    for (const k of ["w", "h"]) if (typeof it[k] === "number" && Number.isFinite(it[k]) && it[k] !== 0) card[k] = it[k];
    items.push(card);
  }
  const end = (e: unknown): number | string | undefined => {
    if (typeof e === "number") return Number.isInteger(e) && e >= 0 && e < items.length ? e : undefined;
    return typeof e === "string" && e.trim() ? e.trim() : undefined;
  };
  const edges: BoardMark["edges"] = [];
  for (const e of Array.isArray(o.edges) ? o.edges : []) {
    if (!isObj(e)) continue;
    const from = end(e.from);
    const to = end(e.to);
    if (from === undefined || to === undefined)
      return { why: "an edge needs from and to — a card number from this mark (0, 1…) or an existing id" };
    const edge: BoardMark["edges"][number] = { from, to };
    if (!blank(e.label)) edge.label = str(e.label).slice(0, 120);
    edges.push(edge);
  }
  return { ok: { page, items, edges } };
}

// <pages>

export interface PagesMark {
  pages: { label: string; kind: string; brief: string }[];
}

export function parsePagesMark(body: string): Parsed<PagesMark> {
  const j = jsonOf(body);
  if (!j) return { why: "the body is not JSON — write a list of {label, kind, brief}" };
  const list = Array.isArray(j.value) ? j.value : isObj(j.value) && Array.isArray(j.value.pages) ? j.value.pages : undefined;
  if (!list) return { why: "a list of pages is required" };
  if (list.length === 0) return { why: "the list is empty" };
  if (list.length > 12) return { why: "more than 12 pages in one mark — split the work" };
  const pages: PagesMark["pages"] = [];
  for (const p of list) {
    if (!isObj(p)) return { why: "every page must be an object {label, kind, brief}" };
    const label = str(p.label).slice(0, 60);
    if (!label) return { why: "a page needs a label" };
    const kind = p.kind === undefined ? "html" : p.kind;
    if (kind !== "html" && kind !== "md" && kind !== "board") return { why: `kind must be html, md or board, got «${String(kind)}»` };
    const brief = str(p.brief).slice(0, 4000);
    if (!brief) return { why: `«${label}» needs a brief — the whole task for its worker` };
    if (pages.some((q) => q.label.toLowerCase() === label.toLowerCase())) return { why: `«${label}» is named twice` };
    pages.push({ label, kind, brief });
  }
  return { ok: { pages } };
}

// <agent>

export type AgentMark = { page: string; drop: true } | { page: string; name: string; role: string; model?: string };

export function parseAgentMark(body: string): Parsed<AgentMark> {
  const j = jsonOf(body);
  if (!j) return { why: 'the body is not JSON — write {"page":"<tab id>","name":"…","role":"…"}' };
  if (!isObj(j.value)) return { why: "an object {page, name, role} is required" };
  const v = j.value;
  const page = str(v.page).slice(0, 60);
  if (!page) return { why: "name the page — its tab id or its label" };
  if (v.drop === true) return { ok: { page, drop: true } };
  const name = collapse(typeof v.name === "string" ? v.name : "");
  if (!name) return { why: "an agent needs a name" };
  if (name.length > 40) return { why: "the name is longer than 40 letters" };
  const role = str(v.role);
  if (!role) return { why: `«${name}» needs a role — its whole job` };
  const out: AgentMark = { page, name, role: role.slice(0, 4000) };
  if (!blank(v.model)) out.model = str(v.model);
  return { ok: out };
}

// <forget>

const noteId = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;
const topicName = /^[a-z0-9][a-z0-9-]{0,47}$/;
const isMemoryFile = (f: string) => f === "Home" || topicName.test(f);
const section = /^[^\n#]{1,160}$/;

export function parseForgetMark(v: unknown): Parsed<{ id: string; why?: string }> {
  const o = isObj(v) ? v : {};
  const id = str(o.id);
  let good = noteId.test(id);
  if (!good) {
    const hash = id.indexOf("#");
    const head = hash < 0 ? id : id.slice(0, hash);
    const sec = hash < 0 ? undefined : id.slice(hash + 1);
    const parts = head.split("/");
    const secOk = sec === undefined || section.test(sec);
    if (parts.length === 2) good = isShortKey(parts[0]) && isMemoryFile(parts[1]) && secOk;
    else if (parts.length === 1 && sec !== undefined) good = isMemoryFile(parts[0]) && secOk;
  }
  if (!good)
    return {
      why: "the id is not a note («room-slug»), a memory file («room/file») or its section («room/file#Section») — take it from the memory list",
    };
  const out: { id: string; why?: string } = { id };
  if (!blank(o.why)) out.why = str(o.why).slice(0, 200);
  return { ok: out };
}

// <task>

export function parseTaskMark(v: unknown): Parsed<{ id: string; status: string; note?: string }> {
  const o = isObj(v) ? v : {};
  if (Object.keys(o).length > 0 && o.id === undefined)
    return {
      why: '«task» only closes an existing task by its id; a NEW task is filed with <handoff:KEY title="short name">what to do</handoff> — KEY is the department, your own included',
    };
  const id = typeof o.id === "string" ? o.id.trim() : "";
  if (!/^t_[A-Za-z0-9_]+$/.test(id)) return { why: "the task id does not look real — take it from the «what is on you» list" };
  if (o.status !== "done" && o.status !== "declined" && o.status !== "withdrawn")
    return { why: "status is only done, declined or withdrawn — you may not reopen tasks" };
  const out: { id: string; status: string; note?: string } = { id, status: o.status };
  if (!blank(o.note)) out.note = str(o.note).slice(0, 600);
  return { ok: out };
}

export function checkTaskWithdraw(tasks: Task[], room: string, id: string): Parsed<Task> {
  const task = tasks.find((t) => t.id === id);
  if (!task) return { why: `there is no task ${id} on any board` };
  if (task.from !== room) return { why: `${id} was not filed by you — only your own tasks can be withdrawn` };
  if (task.status === "done" || task.status === "declined" || task.status === "withdrawn")
    return { why: `${id} is already closed (${task.status})` };
  return { ok: task };
}

// <ask>

export interface AskMark {
  text: string;
  options: { label: string; why?: string }[];
  multi?: true;
  picks?: string[];
  pick?: string;
}

export function parseAskMark(v: unknown): Parsed<AskMark> {
  const o = isObj(v) ? v : {};
  const multi = o.multi === true;
  const options = (Array.isArray(o.options) ? o.options : [])
    .map((x) => {
      if (typeof x === "string") return { label: x };
      if (isObj(x)) {
        const opt: { label: string; why?: string } = { label: typeof x.label === "string" ? x.label : String(x.label ?? "") };
        if (typeof x.why === "string" && x.why.trim()) opt.why = x.why.slice(0, 2000);
        return opt;
      }
      return { label: "" };
    })
    .filter((x) => x.label.trim() !== "")
    .map((x) => ({ ...x, label: x.label.slice(0, 60) }))
    .slice(0, multi ? 6 : 4);
  if (blank(o.text)) return { why: "the question itself was not given (field text)" };
  if (options.length < 2) return { why: "at least two options are needed — one is not a question" };
  const out: AskMark = { text: str(o.text).slice(0, 200), options };
  const labels = options.map((x) => x.label);
  if (multi) {
    out.multi = true;
    const picks = listOf(o.pick)
      .filter((p): p is string => typeof p === "string")
      .map((p) => p.trim())
      .filter((p, i, all) => labels.includes(p) && all.indexOf(p) === i);
    if (o.pick !== undefined) out.picks = picks;
  } else if (typeof o.pick === "string" && labels.includes(o.pick.trim())) {
    out.pick = o.pick.trim();
  }
  return { ok: out };
}

// <remember>

export interface RememberMark {
  kind: string;
  title: string;
  body: string;
  links: string[];
  id?: string;
  pin?: true;
  file?: string;
  world?: string;
  supersedes?: string;
}

const noteKinds = ["fact", "rule", "func", "decision", "entity", "ref", "doc"];

function isSectionRef(ref: string): boolean {
  const hash = ref.indexOf("#");
  if (hash < 1) return false;
  const title = ref.slice(hash + 1).trim();
  if (title.length < 1 || title.length > 120) return false;
  let file = ref.slice(0, hash).trim().replace(/\.md$/i, "");
  if (file.startsWith("world/")) {
    file = file.slice(6);
    return topicName.test(file);
  }
  return isMemoryFile(file);
}

export function parseRememberMark(v: unknown): Parsed<RememberMark> {
  const o = isObj(v) ? v : {};
  if (blank(o.title)) return { why: "the note has no title (field title)" };
  if (blank(o.body)) return { why: "the note has no substance (field body)" };
  const kind = typeof o.kind === "string" && noteKinds.includes(o.kind) ? o.kind : "fact";
  let world: string | undefined;
  if (o.world !== undefined && o.world !== null && o.world !== "") {
    world = str(o.world).toLowerCase();
    if (!topicName.test(world)) return { why: "the world topic is a short latin file name (field world): banks, residence, company" };
  }
  let supersedes: string | undefined;
  if (o.supersedes !== undefined && o.supersedes !== null && o.supersedes !== "") {
    supersedes = str(o.supersedes);
    if (!isSectionRef(supersedes))
      return {
        why: 'supersedes is "file#Section" of your own memory or "world/file#Section" of the owner\'s world — a neighbour\'s memory is not yours to replace',
      };
  }
  const out: RememberMark = {
    kind,
    title: str(o.title).slice(0, 120),
    body: str(o.body).slice(0, kind === "doc" ? 20000 : 1200),
    links: Array.isArray(o.links) ? o.links.filter((l): l is string => typeof l === "string" && noteId.test(l)) : [],
  };
  const id = str(o.id).toLowerCase();
  if (id && id.length <= 60 && noteId.test(id)) out.id = id;
  if (o.pin) out.pin = true;
  if (!blank(o.file)) out.file = str(o.file);
  if (world) out.world = world;
  if (supersedes) out.supersedes = supersedes;
  return { ok: out };
}

// <service>, <access>, <grab>, <build>, <review>

export function parseServiceMark(v: unknown): Parsed<{ name: string; method: string; path: string; body?: unknown }> {
  const o = isObj(v) ? v : {};
  if (typeof o.name !== "string" || !/^[a-z][a-z0-9]{1,15}$/.test(o.name))
    return { why: "which service to call was not said (field name, from the list above)" };
  const method = o.method === undefined ? "GET" : String(o.method).toUpperCase();
  if (!["GET", "POST", "PUT", "DELETE"].includes(method)) return { why: "method is GET, POST, PUT or DELETE" };
  if (blank(o.path)) return { why: "which path to call was not said (field path, for example /v1/models)" };
  if (/^https?:/i.test(str(o.path))) return { why: "path is a path, not a full address: the host comes from the service description" };
  const out: { name: string; method: string; path: string; body?: unknown } = { name: o.name, method, path: o.path as string };
  if (o.body !== undefined) out.body = o.body;
  return { ok: out };
}

export const accessDirWhy =
  "a folder is a full path, like D:\\Projects\\site — not a name or a path relative to your folder";

export function parseAccessMark(v: unknown): Parsed<{ dir?: string; level?: string; use?: string; why: string }> {
  const o = isObj(v) ? v : {};
  const dir = str(o.dir);
  const level = str(o.level);
  const use = str(o.use);
  const why = str(o.why);
  const asked = [dir, level, use].filter(Boolean).length;
  if (asked === 0)
    return { why: "say what you are asking for: a folder (field dir), a level (field level) or the owner's Chrome / connected services (field use)" };
  if (asked > 1) return { why: "one thing per mark: a folder, a level or a tool — the owner answers each on its own" };
  if (use && use !== "chrome" && use !== "services") return { why: "use is chrome (the owner's Chrome) or services (his connected services)" };
  if (dir && !/^(?:[A-Za-z]:[\\/]|\\\\|\/)/.test(dir)) return { why: accessDirWhy };
  if (level && level !== "edit" && level !== "full") return { why: "level is edit (write files) or full (and run commands)" };
  if (!why) return { why: "say WHY you need it (field why) — the owner decides by reading that" };
  const out: { dir?: string; level?: string; use?: string; why: string } = { why: why.slice(0, 300) };
  if (dir) out.dir = dir;
  if (level) out.level = level;
  if (use) out.use = use;
  return { ok: out };
}

export function parseGrabMark(v: unknown): Parsed<{ url: string; name: string }> {
  const o = isObj(v) ? v : {};
  const url = str(o.url);
  if (!url) return { why: "which address to take was not said (field url, from the service answer)" };
  if (!/^https:\/\/\S+$/i.test(url)) return { why: "only a full https address, exactly as the service gave it" };
  const name = str(o.name);
  if (!name) return { why: "say what to call the file (field name) — the owner looks for it by that name" };
  return { ok: { url, name: name.slice(0, 80) } };
}

export function parseBuildMark(body: string): Parsed<{ page: string }> {
  const page = body.trim();
  if (!page) return { why: "which page to build was not said" };
  if (!isPageId(page))
    return {
      why: `«${page.slice(0, 40)}» does not look like a page key. Inside <build> a latin tab key is needed — the one from the list of your pages — not its title and not a command to the bundler`,
    };
  return { ok: { page } };
}

export function parseReviewMark(body: string): Parsed<{ kind: "uncommitted" | "base" | "commit"; at: string }> {
  const t = unquote(body.trim());
  if (!t || t.toLowerCase() === "uncommitted") return { ok: { kind: "uncommitted", at: "" } };
  const m = /^(base|commit)\s*[:=]\s*(\S+)$/i.exec(t);
  if (!m) return { why: "review takes «uncommitted» (the default), «base:<branch>» or «commit:<sha>»" };
  if (m[2].length > 120 || /[\s"'`|&;<>]/.test(m[2])) return { why: "that branch or commit name is not allowed" };
  return { ok: { kind: m[1].toLowerCase() as "base" | "commit", at: m[2] } };
}

// <draw>

export interface DrawOrder {
  prompt: string;
  name?: string;
  refs?: string[];
}

export function parseDrawMark(body: string): Parsed<DrawOrder> {
  const t = body.trim();
  const j = jsonOf(t);
  const badJson = 'the <draw> body is not JSON: {"prompt": "what to draw", "name": "hero.png"}';
  let o: Obj;
  if (j) {
    if (!isObj(j.value)) return { why: badJson };
    o = j.value;
  } else if (t.startsWith("{")) {
    return { why: badJson };
  } else {
    o = { prompt: t };
  }
  const prompt = str(o.prompt);
  if (prompt.length < 3) return { why: "a <draw> needs a prompt — what to draw" };
  if (prompt.length > 4000) return { why: "the <draw> prompt is longer than 4000 characters" };
  const out: DrawOrder = { prompt };
  if (!blank(o.name)) out.name = str(o.name);
  if (Array.isArray(o.refs)) out.refs = o.refs.filter((r) => !blank(r)).map((r) => str(r));
  return { ok: out };
}


// List operations over a whole answer.

function bodies(text: string, mark: MarkName, normalise = true): string[] {
  return readMarks(normalise ? normalizeMarks(text) : text, mark).map((m) => m.body);
}

function valid<T>(text: string, mark: MarkName, read: (body: string) => Parsed<T>): T[] {
  const out: T[] = [];
  for (const b of bodies(text, mark)) {
    const r = read(b);
    if ("ok" in r) out.push(r.ok);
  }
  return out;
}

const viaJson = <T>(read: (v: unknown) => Parsed<T>) => (body: string) => jsonMark(body, read);

export const ledgerMarks = (t: string) => valid(t, "ledger", viaJson(parseLedgerMark));
export const boardMarks = (t: string) => valid(t, "board", viaJson(parseBoardMark));
export const pagesMarks = (t: string) => valid(t, "pages", parsePagesMark);
export const agentMarks = (t: string) => valid(t, "agent", parseAgentMark);
export const askMarks = (t: string) => valid(t, "ask", viaJson(parseAskMark));
export const rememberMarks = (t: string) => valid(t, "remember", viaJson(parseRememberMark));
export const taskMarks = (t: string) => valid(t, "task", viaJson(parseTaskMark));
export const serviceMarks = (t: string) => valid(t, "service", viaJson(parseServiceMark));
export const accessMarks = (t: string) => valid(t, "access", viaJson(parseAccessMark));
export const grabMarks = (t: string) => valid(t, "grab", viaJson(parseGrabMark));

export function callMarks(text: string): { to: string; text: string }[] {
  return readMarks(normalizeMarks(text), "call")
    .map((m) => ({ to: m.target!, text: m.body.trim().slice(0, 1200) }))
    .filter((c) => c.text);
}

export function forgetMarks(text: string, room?: string): { id: string; why?: string }[] {
  const out: { id: string; why?: string }[] = [];
  for (const f of valid(text, "forget", viaJson(parseForgetMark))) {
    if (!f.id.includes("/") && f.id.includes("#")) {
      if (!room) continue;
      out.push({ ...f, id: room + "/" + f.id });
    } else out.push(f);
  }
  return out;
}

export function keyMarks(text: string): { name: string; about: string }[] {
  const out: { name: string; about: string }[] = [];
  for (const b of bodies(text, "key", false)) {
    const j = jsonOf(b);
    const k = j ? readKeyRequest(j.value) : undefined;
    if (k && !out.some((x) => x.name === k.name)) out.push(k);
  }
  return out;
}

export function buildMarks(text: string): { page: string }[] {
  const out: { page: string }[] = [];
  for (const b of valid(text, "build", parseBuildMark)) if (!out.some((x) => x.page === b.page)) out.push(b);
  return out;
}

export const firstReview = (t: string) => valid(t, "review", parseReviewMark)[0];
export const firstLater = (t: string) => valid(t, "later", readLater)[0];

function plainTexts(text: string, mark: MarkName, keep: (t: string) => boolean): string[] {
  const out: string[] = [];
  for (const b of bodies(text, mark)) {
    const t = unquote(b.trim());
    if (keep(t) && !out.includes(t)) out.push(t);
  }
  return out;
}

export const restoreMarks = (t: string) => plainTexts(t, "restore", (x) => x.length < 200);
export const measureMarks = (t: string) => plainTexts(t, "measure", (x) => x.length > 0 && x.length < 600);

export function notifyText(text: string): string | undefined {
  for (const b of bodies(text, "notify")) {
    const t = collapse(unquote(b.trim()));
    if (t) return t.slice(0, 180);
  }
  return undefined;
}

export function loopDoneText(text: string): string | undefined {
  const b = bodies(text, "loop-done")[0];
  return b === undefined ? undefined : collapse(b).slice(0, 300);
}

export function updateMode(text: string): "now" | "idle" | undefined {
  const b = bodies(text, "update")[0];
  if (b === undefined) return undefined;
  return ["now", "сейчас", "immediately"].includes(unquote(b.trim().toLowerCase())) ? "now" : "idle";
}

export function rowsMarks(text: string): { table: string; limit: number }[] {
  const out: { table: string; limit: number }[] = [];
  for (const m of readMarks(normalizeMarks(text), "rows")) {
    if (out.some((r) => r.table === m.table)) continue;
    const n = m.count ? Number(m.count) : 0;
    out.push({ table: m.table!, limit: Math.min(n || 200, 500) });
  }
  return out;
}

export function drawMarks(text: string): ({ key: string } & Parsed<DrawOrder>)[] {
  const out: ({ key: string } & Parsed<DrawOrder>)[] = [];
  for (const b of bodies(text, "draw")) {
    const key = b.trim();
    if (out.some((d) => d.key === key)) continue;
    out.push({ key, ...parseDrawMark(b) });
  }
  return out;
}

function firstN<T>(text: string, mark: MarkName, n: number, read: (body: string) => T): T[] {
  return bodies(text, mark).slice(0, n).map(read);
}

export const remindMarks = (t: string, now: number): RemindRead[] => firstN(t, "remind", 5, (b) => readRemind(b, now));
export const scheduleMarks = (t: string): ScheduleRead[] => firstN(t, "schedule", 3, readScheduleMark);
export const watchMarks = (t: string): WatchRead[] => firstN(t, "watch", 4, readWatch);
export const mailwatchMarks = (t: string): MailWatchRead[] => firstN(t, "mailwatch", 5, readMailWatch);
export const meetingMarks = (t: string): Parsed<MeetingAsk>[] => firstN(t, "meeting", 1, readMeetingMark);
export const tgwatchMarks = (t: string): TgWatchRead[] => firstN(t, "tgwatch", 5, readTgWatch);
export type { LaterRead };

// What the owner sees, and what is sent back.

const russianAlternation = Object.keys(russianNames).join("|");
const openTag = new RegExp(`<(?:${[...markNames].join("|")}|${russianAlternation})(?=[>:\\s])`);
const trailingTag = /<[A-Za-zА-Яа-яЁё]{0,8}$/;

/** The answer without marks; while it streams, an unclosed mark and a half-written tag are cut too. */
export function visibleText(text: string, streaming: boolean): string {
  let t = replaceMarks(normalizeMarks(text), () => true, () => "");
  if (streaming) {
    const open = openTag.exec(t);
    if (open) t = t.slice(0, open.index);
    t = t.replace(trailingTag, "");
  }
  return t.replace(/\n{3,}/g, "\n\n").replace(/^\s+/, "");
}

const jsonKinds: [MarkName, (body: string) => Parsed<unknown>][] = [
  ["structure", viaJson(parseStructureOp)],
  ["remember", viaJson(parseRememberMark)],
  ["task", viaJson(parseTaskMark)],
  ["ask", viaJson(parseAskMark)],
  ["review", parseReviewMark],
  ["later", readLater],
  ["forget", viaJson(parseForgetMark)],
  ["ledger", viaJson(parseLedgerMark)],
  ["board", viaJson(parseBoardMark)],
  ["pages", parsePagesMark],
  ["agent", parseAgentMark],
  ["service", viaJson(parseServiceMark)],
  ["grab", viaJson(parseGrabMark)],
  ["access", viaJson(parseAccessMark)],
  ["build", parseBuildMark],
];

const unknownMark = /<([а-яё]{3,12})(?::[A-Za-zА-Яа-яЁё0-9-]{1,24})?>([\s\S]{0,2000}?)<\/\1>/giu;

/** Every refused mark, then every unknown Cyrillic mark once, to send back to the agent. */
export function brokenMarks(text: string): BrokenMark[] {
  const t = normalizeMarks(text);
  const out: BrokenMark[] = [];
  for (const [mark, read] of jsonKinds) {
    for (const m of readMarks(t, mark)) {
      const r = read(m.body);
      if ("why" in r) out.push({ mark, why: r.why, raw: m.body.trim().slice(0, 300) });
    }
  }
  const rest = replaceMarks(t, () => true, () => "");
  const seen = new Set<string>();
  for (const m of rest.matchAll(unknownMark)) {
    const name = m[1].toLowerCase();
    if (seen.has(name)) continue;
    seen.add(name);
    out.push({ mark: name, why: "Tarn has no such mark — there is nothing to carry it out with", raw: m[0].trim().slice(0, 300) });
  }
  return out;
}

export { allMarks };
