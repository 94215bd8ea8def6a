import { describe, expect, it, vi } from "vitest";
import { coalesceLatest, coalesceLatestByKey } from "./coalesce";
import { createSlowRecorder } from "./slow";
import { createWakeTable, skipWhileBusy } from "./wake";
import { createWriteTracker } from "./writes";

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("coalesceLatest", () => {
  it("three quick calls write the first and then only the third; all get the third's outcome", async () => {
    const written: number[] = [];
    const run = coalesceLatest(async (v: number) => {
      written.push(v);
      await tick();
      return v * 10;
    });
    const got = await Promise.all([run(1), run(2), run(3)]);
    expect(written).toEqual([1, 3]);
    expect(got).toEqual([30, 30, 30]);
  });

  it("a call made as a run ends starts a new run rather than being lost", async () => {
    const written: number[] = [];
    const run = coalesceLatest(async (v: number) => void written.push(v));
    await run(1).then(() => run(2));
    expect(written).toEqual([1, 2]);
  });

  it("keeps one runner per key", async () => {
    const written: string[] = [];
    const run = coalesceLatestByKey(async (v: string) => {
      written.push(v);
      await tick();
    });
    await Promise.all([run("a", "a1"), run("b", "b1"), run("a", "a2"), run("a", "a3")]);
    expect(written).toEqual(["a1", "b1", "a3"]);
  });
});

describe("wake timers", () => {
  it("a one-shot timer set before the computer sleeps fires on the first check after waking", () => {
    let now = 0;
    const table = createWakeTable(() => now);
    const fn = vi.fn();
    table.wakeAfter(10 * 60_000, fn);
    now = 3 * 3600_000; // slept; the ordinary timer never ran
    table.check();
    table.check();
    expect(fn).toHaveBeenCalledTimes(1);
    expect(table.size).toBe(0);
  });

  it("a repeating timer runs once per check that finds it due and keeps running after a failing one", () => {
    let now = 0;
    const log = vi.fn();
    const table = createWakeTable(() => now, log);
    const good = vi.fn();
    const cancel = table.wakeEvery(1000, good);
    table.wakeEvery(1000, () => {
      throw new Error("boom");
    });
    now = 999;
    table.check();
    now = 1000;
    table.check();
    now = 1500;
    table.check();
    now = 2000;
    table.check();
    expect(good).toHaveBeenCalledTimes(2);
    expect(log).toHaveBeenCalledWith("tarn wake:", expect.any(Error));
    cancel();
    expect(table.size).toBe(1);
  });

  it("a job skips a tick while its previous run is busy", async () => {
    let release!: () => void;
    let runs = 0;
    const job = skipWhileBusy(() => {
      runs++;
      return new Promise<void>((r) => (release = r));
    });
    job();
    await tick();
    job();
    await tick();
    expect(runs).toBe(1);
    release();
    await tick();
    job();
    await tick();
    expect(runs).toBe(2);
  });
});

describe("write tracker", () => {
  it("settles true when writes end, false when the time is up", async () => {
    const t = createWriteTracker();
    void t.track(new Promise((r) => setTimeout(r, 5)));
    void t.track(Promise.reject(new Error("x")).catch(() => undefined));
    expect(await t.settle(1000)).toBe(true);
    void t.track(new Promise(() => undefined));
    expect(await t.settle(20)).toBe(false);
  });
});

describe("slow calls", () => {
  it("records calls of 120 ms or more, sorted into expected and other", () => {
    const rec = createSlowRecorder();
    rec.measure(true);
    for (const [what, ms] of [["ask", 500], ["load_config", 119], ["vault_read", 130.4], ["gmail_page", 200], ["updater", 300]] as const)
      rec.record(what, ms);
    expect(rec.slowCalls().map((c) => [c.what, c.ms])).toEqual([["vault_read", 130]]);
    expect(rec.slowExpected().map((c) => c.what)).toEqual(["ask", "updater", "gmail_page"]);
    rec.measure(false);
    expect(rec.slowExpected()).toEqual([]);
  });
});
