// Limits and lookups applied when an answer's marks are carried out.

export const grabLimit = 12;
export const serviceLimit = 8;
export const restoreLimit = 3;
export const drawLimit = 4;

export const serviceCeilingText = (limit = serviceLimit) =>
  `${limit} calls outside in one turn — that is the ceiling. Finish with what you already have and say what is missing; the owner asks again and you continue.`;

export const drawTooManyText = (limit = drawLimit) =>
  `Picture not ordered: at most ${limit} per reply — order the rest in your next one.`;
export const drawRefusedText = (why: string) => `Picture not ordered: ${why}.`;
export const drawFailedText = (reason: string, name?: string) =>
  `ChatGPT did not draw${name ? " " + name : ""}: ${reason}. Nothing is coming for this order — fix what is named and order again; the same order will be refused the same way.`;

export interface TrashCard {
  slot: string;
  kind: string;
  label: string;
  from: string;
  at: number;
}

/**
 * The trashed page a <restore> names: among the department's page cards,
 * newest first, the label equal to the text, else containing it; the newest
 * for an empty text. Otherwise the line that says what there is.
 */
export function findTrashed(cards: TrashCard[], room: string, text: string): { card: TrashCard } | { line: string } {
  const mine = cards
    .filter((c) => c.kind === "page" && c.from.toLowerCase().endsWith(room.toLowerCase()))
    .sort((a, b) => b.at - a.at);
  const t = text.trim().toLowerCase();
  const card = t ? mine.find((c) => c.label.toLowerCase() === t) ?? mine.find((c) => c.label.toLowerCase().includes(t)) : mine[0];
  if (card) return { card };
  const what = t ? `nothing like «${text.trim()}» in the trash` : "nothing like «the last one» in the trash";
  return { line: what + (mine.length ? " — there is: " + mine.map((c) => c.label).join(" · ") : " for this department") };
}

export const restoredLine = (label: string) => `brought back «${label}»`;
export const restoreFailedLine = (error: string) => `could not bring it back: ${error}`;

/** Why copying or moving a page needs the owner's yes, or nothing when it goes at once. */
export function carryNeedsYes(op: "copy-page" | "move-page", c: { sharedTarget: boolean; fromPinned: boolean; toPinned: boolean }): string | undefined {
  if (op === "move-page") return "it takes the page away from its department";
  if (c.sharedTarget) return "the project it goes to is shared with a partner";
  if (c.fromPinned && !c.toPinned) return "it comes from a private department into one a cloud model reads";
  return undefined;
}

export interface CarryResult {
  files: string[];
  rows: [string, number][];
  kept: string[];
}

export function carryText(r: CarryResult): string {
  const parts: string[] = [];
  const files = r.files.filter((f) => /(^|[\\/])pages[\\/]/.test(f)).length;
  parts.push(`${files} ${files === 1 ? "file" : "files"}`);
  if (r.rows.length) parts.push("rows: " + r.rows.map(([t, n]) => `${t} ${n}`).join(", "));
  if (r.kept.length) parts.push(`not mixed — here ${r.kept.join(", ")} already ${r.kept.length === 1 ? "has" : "have"} own rows, the page shows them`);
  return parts.join(" · ");
}
