// What an agent is told about the headquarters: who else is in it, which
// pages it has, and the page agents hung on its pages. Pure text rules.
import { builtinChief, chiefKey, type PageRef, type Project, type RoomEntry } from "./departments";

export interface ProjectView {
  chief: RoomEntry;
  rooms: RoomEntry[];
}

const pageTabs = (pages: PageRef[] | undefined) =>
  (pages ?? []).filter((p) => p.length < 3).map(([id, label]) => `${id} (${label})`);

/**
 * The list of departments for an agent's prompt: the chief first, then the
 * project's departments; other projects' departments follow by address.
 */
export function rosterPrompt(own: string, pins: Record<string, boolean>, others: Project[], view: ProjectView): string {
  const askerPinned = !!pins[own];
  const cannotReach = (key: string) => !!pins[key] && !askerPinned;
  const lines: string[] = [];
  for (const r of [view.chief ?? builtinChief, ...view.rooms]) {
    let line = `${r.key} — ${r.ru}`;
    if (r.key === own) line += " — this is you";
    else line += r.key === chiefKey ? " — the chief, one for all projects" : " — head of department";
    if (r.key !== own && cannotReach(r.key)) line += " · PINNED: cannot be called or handed to, and may not answer you";
    lines.push(line);
    const tabs = pageTabs(r.pages);
    if (r.key !== own && !cannotReach(r.key) && tabs.length) lines.push("    pages: " + tabs.join(", "));
  }
  const withRooms = others.filter((p) => (p.rooms ?? []).length > 0);
  if (withRooms.length) {
    lines.push(
      "",
      "The owner's OTHER PROJECTS and their departments (address — name):",
      ...withRooms.map(
        (p) =>
          `  ${p.name}: ` +
          (p.rooms ?? []).map((r) => `${p.key}/${r.key} — ${r.ru}` + (cannotReach(r.key) ? " · PINNED: cannot be called" : "")).join("; "),
      ),
      "You reach them yourself, by ADDRESS — nobody has to pass it on for you.",
      "Call one into this conversation: <call:PROJECT/KEY>your question</call>.",
      "Hand one work: <handoff:PROJECT/KEY>what to do</handoff> — the task lands",
      "on that department's board in its own project. Their memory and files",
      "stay in their project: ask them, do not go looking.",
    );
  }
  return lines.join("\n");
}

function pagesOf(key: string, view: ProjectView): PageRef[] {
  const room = key === chiefKey ? view.chief : view.rooms.find((r) => r.key === key);
  return room?.pages ?? [];
}

export function separateWindowLine(key: string, view: ProjectView): string {
  const line =
    "The owner writes to you from Tarn's separate chat window; the main window shows another project, so none of your tabs is in front of him.";
  const pages = pagesOf(key, view);
  return pages.length ? `${line} Your pages: ${pages.map((p) => p[1]).join(", ")}.` : line;
}

export function pagesPrompt(key: string, view: ProjectView, groups: Record<string, string> = {}): string {
  const pages = pagesOf(key, view);
  if (!pages.length)
    return "You have no pages of your own yet — only Main and Graph.\nNeed a new tab — propose it with a <structure> mark and add-page.";
  return pages
    .map(([id, label, site]) => {
      const line = site
        ? `- «${label}» (id ${id}) → site tab ${site}`
        : `- «${label}» (id ${id}) → pages/${id}.html (or pages/${id}.md / .svg / .csv / … if you made it an artifact)`;
      return groups[id] ? `${line} [group «${groups[id]}»]` : line;
    })
    .join("\n");
}

// Page agents.

export interface PageAgent {
  name: string;
  role: string;
  model?: string;
  made: number;
}

const agentKey = /^(?:[a-z0-9][a-z0-9-]{0,39}\/)?[a-z0-9][a-z0-9-]{0,39}#@[a-z][a-z0-9-]{0,31}$/;
const agentModel = /^[\p{L}\p{N}][\p{L}\p{N} .:_()+-]{0,79}$/u;

/** The valid page agents of the settings map. */
export function cleanAgents(map: unknown): Record<string, PageAgent> {
  const out: Record<string, PageAgent> = {};
  if (!map || typeof map !== "object" || Array.isArray(map)) return out;
  for (const [key, raw] of Object.entries(map as Record<string, unknown>)) {
    if (!agentKey.test(key) || !raw || typeof raw !== "object") continue;
    const a = raw as Record<string, unknown>;
    const name = typeof a.name === "string" ? a.name.trim() : "";
    if (name.length < 1 || name.length > 40) continue;
    const agent: PageAgent = {
      name,
      role: (typeof a.role === "string" ? a.role : "").slice(0, 4000),
      made: typeof a.made === "number" && Number.isFinite(a.made) ? a.made : 0,
    };
    if (typeof a.model === "string" && agentModel.test(a.model)) agent.model = a.model;
    out[key] = agent;
  }
  return out;
}

/** The department's page agents, by page id. */
export function agentsOf(agents: Record<string, PageAgent>, address: string): Record<string, PageAgent> {
  const prefix = address + "#@";
  return Object.fromEntries(Object.entries(agents).filter(([k]) => k.startsWith(prefix)).map(([k, v]) => [k.slice(prefix.length), v]));
}

export function findPage(pages: PageRef[], page: string): PageRef | undefined {
  return pages.find((p) => p[0] === page) ?? pages.find((p) => p[1].toLowerCase() === page.toLowerCase());
}

export function pageAgentPrompt(agent: PageAgent, page: PageRef, department: string): string {
  const [id, label] = page;
  return [
    `YOU ARE A PAGE AGENT, NOT THE HEAD OF «${department}» IN THIS TURN. Your name is «${agent.name}».`,
    `You were made for one page, «${label}» (tab ${id}, file pages/${id}.* in the department folder). The owner talks to you in a chat over that page; the department keeps working on its own and does not see this conversation.`,
    `YOUR JOB: ${agent.role}`,
    `What is yours: that page and what you make for it (beside it, as pages/${id}-*.*); the department's board (take a task, work on it, close it with <task> when the owner asks, or take them in order); questions to the owner with <ask>; you may read the department memory freely.`,
    "What is not: the department's memory, composition, schedules, watches, keys, other departments and other pages. Tarn does not carry those marks out for you; when something there should change, say so to the owner in one line and he hands it to the department.",
  ].join("\n");
}

export const handoffInstruction =
  "HAND OFF TO THE DEPARTMENT. Write the summary the department will keep — it does not see this chat. At most 10 short lines: what was decided and why, what is done (which files, where), what is open. No greetings, no questions, no marks; answer with the summary only.";

export const handoffText = (agent: string, page: string, summary: string) =>
  `Handoff from the page agent «${agent}» (page «${page}»):\n${summary.trim()}`;
