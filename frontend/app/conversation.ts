// Rules of the main window's state that need no window: how lines join a
// conversation, what a ping says, and the default zoom.

export interface ChatLine {
  text: string;
  me?: boolean;
  at?: number;
  tool?: boolean;
  told?: boolean;
  bad?: boolean;
  note?: string;
  queued?: boolean;
  [field: string]: unknown;
}

/** A new line gets the time; a queued line goes last, any other before the trailing queued ones. */
export function appendLine(lines: ChatLine[], line: ChatLine, now: number): ChatLine[] {
  const added = { ...line, at: now };
  if (line.queued) return [...lines, added];
  let i = lines.length;
  while (i > 0 && lines[i - 1].queued) i--;
  return [...lines.slice(0, i), added, ...lines.slice(i)];
}

export type PingKind = "done" | "ask" | "permit" | "trouble" | "remind" | "checkin";

const titles: Record<string, string> = {
  ask: "Asks you",
  permit: "Needs your permission",
  trouble: "Stopped",
  remind: "Reminder",
  checkin: "Worth a look",
};

export const pingTitle = (kind: string) => titles[kind] ?? "Finished";

/** The first sentence (two when the first is short), cut at 130 on a word boundary after 60. */
export function pingBody(kind: string, text: string): string {
  const t = text.trim();
  if (kind === "checkin") return t.length > 129 ? t.slice(0, 129) + "…" : t;
  if (!t && kind === "done") return "The answer is waiting in Tarn.";
  const sentences = t.match(/[\s\S]+?(?:[.!?]+(?=\s|$)\s*|$)/g) ?? [t];
  let body = (sentences[0] ?? "").trim();
  if (body.length < 24 && sentences[1]) body = (sentences[0] + sentences[1]).trim();
  if (body.length <= 130) return body;
  const blank = body.lastIndexOf(" ", 130);
  return (blank > 60 ? body.slice(0, blank) : body.slice(0, 130)) + "…";
}

export interface PingContext {
  visible: boolean;
  focused: boolean;
  open: string;
  worker: boolean;
  looping: boolean;
  inPopout: boolean;
}

/** Why a ping for this address is not shown, or nothing when it is. */
export function pingSkipped(kind: PingKind, address: string, c: PingContext): string | undefined {
  if (kind === "remind") return undefined;
  if (c.worker) return "a worker";
  if (c.looping) return "a loop round";
  if (c.visible && c.focused && c.open === address) return `you were looking (open ${c.open}, focused, visible)`;
  if (c.inPopout) return "you were looking in the chat window";
  return undefined;
}

export const pingNoteLine = (kind: string, address: string, why: string) => `${kind} ${address}: not shown — ${why}`;

/** The zoom by the larger side of the screen, unless the settings name one. */
export function defaultZoom(side: number): number {
  if (side < 1400) return 0.9;
  if (side < 2000) return 1;
  if (side < 2700) return 1.1;
  if (side < 3500) return 1.25;
  return 1.5;
}

export interface Working {
  address: string;
  name: string;
  project?: string;
  pageAgent?: boolean;
  worker?: boolean;
  loopRound?: number;
  running: boolean;
}

/** The lines of the quit dialog: who is still working, and how. */
export function workingLines(list: Working[]): string[] {
  return list.flatMap((w) => {
    const who = w.name + (w.project ? " · " + w.project : "");
    const out: string[] = [];
    if (w.running) out.push(`${who} ${w.pageAgent ? "is answering" : w.worker ? "builds a page" : "is answering"}`);
    if (w.loopRound !== undefined) out.push(`${who} works in a loop (round ${w.loopRound})`);
    return out;
  });
}

export interface TabLayout {
  open: string[];
  at: string;
}

/** A department's tabs as restored: "main" and "graph" first, stored tabs that still exist, the active one when open. */
export function restoreTabs(stored: Partial<TabLayout> | undefined, pages: string[]): TabLayout {
  if (!stored || !Array.isArray(stored.open)) return { open: ["main", "graph"], at: "main" };
  const kept = stored.open.filter((t) => t === "main" || t === "graph" || pages.includes(t));
  const open = [...["main", "graph"].filter((t) => !kept.includes(t)), ...kept];
  return { open, at: stored.at && open.includes(stored.at) ? stored.at : "main" };
}

export const tabsKey = (project: string, room: string) => `${project}:${room}`;
