import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeSteps, quitLine, quitTitle, runningKeys, stageText, workingRooms, type QuitSteps } from "./quit";

describe("quit dialog", () => {
  const nameOf = (room: string) => ({ "main/finance": "Finance · HQ", "main/creative": "Creative · HQ", chief: "Chief" })[room] ?? room;
  it("gathers the working departments: page agents alone, answering over building, loops added", () => {
    expect(
      workingRooms(
        runningKeys({ "main/finance#p1": true, "main/finance": true, "main/creative#q2": true, "main/finance#@board": true, chief: false }),
        [{ room: "main/finance", round: 2 }, { room: "chief", round: 0 }],
        nameOf,
      ),
    ).toEqual([
      { at: "main/finance", name: "Finance · HQ", what: "is answering, works in a loop (round 3)" },
      { at: "main/creative", name: "Creative · HQ", what: "builds a page" },
      { at: "main/finance#@board", name: "Finance · HQ", what: "a page agent is answering" },
      { at: "chief", name: "Chief", what: "works in a loop (round 1)" },
    ]);
  });

  it.each([
    ["quit", 0, "Everyone has finished", "Nothing will be cut off — quit now."],
    ["update", 1, "Update Tarn while departments are working?", "Updating stops it the way «Stop» does: what it has said and written so far stays in the conversation and on disk."],
    ["restart", 2, "Restart Tarn while departments are working?", "Restarting stops them the way «Stop» does: what they have said and written so far stays in the conversation and on disk."],
  ] as const)("%s with %d working: title and line", (act, n, title, line) => {
    expect([quitTitle(act, n), quitLine(act, n)]).toEqual([title, line]);
  });

  it.each([
    [{ stage: "check" }, "Checking the update…"],
    [{ stage: "download", got: 5242880, total: 15728640 }, "Downloading 5.0 of 15.0 MB…"],
    [{ stage: "download", got: 5242880 }, "Downloading 5.0 MB…"],
    [{ stage: "rights" }, "Waiting for Windows…"],
    [{ stage: "closing" }, "Closing…"],
    [null, "Stopping…"],
  ])("stage %j reads %s", (stage, text) => expect(stageText(stage)).toBe(text));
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
