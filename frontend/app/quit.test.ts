import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeSteps, workingLines, type QuitSteps } from "./quit";

describe("quit dialog lines", () => {
  it("names each working department with its project outside the chief", () => {
    expect(
      workingLines(
        [{ name: "Finance", project: "HQ" }, { name: "Chief" }, { name: "Creative", project: "HQ", worker: true }],
        [{ name: "Adviser", project: "Home", round: 3 }],
      ),
    ).toEqual(["Finance · HQ is answering", "Chief is answering", "Creative · HQ builds a page", "Adviser · Home works in a loop (round 3)"]);
  });
});

// Turns that stop `lag` ms after they are told to, on vitest's fake clock.
function world(running: string[], lag = 0, action: () => Promise<unknown> = async () => "ok") {
  const log: string[] = [];
  const live = new Set(running);
  const t0 = Date.now();
  let done = 0;
  const steps: QuitSteps = {
    running: () => [...live],
    keep: (a) => log.push(`keep ${a.join(",")}`),
    dropWork: async () => void log.push("drop"),
    clearInflight: async () => void log.push("clear"),
    stop: async (a) => {
      log.push(`stop ${a}`);
      setTimeout(() => live.delete(a), lag);
    },
    action: async () => {
      done = Date.now() - t0;
      log.push("action");
      return action();
    },
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    now: () => Date.now(),
  };
  const run = async (carryOn: boolean) => {
    const out = closeSteps(steps, carryOn);
    await vi.advanceTimersByTimeAsync(30_000);
    return out;
  };
  return { run, log, live, took: () => done };
}

describe("close steps", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it("with the checkbox on, keeps the running turns, stops them and runs the action", async () => {
    const w = world(["main/finance", "main/creative"], 400);
    expect(await w.run(true)).toBeNull();
    expect(w.log).toEqual(["keep main/finance,main/creative", "stop main/finance", "stop main/creative", "action"]);
    expect(w.took()).toBeLessThanOrEqual(450);
  });

  it("with the checkbox off, empties loops and unfinished turns before and after stopping", async () => {
    const w = world(["main/finance"]);
    await w.run(false);
    expect(w.log).toEqual(["drop", "stop main/finance", "clear", "action"]);
  });

  it("waits at most 6 s for turns that do not stop, then goes on", async () => {
    const w = world(["main/finance"], 60_000);
    expect(await w.run(true)).toBeNull();
    expect(w.live.size).toBe(1);
    expect(w.took()).toBeGreaterThanOrEqual(6000);
    expect(w.took()).toBeLessThanOrEqual(6150);
  });

  it("a failing action becomes the note", async () => {
    const w = world([], 0, async () => Promise.reject(new Error("Error: the shell is gone")));
    expect(await w.run(true)).toBe("Tarn could not close: the shell is gone");
  });
});
