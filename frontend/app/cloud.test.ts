import { describe, expect, it } from "vitest";
import { cloudCells, cloudShutMs, cloudSize, createBlinker } from "./cloud";

function fakeClock(reduced = false) {
  let now = 0;
  let seq = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  return {
    setTimeout: (fn: () => void, ms: number) => (timers.set(++seq, { at: now + ms, fn }), seq),
    clearTimeout: (h: unknown) => void timers.delete(h as number),
    random: () => 0,
    reduced: () => reduced,
    pending: () => timers.size,
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const next = [...timers.entries()].sort((a, b) => a[1].at - b[1].at)[0];
        if (!next || next[1].at > end) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
  };
}

describe("pixel cloud", () => {
  it("fits its 22 × 15 grid and shuts only its eyes", () => {
    const open = cloudCells(false);
    const shut = cloudCells(true);
    expect(open.every((c) => c.x < cloudSize.w && c.y < cloudSize.h)).toBe(true);
    expect(shut).toHaveLength(open.length);
    const differ = open.filter((c, i) => c.kind !== shut[i].kind);
    expect(differ.length).toBe(2);
  });

  it("one timer blinks every cloud together: shut 130 ms, open 1.9 to 7.5 s", () => {
    const clock = fakeClock();
    const blinker = createBlinker(clock);
    const seen: string[] = [];
    const offA = blinker.subscribe((s) => seen.push(`a${s ? "-" : "o"}`));
    const offB = blinker.subscribe((s) => seen.push(`b${s ? "-" : "o"}`));
    expect(clock.pending()).toBe(1);
    clock.advance(1899);
    expect(seen).toEqual([]);
    clock.advance(1);
    expect(seen).toEqual(["a-", "b-"]);
    clock.advance(cloudShutMs);
    expect(seen).toEqual(["a-", "b-", "ao", "bo"]);
    offA();
    offB();
    expect(clock.pending()).toBe(0);
  });

  it("does not blink under reduced motion", () => {
    const clock = fakeClock(true);
    const seen: boolean[] = [];
    {
      const off = createBlinker(clock).subscribe((s) => seen.push(s));
      clock.advance(60000);
      off();
    }
    expect(seen).toEqual([]);
  });
});
