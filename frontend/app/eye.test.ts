import { describe, expect, it } from "vitest";
import { blinkDelay, isEyeMood, nextGaze, pupilOf, pupilOutlines, pupilPath, rateSteps, resample, ringRate } from "./eye";

describe("status eye", () => {
  it.each([
    ["run", 1 / 0.42], ["think", 1 / 0.85], ["read", 1 / 0.85], ["write", 1 / 0.85], ["web", 1 / 0.85], ["ask", 0], ["done", 0], ["dot", 0],
  ] as const)("the ring of %s turns at rate %d", (mood, rate) => expect(ringRate(mood)).toBeCloseTo(rate));

  it("eases the rate towards its target every 50 ms, at most 60 steps, ending on it", () => {
    const up = rateSteps(0, 1 / 0.42);
    expect(up[0]).toBeCloseTo((1 / 0.42) * (1 - Math.exp(-50 / 300)));
    expect(up.at(-1)).toBe(1 / 0.42);
    expect(up.every((r, i) => i === 0 || r >= up[i - 1])).toBe(true);
    expect(rateSteps(1, 1)).toEqual([1]);
    expect(rateSteps(0, 1e6).length).toBeLessThanOrEqual(61);
  });

  it("resamples every pupil to 8 points evenly spaced, from the left-most then top-most", () => {
    for (const [name, outline] of Object.entries(pupilOutlines)) {
      const pts = resample(outline);
      expect(pts, name).toHaveLength(8);
      const minX = Math.min(...outline.map((p) => p[0]));
      expect(pts[0][0], name).toBeCloseTo(minX);
    }
    const square = resample([[0, 0], [8, 0], [8, 8], [0, 8]]);
    expect(square.map(([x, y]) => [Math.round(x), Math.round(y)])).toEqual([[0, 0], [4, 0], [8, 0], [8, 4], [8, 8], [4, 8], [0, 8], [0, 4]]);
    // Every pupil draws as one closed curve of eight cubic segments, so shapes morph.
    for (const mood of ["dot", "read", "write", "run", "web", "done", "think"]) {
      const d = pupilPath(mood);
      expect(d.match(/C/g), mood).toHaveLength(8);
      expect(d.endsWith("Z")).toBe(true);
    }
  });

  it("think, ask and unknown moods show the eye; the others their own shape", () => {
    expect(["think", "ask", "whatever"].map(pupilOf)).toEqual(["eye", "eye", "eye"]);
    expect(["dot", "read", "done"].every((m) => !isEyeMood(m))).toBe(true);
  });

  it("an asking eye rests in the middle and glances up-right in turn", () => {
    const out = nextGaze("ask", 0, () => 0);
    expect(out).toEqual({ at: [0.75, -0.5], moveMs: 380, holdMs: 400, index: 1 });
    const back = nextGaze("ask", 1, () => 1);
    expect(back).toEqual({ at: [0, 0], moveMs: 300, holdMs: 6000, index: 0 });
  });

  it("a thinking eye never looks at the same point twice in a row; other shapes stay still", () => {
    let last = -1;
    const rolls = [0.1, 0.1, 0.1, 0.99, 0.99];
    for (const r of rolls) {
      const g = nextGaze("think", last, () => r);
      expect(g.index).not.toBe(last);
      expect(g.moveMs).toBe(420);
      expect(g.holdMs).toBeGreaterThanOrEqual(900);
      expect(g.holdMs).toBeLessThanOrEqual(2400);
      last = g.index;
    }
    expect(nextGaze("run", -1).at).toEqual([0, 0]);
  });

  it.each([
    ["ask", true, 0, 0.3 * 3700], ["ask", false, 1, 1.25 * 3700], ["think", true, 1, 4300], ["think", false, 0, 0.75 * 4300],
  ] as const)("blink of %s (first %s, roll %d) after %d ms", (mood, first, roll, ms) => expect(blinkDelay(mood, first, () => roll)).toBeCloseTo(ms));
});
