// The close flow shared by quitting, restarting and installing an update:
// who is still working, and the steps that let their work stop or be kept.
// No React and no command layer here; the caller hands in what it needs.
import { errorText } from "./native";

export interface WorkingTurn {
  /** The department's name. */
  name: string;
  /** The project's name; left out for the chief. */
  project?: string;
  /** A worker thread building a page. */
  worker?: boolean;
}

export interface WorkingLoop {
  name: string;
  project?: string;
  round: number;
}

const who = (w: { name: string; project?: string }) => (w.project ? `${w.name} · ${w.project}` : w.name);

/** The dialog's list: "Finance · HQ is answering", "Chief builds a page", "… works in a loop (round 3)". */
export function workingLines(turns: WorkingTurn[], loops: WorkingLoop[]): string[] {
  return [
    ...turns.map((t) => `${who(t)} ${t.worker ? "builds a page" : "is answering"}`),
    ...loops.map((l) => `${who(l)} works in a loop (round ${l.round})`),
  ];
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
    return "Tarn could not close: " + errorText(err);
  }
}
