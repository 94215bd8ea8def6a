// A stand-in for the desktop shell's internals object: answers commands from
// a table of handlers, records every call, and lets a test fire events.
import type { ShellOp, TarnInternals } from "../app/internals";

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeShell extends TarnInternals {
  calls: { command: string; args: Record<string, unknown> | undefined }[];
  ops: { op: ShellOp; args?: Record<string, unknown> }[];
  emitted: { label: string; event: string; payload: unknown }[];
  messages: string[];
  handlers: Record<string, Handler>;
  /** Delivers an event to every listener of it. */
  fire(event: string, payload?: unknown): void;
  listeners(event: string): number;
}

export function fakeShell(handlers: Record<string, Handler> = {}, label = "main"): FakeShell {
  const subs = new Map<number, { event: string; fn: (p: unknown) => void }>();
  let next = 1;
  const shell: FakeShell = {
    label,
    calls: [],
    ops: [],
    emitted: [],
    messages: [],
    handlers,
    async invoke(command, args) {
      shell.calls.push({ command, args });
      const h = shell.handlers[command];
      if (!h) return null;
      return h(args);
    },
    async listen(event, fn) {
      const id = next++;
      subs.set(id, { event, fn });
      return id;
    },
    async unlisten(_event, id) {
      subs.delete(id);
    },
    async emit() {},
    async emitTo(label, event, payload) {
      shell.emitted.push({ label, event, payload });
    },
    async postMessage(text) {
      shell.messages.push(text);
    },
    async shell(op, args) {
      shell.ops.push({ op, args });
      if (op === "path.convertFileSrc") return "tarn-page://localhost";
      if (op === "app.version") return "1.2.3";
      return null;
    },
    fire(event, payload) {
      for (const s of [...subs.values()]) if (s.event === event) s.fn(payload);
    },
    listeners(event) {
      return [...subs.values()].filter((s) => s.event === event).length;
    },
  };
  return shell;
}

/** A promise with its resolve and reject handed out. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function memoryStore(): { getItem(k: string): string | null; setItem(k: string, v: string): void; data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}
