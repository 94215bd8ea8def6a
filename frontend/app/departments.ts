// Departments, the address forms that name them, tabs, model names and the
// keys made from names. Pure rules: no React, no command layer.

export type PageRef = [string, string] | [string, string, string];

export interface RoomEntry {
  key: string;
  ru: string;
  en?: string;
  about?: string;
  pages?: PageRef[];
  role?: string;
  dept?: string;
  pageGroup?: Record<string, string>;
  mainUrl?: string;
  chief?: boolean;
  home?: boolean;
}

export interface DeptEntry {
  key: string;
  ru: string;
  about?: string;
}

export interface Project {
  key: string;
  name: string;
  about?: string;
  depts?: DeptEntry[];
  rooms?: RoomEntry[];
  folder?: string;
  [field: string]: unknown;
}

export const chiefKey = "chief";
export const retiredKey = "engineer";

export const builtinChief: RoomEntry = {
  key: "chief",
  ru: "Chief",
  en: "Chief of Staff",
  about: "Head of the departments and personal assistant",
  pages: [
    ["week", "The whole week"],
    ["goals", "Goals of the quarter"],
  ],
  chief: true,
  home: true,
};

const builtinRooms: RoomEntry[] = [
  {
    key: "finance", ru: "Finance", en: "Finance", about: "Cash flow",
    pages: [["income", "Income 2026"], ["clients", "Clients and rates"], ["subs", "Subscriptions"], ["invoices", "Invoices"]],
  },
  {
    key: "adviser", ru: "Adviser", en: "Business Adviser", about: "Documents, taxes, the health of the company",
    pages: [["docs", "Documents"], ["taxes", "Taxes"], ["health", "Company health"]],
  },
  {
    key: "creative", ru: "Creative", en: "Creative", about: "Ideas, apps, games, scripts",
    pages: [["ideas", "Ideas"], ["scripts", "Scripts"], ["refs", "References"]],
  },
];

/** The default departments of a new project: the built-in ones but the chief and the retired one. */
export function defaultRooms(): RoomEntry[] {
  return builtinRooms.map((r) => ({ ...r, pages: r.pages!.map((p) => [...p] as PageRef), role: "head", dept: r.key }));
}

export function defaultProject(name = "My HQ"): Project {
  const rooms = defaultRooms();
  return { key: "main", name, depts: deptsOf(rooms), rooms };
}

