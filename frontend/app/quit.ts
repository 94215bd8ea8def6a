// The close flow shared by quitting, restarting and installing an update:
// who is still working, and the steps that let their work stop or be kept.
// No React and no command layer here; the caller hands in what it needs.
import { errorText } from "./native";

export type QuitAct = "quit" | "update" | "restart";

export const quitActs: Record<QuitAct, { title: string; doing: string; anyway: string; plain: string; later?: string }> = {
  quit: { title: "Quit Tarn", doing: "Quitting", anyway: "Quit anyway", plain: "Quit" },
  update: { title: "Update Tarn", doing: "Updating", anyway: "Update anyway", plain: "Update", later: "Update when they finish" },
  restart: { title: "Restart Tarn", doing: "Restarting", anyway: "Restart anyway", plain: "Restart" },
};

/** One line of the dialog: who (`at`, shown as `name`) and what it is doing. */
export interface Working {
  at: string;
  name: string;
  what: string;
}

/** The keys of a map whose value is true. */
export const runningKeys = (map: Record<string, boolean>) => Object.keys(map).filter((k) => map[k] === true);

/**
 * The dialog's entries: a running page agent on its own; any other running
 * key for its department ("builds a page" for a page build, "is answering"
 * winning over it); each loop adds its round to its department's entry.
 * nameOf: the department's name, with " · " and the project's outside the chief.
 */
export function workingRooms(running: string[], loops: { room: string; round: number }[], nameOf: (room: string) => string): Working[] {
  const out = new Map<string, Working>();
  for (const key of running) {
    if (key.includes("#@")) {
      out.set(key, { at: key, name: nameOf(key.slice(0, key.indexOf("#@"))), what: "a page agent is answering" });
      continue;
    }
    const room = key.split("#")[0];
    const what = key.includes("#") ? "builds a page" : "is answering";
    const was = out.get(room);
    if (!was || what === "is answering") out.set(room, { at: room, name: nameOf(room), what });
  }
  for (const loop of loops) {
    const text = `works in a loop (round ${loop.round + 1})`;
    const was = out.get(loop.room);
    if (was) was.what += ", " + text;
    else out.set(loop.room, { at: loop.room, name: nameOf(loop.room), what: text });
  }
  return [...out.values()];
}

/** The dialog's title. */
export const quitTitle = (act: QuitAct, working: number) =>
  working > 0 ? quitActs[act].title + " while departments are working?" : "Everyone has finished";

/** The line under the title: what happens to the work, or that nothing is cut off. */
export function quitLine(act: QuitAct, working: number): string {
  const a = quitActs[act];
  if (working === 0) return "Nothing will be cut off — " + a.plain.toLowerCase() + " now.";
  const many = working > 1;
  return `${a.doing} stops ${many ? "them" : "it"} the way «Stop» does: what ${many ? "they have" : "it has"} said and written so far stays in the conversation and on disk.`;
}

export interface UpdateStage {
  stage?: string;
  got?: number;
  total?: number;
}

const mb = (bytes: number) => (bytes / 1048576).toFixed(1);

/** The main button's text while going, by the update's stage. */
export function stageText(s: UpdateStage | null | undefined): string {
  switch (s?.stage) {
    case "check":
      return "Checking the update…";
    case "download":
      return s.total ? `Downloading ${mb(s.got ?? 0)} of ${mb(s.total)} MB…` : `Downloading ${mb(s.got ?? 0)} MB…`;
    case "rights":
      return "Waiting for Windows…";
    case "closing":
      return "Closing…";
    default:
      return "Stopping…";
  }
}

export interface QuitSteps {
  /** Addresses of the turns running now. */
  running(): string[];
  /** Marks turns whose unfinished-turn records are kept for the next start. */
  keep(addresses: string[]): void;
  /** Empties the loops and the unfinished turns in the settings. */
  dropWork(): Promise<unknown>;
  /** Clears the unfinished turns in the settings. */
  clearInflight(): Promise<unknown>;
  /** Stops one running turn as the owner's "Stop" does. */
  stop(address: string): Promise<unknown>;
  /** The remembered action: quit, restart or install. */
  action(): Promise<unknown>;
  sleep(ms: number): Promise<void>;
  now(): number;
}

/** The note shown when quitting, restarting or updating failed. */
export const closeFailure = (err: unknown) => "Tarn could not close: " + errorText(err);

// Waits for a promise at most ms; its failure does not stop the flow.
function within(s: QuitSteps, ms: number, p: Promise<unknown>): Promise<unknown> {
  return Promise.race([p.catch(() => undefined), s.sleep(ms)]);
}

/**
 * Stops the running work (keeping it for the next start when `carryOn`),
 * then runs the action. Answers the note to show when the action failed.
 */
export async function closeSteps(s: QuitSteps, carryOn: boolean): Promise<string | null> {
  const addresses = s.running();
  if (carryOn) s.keep(addresses);
  else await within(s, 3000, s.dropWork());
  await within(s, 6000, Promise.all(addresses.map((a) => s.stop(a).catch(() => undefined))));
  const end = s.now() + 6000;
  while (s.running().length > 0 && s.now() < end) await s.sleep(150);
  if (!carryOn) await within(s, 3000, s.clearInflight());
  try {
    await s.action();
    return null;
  } catch (err) {
    return closeFailure(err);
  }
}
