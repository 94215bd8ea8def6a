// Writes that quitting, restarting and updating wait for.

export interface WriteTracker {
  /** Adds the promise to the pending set until it settles; answers it unchanged. */
  track<T>(promise: Promise<T>): Promise<T>;
  /** Waits until no write is pending (true) or `ms` have passed (false). */
  settle(ms?: number): Promise<boolean>;
  readonly size: number;
}

export function createWriteTracker(): WriteTracker {
  const pending = new Set<Promise<unknown>>();
  return {
    track(promise) {
      pending.add(promise);
      const drop = () => pending.delete(promise);
      promise.then(drop, drop);
      return promise;
    },
    async settle(ms = 3000) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timeUp = new Promise<"late">((resolve) => {
        timer = setTimeout(() => resolve("late"), ms);
      });
      try {
        // A write may start while another settles, so wait again until empty.
        while (pending.size > 0) {
          const all = Promise.allSettled([...pending]);
          if ((await Promise.race([all, timeUp])) === "late") return false;
        }
        return true;
      } finally {
        clearTimeout(timer);
      }
    },
    get size() {
      return pending.size;
    },
  };
}
