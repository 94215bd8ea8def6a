// Wall-clock timers that catch up after the window slept or was throttled:
// each timer is kept in a table by its due time, and any check (its own
// ordinary timer, a visibility change, the native heartbeat) runs what is due.

interface Wake {
  id: number;
  at: number;
  every: number | null;
  fn: () => void;
  timer: ReturnType<typeof setTimeout> | ReturnType<typeof setInterval>;
}

export interface WakeTable {
  wakeAfter(ms: number, fn: () => void): () => void;
  wakeEvery(ms: number, fn: () => void): () => void;
  /** Runs every timer whose time has come. */
  check(): void;
  readonly size: number;
}

export function createWakeTable(now: () => number = Date.now, log: (...a: unknown[]) => void = console.error): WakeTable {
  const table = new Map<number, Wake>();
  let next = 1;

  const check = () => {
    const t = now();
    for (const w of [...table.values()]) {
      if (!table.has(w.id) || w.at > t) continue;
      if (w.every === null) {
        clearTimeout(w.timer as ReturnType<typeof setTimeout>);
        table.delete(w.id);
      } else {
        w.at = t + w.every;
      }
      try {
        w.fn();
      } catch (err) {
        log("tarn wake:", err);
      }
    }
  };

  const cancelOf = (w: Wake) => () => {
    if (w.every === null) clearTimeout(w.timer as ReturnType<typeof setTimeout>);
    else clearInterval(w.timer as ReturnType<typeof setInterval>);
    table.delete(w.id);
  };

  return {
    wakeAfter(ms, fn) {
      const w: Wake = { id: next++, at: now() + ms, every: null, fn, timer: setTimeout(check, ms + 5) };
      table.set(w.id, w);
      return cancelOf(w);
    },
    wakeEvery(ms, fn) {
      const w: Wake = { id: next++, at: now() + ms, every: ms, fn, timer: setInterval(check, ms) };
      table.set(w.id, w);
      return cancelOf(w);
    },
    check,
    get size() {
      return table.size;
    },
  };
}

/**
 * Guards a periodic job: while its previous run is busy, a tick is skipped.
 * Answers a function to hand to the timer table.
 */
export function skipWhileBusy(job: () => Promise<unknown> | unknown): () => void {
  let busy = false;
  return () => {
    if (busy) return;
    busy = true;
    Promise.resolve()
      .then(job)
      .catch(() => undefined)
      .finally(() => {
        busy = false;
      });
  };
}
