// Recorder of slow native calls and paints, read by the diagnostics screen.

export interface SlowCall {
  what: string;
  ms: number;
  at: number;
}

export const expectedSlowPrefixes = [
  "ask", "think", "engine_", "gmail_", "gcal_", "google_", "mail_", "trello_",
  "sync_", "usage_", "models_", "service_", "web_", "update",
] as const;

const threshold = 120;
const keep = 20;

export function isExpectedSlow(name: string): boolean {
  return expectedSlowPrefixes.some((p) => name === p || name.startsWith(p));
}

export interface SlowRecorder {
  measure(on: boolean): void;
  record(what: string, ms: number): void;
  /** Wraps a command call so that each call is timed from call to settle under its name. */
  timeCall<A extends unknown[], R>(call: (name: string, ...rest: A) => Promise<R>): (name: string, ...rest: A) => Promise<R>;
  slowCalls(): SlowCall[];
  slowExpected(): SlowCall[];
  clear(): void;
}

export function createSlowRecorder(now: () => number = () => performance.now(), wall: () => number = Date.now): SlowRecorder {
  let on = false;
  let calls: SlowCall[] = [];
  let expected: SlowCall[] = [];
  const add = (list: SlowCall[], item: SlowCall) =>
    [...list, item].sort((a, b) => b.ms - a.ms).slice(0, keep);
  const rec: SlowRecorder = {
    measure(value) {
      on = value;
      if (!on) rec.clear();
    },
    record(what, ms) {
      if (!on || ms < threshold) return;
      const item = { what, ms: Math.round(ms), at: wall() };
      if (isExpectedSlow(what)) expected = add(expected, item);
      else calls = add(calls, item);
    },
    timeCall(call) {
      return (name, ...rest) => {
        const t0 = now();
        const done = () => rec.record(name, now() - t0);
        const p = call(name, ...rest);
        p.then(done, done);
        return p;
      };
    },
    slowCalls: () => calls,
    slowExpected: () => expected,
    clear() {
      calls = [];
      expected = [];
    },
  };
  return rec;
}
