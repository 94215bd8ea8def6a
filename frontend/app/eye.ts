// Rules behind the status eye: how fast its ring turns, the pupil shapes it
// morphs between, where the eye looks and when it blinks. No DOM here.
import type { Mood } from "./primitives";

export type Point = readonly [number, number];

/** Turns per 36° a second of the dashed ring, by mood. */
export function ringRate(mood: Mood): number {
  if (mood === "run") return 1 / 0.42;
  if (mood === "think" || mood === "read" || mood === "write" || mood === "web") return 1 / 0.85;
  return 0;
}

/** Degrees a second the ring turns at a rate. */
export const ringSpeed = (rate: number) => 36 * rate;

/**
 * The rates the ring passes through on its way from one rate to another,
 * one every 50 ms, ending on the target exactly.
 * rateSteps(0, 1) → [0.15…, 0.29…, …, 1]
 */
export function rateSteps(from: number, to: number): number[] {
  const k = 1 - Math.exp(-50 / 300);
  const out: number[] = [];
  let r = from;
  for (let i = 0; i < 60 && Math.abs(to - r) >= 0.02; i++) {
    r += (to - r) * k;
    out.push(r);
  }
  out.push(to);
  return out;
}

// The ring: ten dashes on radius 12, dash and gap each half a tenth of the circumference.
export const ringRadius = 12;
export const ringDash = (2 * Math.PI * ringRadius) / 20;

const c = 13;
const circle = (r: number, n = 48): Point[] => [...Array(n)].map((_, i) => [c + r * Math.cos((2 * Math.PI * i) / n), c + r * Math.sin((2 * Math.PI * i) / n)]);
const turn = (pts: Point[], deg: number): Point[] => {
  const a = (deg * Math.PI) / 180;
  return pts.map(([x, y]) => [c + (x - c) * Math.cos(a) - (y - c) * Math.sin(a), c + (x - c) * Math.sin(a) + (y - c) * Math.cos(a)]);
};

/** Outlines of the pupils on the 26 × 26 box, before resampling. */
export const pupilOutlines: Record<"dot" | "eye" | "read" | "write" | "run" | "web" | "done", Point[]> = {
  dot: circle(9),
  eye: circle(7),
  read: [[7.5, 5.5], [15.5, 5.5], [18.5, 8.5], [18.5, 20.5], [7.5, 20.5]],
  write: turn([[4, 11], [18, 11], [22.5, 13], [18, 15], [4, 15]], -40),
  run: [[15, 3.5], [7, 14.5], [12.5, 14.5], [10.5, 22.5], [19, 11], [13.5, 11]],
  web: [[4, 12.5], [21.5, 5], [16.5, 21], [12.5, 15.5]],
  done: [[5, 13.5], [8, 10.5], [11.5, 14], [18.5, 7], [21.5, 10], [11.5, 20]],
};

/** The pupil a mood shows; the eye for "think", "ask" and anything unknown. */
export function pupilOf(mood: Mood | string): keyof typeof pupilOutlines {
  return mood === "dot" || mood === "read" || mood === "write" || mood === "run" || mood === "web" || mood === "done" ? mood : "eye";
}

/** Whether the mood shows the eye shape, which looks around and blinks. */
export const isEyeMood = (mood: Mood | string) => pupilOf(mood) === "eye";

/**
 * Resamples a closed outline to n points evenly spaced along it, starting at
 * its left-most (then top-most) point, so any two shapes morph point by point.
 */