export function projectsOrDefault(projects: Project[] | undefined, web = false): Project[] {
  if (projects && projects.length) return projects;
  return web ? [{ key: "main", name: "Your PC", depts: [], rooms: [] }] : [defaultProject()];
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

function isDropped(key: string, chief: string) {
  return key === chiefKey || key === chief || key === retiredKey;
}

/** The project's rooms: valid entries only, with pages, role and department filled in. */
export function normalizeRooms(rooms: RoomEntry[] | undefined, depts: DeptEntry[] = [], chief = chiefKey): RoomEntry[] {
  const out: RoomEntry[] = [];
  for (const r of rooms ?? defaultRooms()) {
    if (!r || !text(r.key) || !text(r.ru) || r.chief || isDropped(r.key, chief)) continue;
    const role = text(r.role) || "head";
    if (role === "lead" || r.key === "lead") continue;
    out.push({ ...r, pages: Array.isArray(r.pages) ? r.pages : [], role, dept: text(r.dept) || r.key });
  }
  for (const d of depts) {
    if (!d || !text(d.key) || isDropped(d.key, chief) || d.key === "lead") continue;
    if (out.some((r) => r.dept === d.key || r.key === d.key)) continue;
    out.push({ key: d.key, ru: text(d.ru) || d.key, en: d.key, about: text(d.about), role: "head", dept: d.key, pages: [] });
  }
  return out;
}

/** One entry per department: the first room of each. */
export function deptsOf(rooms: RoomEntry[], chief = chiefKey): DeptEntry[] {
  const seen = new Set<string>();
  const out: DeptEntry[] = [];
  for (const r of rooms) {
    const dept = r.dept || r.key;
    if (r.chief || r.role === "lead" || r.key === "lead" || dept === "lead" || isDropped(dept, chief) || seen.has(dept)) continue;
    seen.add(dept);
    out.push({ key: dept, ru: r.ru, about: r.about ?? "" });
  }
  return out;
}

/** Each project with normalised rooms and departments. */
export function withRooms(projects: Project[], chief = chiefKey): Project[] {
  return projects.map((p) => {
    const rooms = normalizeRooms(p.rooms, p.depts, chief);
    return { ...p, rooms, depts: deptsOf(rooms, chief) };
  });
}

/** The chief's record: a stored one keeps its flags and defaults to no pages; anything else is the built-in one. */
export function chiefOf(stored: unknown): RoomEntry {
  const r = stored as RoomEntry | undefined;
  if (!r || typeof r !== "object" || r.key !== chiefKey) return structuredClone(builtinChief);
  return { ...r, pages: Array.isArray(r.pages) ? r.pages : [], chief: true, home: true };
}

// Addresses.

export const isHomeKey = (key: string) => key === chiefKey;

export function roomAddress(project: string | undefined, key: string): string {
  return isHomeKey(key) || !project ? key : project + "/" + key;
}

export function allAddresses(projects: Project[]): string[] {
  const out = [chiefKey];
  for (const p of projects) for (const r of normalizeRooms(p.rooms, p.depts)) out.push(roomAddress(p.key, r.key));
  return out;
}

export const tabAddress = (address: string, tab: string) => address + "#" + tab;
export const agentAddress = (address: string, agent: string) => address + "#@" + agent;

export function withoutTab(address: string): string {
  const i = address.indexOf("#");
  return i < 0 ? address : address.slice(0, i);
}

export function tabOf(address: string): string {
  const i = address.indexOf("#");
  if (i < 0 || address[i + 1] === "@") return "";
  return address.slice(i + 1);
}

export function agentOf(address: string): string {
  const i = address.indexOf("#@");
  return i < 0 ? "" : address.slice(i + 2);
}

export function keyOfAddress(address: string): string {
  const base = withoutTab(address);
  return base.slice(base.lastIndexOf("/") + 1);
}

export function projectOfAddress(address: string, fallback: string): string {
  const base = withoutTab(address);
  const i = base.lastIndexOf("/");
  return i < 0 ? fallback : base.slice(0, i);
}

/** The department key with its page agent kept and a tab dropped. */
export function roomOfAddress(address: string): string {
  const agent = agentOf(address);
  return agent ? agentAddress(keyOfAddress(address), agent) : keyOfAddress(address);
}

export const agentOrRoom = (address: string) => (agentOf(address) ? address : withoutTab(address));

/** An address without a project is completed with the open one; the chief's key stays bare. */
export function completeAddress(address: string, openProject: string): string {
  if (address.includes("/") || address.includes("#") || isHomeKey(address)) return address;
  return openProject + "/" + address;
}

// Tabs.

export const builtinTabs = ["main", "graph"];
let hiddenTabs = new Set<string>();

export function hideTabs(list: string[]): void {
  hiddenTabs = new Set(list);
}

export const isTabShown = (tab: string) => !hiddenTabs.has(tab);

export interface TabState {
  open?: string[];
  at?: string;
}

export function tabsOf(map: Record<string, TabState> | undefined, key: string): string[] {
  const open = map?.[key]?.open;
  return (open && open.length ? open : builtinTabs).filter(isTabShown);
}

export function activeTab(map: Record<string, TabState> | undefined, key: string): string {
  const at = map?.[key]?.at;
  return at && isTabShown(at) ? at : "main";
}

// Models.

export const claudeModels = ["Claude Opus 5.5", "Claude Opus 5", "Claude Sonnet 5", "Claude Fable 5.1", "Claude Fable 5"];
export const fallbackGptModels = [{ id: "gpt-5.5", name: "GPT-5.5" }];
let defaultModel = "Claude Sonnet 5";

export function setDefaultModel(name: string | undefined): void {
  defaultModel = name?.trim() || "Claude Sonnet 5";
}

export const defaultModelFor = (_key: string) => defaultModel;

export function modelOf(map: Record<string, string> | undefined, key: string): string {
  return map?.[key] || defaultModelFor(key);
}

export function engineOf(name: string): "claude" | "gpt" | "local" {
  if (name.startsWith("Claude")) return "claude";
  if (name.startsWith("GPT") || name.startsWith("gpt-")) return "gpt";
  return "local";
}

export const isCloudModel = (name: string) => engineOf(name) !== "local";

export function modelFamily(id: string, name: string): string {
  const byId = /^claude-([a-z]+)/.exec(id);
  if (byId) return byId[1];
  const byName = /^Claude (\S+)/.exec(name);
  if (byName) return byName[1].toLowerCase();
  return id;
}

/** True unless the list is live and was fetched less than an hour ago. */
export function modelListStale(state: string, lastFetch: number, now: number): boolean {
  return !(state === "live" && lastFetch > 0 && now - lastFetch < 3600_000);
}

// Keys made from names.

const cyrillic: Record<string, string> = {
  а: "a", б: "b", в: "v", г: "g", д: "d", е: "e", ё: "e", ж: "zh", з: "z", и: "i", й: "i", к: "k", л: "l",
  м: "m", н: "n", о: "o", п: "p", р: "r", с: "s", т: "t", у: "u", ф: "f", х: "h", ц: "c", ч: "ch", ш: "sh",
  щ: "sch", ъ: "", ы: "y", ь: "", э: "e", ю: "yu", я: "ya",
};

export function transliterate(text: string): string {
  let out = "";
  for (const ch of text.toLowerCase()) out += cyrillic[ch] ?? ch;
  return out;
}

export function slugOf(text: string): string {
  const slug = transliterate(text)
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40);
  return slug || "note";
}

