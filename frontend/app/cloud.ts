// The pixel cloud mascot: its cells, and the one blink clock that every cloud
// on a page shares. No DOM here.

// o outline, f body, s shade, e eye; 22 × 15 cells.
const art = [
  "........oooooo........",
  "......oofffffoo.......",
  ".....offffffffo.oooo..",
  "..ooooffffffffooffffo.",
  ".offfffffffffffffffffo",
  "offffffffffffffffffffo",
  "offffffeffffffeffffffo",
  "offffffeffffffeffffffo",
  "offffffffffffffffffffo",
  "offffffffffffffffffffo",
  "osffffffffffffffffffso",
  "ossffffffffffffffffsso",
  ".osssssssssssssssssso.",
  "..oooooooooooooooooo..",
  "......................",
];

export type CellKind = "line" | "fill" | "shade";
export interface Cell {
  x: number;
  y: number;
  kind: CellKind;
}

export const cloudSize = { w: 22, h: 15 } as const;

/** The cloud's cells; with its eyes shut, the eyes' top row is body and the lower row a line. */
export function cloudCells(shut: boolean): Cell[] {
  const out: Cell[] = [];
  art.forEach((row, y) =>
    [...row].forEach((ch, x) => {
      if (ch === "o") out.push({ x, y, kind: "line" });
      else if (ch === "f") out.push({ x, y, kind: "fill" });
      else if (ch === "s") out.push({ x, y, kind: "shade" });
      else if (ch === "e") out.push({ x, y, kind: shut && art[y + 1]?.[x] === "e" ? "fill" : "line" });
    }),
  );
  return out;
}

export interface Blinker {
  /** Calls back with true when the eyes shut and false when they open; answers the unsubscribe. */
  subscribe(fn: (shut: boolean) => void): () => void;
}

export interface BlinkClock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  random(): number;
  /** Whether the system asks for reduced motion (checked at every blink). */
  reduced(): boolean;
}

export const cloudShutMs = 130;

/** Milliseconds the eyes stay open before the next blink: 1.9 to 7.5 seconds. */
export const cloudOpenMs = (random: () => number) => 1900 + 5600 * random();

/** One timer drives every subscribed cloud; it runs only while someone listens. */
export function createBlinker(clock: BlinkClock): Blinker {
  const subs = new Set<(shut: boolean) => void>();
  let handle: unknown = null;
  const tell = (shut: boolean) => subs.forEach((fn) => fn(shut));
  const schedule = () => {
    handle = clock.setTimeout(() => {
      if (clock.reduced()) return schedule();
      tell(true);
      handle = clock.setTimeout(() => {
        tell(false);
        schedule();
      }, cloudShutMs);
    }, cloudOpenMs(clock.random));
  };
  return {
    subscribe(fn) {
      subs.add(fn);
      if (handle === null) schedule();
      return () => {
        subs.delete(fn);
        if (subs.size === 0 && handle !== null) {
          clock.clearTimeout(handle);
          handle = null;
        }
      };
    },
  };
}