export function resample(outline: Point[], n = 8): Point[] {
  let start = 0;
  outline.forEach(([x, y], i) => {
    const [sx, sy] = outline[start];
    if (x < sx - 1e-9 || (Math.abs(x - sx) <= 1e-9 && y < sy)) start = i;
  });
  const pts = [...outline.slice(start), ...outline.slice(0, start), outline[start]];
  const lens = pts.slice(1).map((p, i) => Math.hypot(p[0] - pts[i][0], p[1] - pts[i][1]));
  const total = lens.reduce((a, b) => a + b, 0);
  const out: Point[] = [];
  let seg = 0;
  let before = 0;
  for (let k = 0; k < n; k++) {
    const want = (total * k) / n;
    while (seg < lens.length - 1 && before + lens[seg] < want) before += lens[seg++];
    const t = lens[seg] ? (want - before) / lens[seg] : 0;
    const [ax, ay] = pts[seg];
    const [bx, by] = pts[seg + 1];
    out.push([ax + (bx - ax) * t, ay + (by - ay) * t]);
  }
  return out;
}

const f = (v: number) => String(Math.round(v * 100) / 100);

/**
 * A closed curve through the points of cubic segments whose handles follow the
 * neighbouring points, each handle 0.36 of its segment long.
 */
export function smoothPath(pts: Point[]): string {
  const n = pts.length;
  const dir = (i: number): Point => {
    const [px, py] = pts[(i - 1 + n) % n];
    const [nx, ny] = pts[(i + 1) % n];
    const l = Math.hypot(nx - px, ny - py) || 1;
    return [(nx - px) / l, (ny - py) / l];
  };
  let d = `M${f(pts[0][0])} ${f(pts[0][1])}`;
  for (let i = 0; i < n; i++) {
    const a = pts[i];
    const b = pts[(i + 1) % n];
    const len = 0.36 * Math.hypot(b[0] - a[0], b[1] - a[1]);
    const [ax, ay] = dir(i);
    const [bx, by] = dir(i + 1);
    d += `C${f(a[0] + ax * len)} ${f(a[1] + ay * len)} ${f(b[0] - bx * len)} ${f(b[1] - by * len)} ${f(b[0])} ${f(b[1])}`;
  }
  return d + "Z";
}

/** The drawn pupil of a mood: eight points, one closed curve. */
export const pupilPath = (mood: Mood | string) => smoothPath(resample(pupilOutlines[pupilOf(mood)]));

export const gazePoints: Point[] = [[-2.6, -1.4], [2.2, -1.8], [0, 1], [-1.5, -0.5], [1.8, 0.6], [0, -2.4], [0, 0]];
export const gazeEasing = "cubic-bezier(.3, 1.35, .5, 1)";

export interface Gaze {
  /** Offset in pixels (half the point). */
  at: Point;
  /** How long the move there takes. */
  moveMs: number;
  /** How long the eye then rests before its next look. */
  holdMs: number;
  /** Index of the point, so the next look picks another. */
  index: number;
}

const between = (lo: number, hi: number, rand: () => number) => lo + (hi - lo) * rand();

/**
 * The eye's next look. "ask" rests in the middle and glances up-right in turn;
 * the other eye moods wander among seven points, never the same twice; other
 * shapes stay in the middle. last: the index of the previous look, -1 at first.
 */
export function nextGaze(mood: Mood | string, last: number, rand: () => number = Math.random): Gaze {
  if (!isEyeMood(mood)) return { at: [0, 0], moveMs: 0, holdMs: Infinity, index: -1 };
  if (mood === "ask") {
    return last === 1
      ? { at: [0, 0], moveMs: 300, holdMs: between(3500, 6000, rand), index: 0 }
      : { at: [0.75, -0.5], moveMs: 380, holdMs: between(400, 800, rand), index: 1 };
  }
  let index = Math.min(gazePoints.length - 1, Math.floor(rand() * gazePoints.length));
  if (index === last) index = (index + 1) % gazePoints.length;
  const [x, y] = gazePoints[index];
  return { at: [x / 2, y / 2], moveMs: 420, holdMs: between(900, 2400, rand), index };
}

export const blinkShutMs = 95;

/** Milliseconds until the eye's next blink; first: the first blink after the eye appears. */
export function blinkDelay(mood: Mood | string, first: boolean, rand: () => number = Math.random): number {
  const interval = mood === "ask" ? 3700 : 4300;
  return first ? between(0.3, 1, rand) * interval : between(0.75, 1.25, rand) * interval;
}
