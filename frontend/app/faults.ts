// Script errors and unhandled rejections of a window, reported through the
// native fault log. No React here.

/** An error as text: its stack's first 8 lines (with the message), a text as it is, else JSON or the fallback. */
export function errorOf(err: unknown, fallback = "unknown error"): string {
  if (err instanceof Error) {
    const lines = (err.stack ?? "").split("\n").slice(0, 8).join("\n");
    if (lines && lines.includes(err.message)) return lines;
    return `${err.name}: ${err.message}` + (lines ? "\n" + lines : "");
  }
  if (typeof err === "string" && err) return err;
  try {
    const json = JSON.stringify(err);
    if (json && json !== "{}" && json !== "null") return json;
  } catch {
    // not serialisable; fall through
  }
  return err === undefined || err === null ? fallback : String(err) || fallback;
}

export type FaultNote = (kind: string, text: string, at: string) => unknown;

/** The window's name for the fault log: its hash without "#", or "main". */
export function windowName(hash: string): string {
  return hash.replace(/^#/, "") || "main";
}

/** Installs both listeners; answers a function that removes them. */
export function installFaultCapture(target: Window, note: FaultNote, at: string): () => void {
  const onError = (e: ErrorEvent) => {
    const where = e.filename ? ` @ ${[e.filename, e.lineno, e.colno].join(":")}` : "";
    void note("error", errorOf(e.error ?? e.message) + where, at);
  };
  const onRejection = (e: PromiseRejectionEvent) => {
    void note("rejection", errorOf(e.reason, "a promise failed"), at);
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  };
}