export const keyOf = (text: string) => transliterate(text).replace(/[^a-z0-9]/g, "").slice(0, 16);

export const keyRule =
  "A key is latin letters and digits, lowercase, 2–16 characters, no spaces or dashes: folder names depend on it.";
export const slugPattern = /^[a-z0-9]+(-[a-z0-9]+)*$/;
export const shortKeyPattern = /^[a-z0-9]{2,16}$/;
export const isShortKey = (v: unknown): v is string => typeof v === "string" && shortKeyPattern.test(v);

export interface ModelInfo {
  id: string;
  name: string;
  at: string;
}

/** The newest model of each family, and the rest. */
export function currentModels(list: ModelInfo[]): { current: ModelInfo[]; legacy: ModelInfo[] } {
  const newest = new Map<string, ModelInfo>();
  for (const m of list) {
    const f = modelFamily(m.id, m.name);
    const seen = newest.get(f);
    if (!seen || m.at > seen.at) newest.set(f, m);
  }
  const current = list.filter((m) => newest.get(modelFamily(m.id, m.name)) === m);
  return { current, legacy: list.filter((m) => !current.includes(m)) };
}

export function recentFirst(list: string[], name: string, n = 3): string[] {
  return [name, ...list.filter((x) => x !== name)].slice(0, n);
}

export const namesAsModels = (names: string[]): ModelInfo[] => names.map((name) => ({ id: "", name, at: "" }));

/** The names the picker offers: nothing without a Claude list. */
export function modelChoices(claude: string[] | undefined, gpt: string[] | undefined, all: string[]): string[] {
  if (!claude) return [];
  return [...claude, ...(gpt ?? all.filter((n) => engineOf(n) === "gpt"))];
}
