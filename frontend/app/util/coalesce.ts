// Runners that always write the newest value: a burst of calls becomes one
// run in flight plus one run of the last value given meanwhile.

/**
 * Each call stores its value as the one pending value and returns the running
 * promise, starting a run when none runs. Every caller of one run receives the
 * outcome of that run's last call of `fn`.
 */
export function coalesceLatest<T, R>(fn: (value: T) => Promise<R>): (value: T) => Promise<R> {
  let pending: { value: T } | null = null;
  let running: Promise<R> | null = null;

  const run = async (): Promise<R> => {
    let outcome: { ok: true; value: R } | { ok: false; error: unknown } = {
      ok: false,
      error: new Error("nothing was written"),
    };
    while (pending) {
      const { value } = pending;
      pending = null;
      try {
        outcome = { ok: true, value: await fn(value) };
      } catch (error) {
        outcome = { ok: false, error };
      }
    }
    // Cleared in the same step as the last check, so a later call starts a new run.
    running = null;
    if (outcome.ok) return outcome.value;
    throw outcome.error;
  };

  return (value: T) => {
    pending = { value };
    if (!running) {
      running = run();
    }
    return running;
  };
}

/** One `coalesceLatest` runner per key, so different keys run side by side. */
export function coalesceLatestByKey<T, R>(
  fn: (value: T) => Promise<R>,
): (key: string, value: T) => Promise<R> {
  const runners = new Map<string, (value: T) => Promise<R>>();
  return (key, value) => {
    let runner = runners.get(key);
    if (!runner) {
      runner = coalesceLatest(fn);
      runners.set(key, runner);
    }
    return runner(value);
  };
}
