// The settings object (the whole of "tarn.json") and its one write path.
// Pure rules plus a small store; the write itself is handed in.
import {
  chiefKey,
  chiefOf,
  defaultProject,
  keyOfAddress,
  projectsOrDefault,
  retiredKey,
  roomAddress,
  withRooms,
  type Project,
  type RoomEntry,
} from "./departments";

export type Settings = {
  name?: string;
  vault?: string;
  modelsDir?: string;
  project?: string;
  projects?: Project[];
  chief?: RoomEntry;
  tabs?: Record<string, { open?: string[]; at?: string }>;
  zoom?: number;
  tray?: boolean;
  debug?: boolean;
  defaultModel?: string;
  grants?: Record<string, string>;
  checks?: Record<string, string>;
  mcp?: Record<string, boolean>;
  workdirs?: Record<string, string[]>;
  roomModel?: Record<string, string>;
  modes?: Record<string, string>;
  owned?: Record<string, string[]>;
  queued?: Record<string, unknown[]>;
  [field: string]: unknown;
};

export type Patch = Partial<Settings> | ((current: Settings) => Partial<Settings>);

export const notLoadedNote = "The settings are not loaded yet — the change was not saved.";

/** Merges a patch at the top level; a `projects` value is normalised. */
export function mergeSettings(current: Settings, patch: Partial<Settings>): Settings {
  const next: Settings = { ...current, ...patch };
  if (patch.projects !== undefined) next.projects = withRooms(patch.projects ?? []);
  return next;
}

const namesRetired = (key: string) => {
  const room = keyOfAddress(key.includes(":") ? key.slice(key.indexOf(":") + 1) : key);
  return room === retiredKey || room === "lead";
};

function dropRetired<T>(map: Record<string, T> | undefined): Record<string, T> | undefined {
  if (!map || typeof map !== "object") return map;
  return Object.fromEntries(Object.entries(map).filter(([k]) => !namesRetired(k)));
}

/** Rewrites a bare department key to its address when exactly one department of all projects has it. */
function toAddresses<T>(map: Record<string, T> | undefined, projects: Project[]): Record<string, T> | undefined {
  if (!map || typeof map !== "object") return map;
  const out: Record<string, T> = {};
  for (const [k, v] of Object.entries(map)) {
    if (k.includes("/") || k === chiefKey) {
      out[k] = v;
      continue;
    }
    const homes = projects.filter((p) => (p.rooms ?? []).some((r) => r.key === k));
    const address = homes.length === 1 ? roomAddress(homes[0].key, k) : k;
    // An entry already kept under the address wins over the bare key.
    if (address !== k && address in map) out[k] = v;
    else out[address] = v;
  }
  return out;
}

/**
 * Reads the stored settings into the form the front end keeps; `changed` says
 * that a legacy form was converted and the result should be written back.
 */
export function settingsFromStore(raw: unknown, web = false): { settings: Settings; changed: boolean } {
  const s: Settings = raw && typeof raw === "object" && !Array.isArray(raw) ? { ...(raw as Settings) } : {};
  let changed = false;

  if (!Array.isArray(s.projects) || s.projects.length === 0) {
    const legacy = Array.isArray(s.rooms) ? (s.rooms as RoomEntry[]) : undefined;
    s.projects = legacy ? [{ ...defaultProject(), rooms: legacy, depts: [] }] : projectsOrDefault(undefined, web);
    delete s.rooms;
    changed = !web;
  }
  s.projects = withRooms(s.projects);
  const chief = chiefOf(s.chief);
  if (s.chief !== undefined) s.chief = chief;

  if ("trash" in s) {
    delete s.trash;
    changed = true;
  }
  if (Array.isArray(s.mailPages)) {
    const owned = { ...(s.owned ?? {}) };
    for (const page of s.mailPages as string[]) {
      const list = owned[page] ?? [];
      if (!list.includes("mail")) owned[page] = [...list, "mail"];
    }
    s.owned = owned;
    delete s.mailPages;
    changed = true;
  }

  // Maps keyed by department: retired ones dropped, and in the first four bare keys made addresses.
  const addressed = ["grants", "checks", "mcp", "workdirs"];
  for (const field of [...addressed, "roomModel", "modes", "tabs"]) {
    const before = JSON.stringify(s[field]);
    const kept = dropRetired(s[field] as Record<string, unknown> | undefined);
    s[field] = addressed.includes(field) ? toAddresses(kept, s.projects) : kept;
    if (JSON.stringify(s[field]) !== before) changed = true;
  }
  for (const field of Object.keys(s)) if (s[field] === undefined) delete s[field];
  return { settings: s, changed };
}

export interface SettingsStore {
  get(): Settings;
  readonly loaded: boolean;
  /** Takes the settings as read at start. */
  load(settings: Settings): void;
  /** Merges the patch at once and writes the whole object; refused with a note before the settings are read. */
  save(patch: Patch): Promise<unknown>;
}

export function createSettingsStore(write: (value: Settings) => Promise<unknown>, note: (text: string) => void): SettingsStore {
  let current: Settings = {};
  let loaded = false;
  return {
    get: () => current,
    get loaded() {
      return loaded;
    },
    load(settings) {
      current = settings;
      loaded = true;
    },
    save(patch) {
      if (!loaded) {
        note(notLoadedNote);
        return Promise.resolve(undefined);
      }
      const part = typeof patch === "function" ? patch(current) : patch;
      current = mergeSettings(current, part);
      return write(current);
    },
  };
}
