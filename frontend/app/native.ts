// The one road from the front end to the native side. Every wrapper decides
// here, and only here, what it does in the desktop, the web companion and the
// stand; nothing else in the front end touches the shell's internals object.
import { commandArgs, type CommandName } from "./commands";
import { internals as shellInternals, type ShellOp, type TarnInternals } from "./internals";
import { coalesceLatest, coalesceLatestByKey } from "./util/coalesce";
import { createSlowRecorder, type SlowRecorder } from "./util/slow";
import { createWriteTracker, type WriteTracker } from "./util/writes";
import {
  callsNotSent,
  desktopOnly,
  neutral,
  noFolder,
  meetingsText,
  refusals,
  webNetworkText,
  webWriteRefused,
  webWritesText,
} from "./modes";

export type RunMode = "desktop" | "web" | "stand";

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface NativeEnv {
  internals?: TarnInternals;
  /** The build's environment record is present, or the browser is linked to a PC. */
  webCompanion?: boolean;
  storage?: KeyValueStore;
  /** Opens an address in a new browser tab without an opener. */
  openTab?: (url: string) => void;
  /** Posts a window event ("tarn:note" and the like). */
  post?: (event: string, detail: unknown) => void;
  now?: () => number;
  random?: () => number;
}

type Args = Record<string, unknown>;
type Listener = (payload?: unknown) => void;

/** Events whose callback receives nothing. */
const bareEvents = new Set([
  "tarn://beat",
  "tarn://capture-sent",
  "tarn://capture-more",
  "tarn://pings-ready",
  "tarn://ghost-ready",
  "tarn://toasts-ready",
]);

/** Answers reshaped from an empty value to null. */
const emptyIsNull = new Set(["spent_warm", "load_config", "last_close", "thought_get", "input_idle"]);

const reshape: Record<string, (answer: unknown) => unknown> = {
  tools_state: (a) => {
    const v = (a ?? {}) as Record<string, unknown>;
    return { esbuild: v.esbuild, tsgo: v.tsgo, esbuildVersion: v.esbuild_version, tsgoVersion: v.tsgo_version };
  },
  codex_models: (a) => codexModels(a),
  codex_freshen: (a) =>
    a && typeof a === "object" && !Array.isArray(a)
      ? { ...(a as Record<string, unknown>), models: codexModels((a as Record<string, unknown>).models) }
      : a,
};

function codexModels(list: unknown): unknown {
  if (!Array.isArray(list)) return list;
  return list.map((m) => {
    const v = (m ?? {}) as Record<string, unknown>;
    return { id: v.id, name: v.name, at: "" };
  });
}

function isEmptyAnswer(a: unknown): boolean {
  return a === undefined || a === null || a === "";
}

/** Removes every leading "Error:" and the blanks after each. */
export function errorText(err: unknown): string {
  const text = err instanceof Error ? String(err) : typeof err === "string" ? err : String(err);
  return text.replace(/^(?:Error:\s*)+/, "");
}

const googleAcct = new Set([
  "gmail_page", "gmail_mark_read", "gmail_trash", "gmail_attachments", "gmail_download", "google_connect",
  "google_status", "google_email", "google_disconnect", "gcal_list",
]);
const defaults: Record<string, Args> = {
  sync_events: { limit: 300 },
  tg_read: { limit: 100 },
  mail_list: { limit: 40 },
  cal_events: { back: 0 },
  permit_answer: { why: "" },
  fault_note: { at: "" },
  google_connect: { hint: "" },
};

function mailAccount(acc: unknown): Args {
  const a = (acc ?? {}) as Args;
  return {
    key: a.key ?? "",
    host: a.host ?? "",
    port: a.port ?? 0,
    user: a.user ?? "",
    secret: a.secret ?? "",
    folder: a.folder || "INBOX",
    google: !!a.google,
    gacct: a.gacct ?? "",
  };
}

/** The arguments as the wrappers shape them before sending: defaults, records and booleans. */
export function shapeArgs(name: string, given: Args = {}): Args {
  const args: Args = { ...(defaults[name] ?? {}), ...Object.fromEntries(Object.entries(given).filter(([, v]) => v !== undefined)) };
  if (googleAcct.has(name) && (args.acct === undefined || args.acct === null)) args.acct = "";
  switch (name) {
    case "mail_unread":
    case "mail_list":
    case "mail_body":
      args.acc = mailAccount(args.acc);
      break;
    case "service_call": {
      const svc = (args.svc ?? {}) as Args;
      args.svc = { key: svc.key, base: svc.base, auth: svc.auth, secret: svc.secret };
      break;
    }
    case "ghost_at":
      args.x = Math.round(Number(args.x));
      args.y = Math.round(Number(args.y));
      break;
    case "file_peek":
      args.side = args.side ? 480 : null;
      break;
    case "sync_tick":
      for (const k of ["quiet", "mine", "look"]) args[k] = !!args[k];
      break;
    case "ask":
      args.chrome = !!args.chrome;
      if (!Array.isArray(args.keys)) args.keys = [];
      if (!args.agent) args.agent = null;
      break;
  }
  return args;
}

/** Builds the argument object: exactly the command's keys, explicit nulls where the caller gave none. */
export function commandObject(name: CommandName, args: Args = {}): Args | undefined {
  const keys = commandArgs[name] as readonly string[];
  if (keys.length === 0) return undefined;
  const out: Args = {};
  for (const key of keys) out[key] = args[key] === undefined ? null : args[key];
  return out;
}

function empty(v: unknown): boolean {
  return v === undefined || v === null || v === "" || (Array.isArray(v) && v.length === 0);
}

export interface TaskOp {
  id: string;
  set?: Record<string, unknown>;
  unset?: string[];
  drop?: boolean;
}

export interface ChatAppend {
  dir: string;
  room: string;
  who: string;
  text: string;
  model?: string | null;
  kind?: string | null;
  made?: unknown[] | null;
  turn?: string | null;
  asks?: unknown[] | null;
}

export interface Rect {
  x: number;
  y: number;
  w?: number;
  h?: number;
}

export type Native = ReturnType<typeof createNative>;

export function createNative(env: NativeEnv = {}) {
  const shell = env.internals;
  const isDesktop = shell !== undefined;
  const isWebCompanion = !isDesktop && !!env.webCompanion;
  const mode: RunMode = isDesktop ? "desktop" : isWebCompanion ? "web" : "stand";
  const now = env.now ?? Date.now;
  const random = env.random ?? Math.random;
  const post = env.post ?? (() => undefined);
  const writes: WriteTracker = createWriteTracker();
  const slow: SlowRecorder = createSlowRecorder();
  const taskChains = new Map<string, Promise<unknown>>();

  // The command call is timed once, when first needed.
  let invoke: ((name: string, args?: Args) => Promise<unknown>) | null = null;
  const framework = () => {
    if (!shell) throw new Error("no desktop shell");
    invoke ??= slow.timeCall((name: string, args?: Args) => shell.invoke(name, args));
    return invoke;
  };

  /** Calls a native command on the desktop; the rejection carries its error text unchanged. */
  const raw = async (name: CommandName, args?: Args): Promise<unknown> => {
    const answer = await framework()(name, commandObject(name, shapeArgs(name, args)));
    if (emptyIsNull.has(name) && isEmptyAnswer(answer)) return null;
    const shape = reshape[name];
    return shape ? shape(answer) : answer;
  };

  /**
   * The generic wrapper: desktop calls the command (unless its folder argument
   * is empty or it is a call not worth sending); outside the desktop it refuses
   * with its fixed text or answers its neutral value.
   */
  const call = async (name: CommandName, args: Args = {}): Promise<unknown> => {
    const guard = noFolder[name];
    const notSent = callsNotSent[name];
    if (isWebCompanion && webWriteRefused.has(name)) throw new Error(webWritesText);
    if (isWebCompanion && name === "page_fetch") throw new Error(webNetworkText);
    const meeting = name === "meeting_read" || name === "meeting_write";
    if (meeting && (isWebCompanion || (isDesktop && empty(args.dir)))) throw new Error(meetingsText);
    if (isDesktop) {
      if (name === "trash_restore" && empty(args.vault)) throw new Error(refusals.trash_restore);
      if (guard && empty(args[guard])) return neutralOf(name, args);
      if (notSent && notSent(args)) return neutralOf(name, args);
      return raw(name, args);
    }
    const refusal = (refusals as Record<string, string>)[name];
    if (refusal) throw new Error(refusal);
    if (name === "task_id") return localTaskId();
    if (name === "chat_read" && !isWebCompanion) return standTalk();
    if (name === "img_proxy") return args.url;
    return neutralOf(name, args);
  };

  const neutralOf = (name: CommandName, args: Args): unknown => {
    if (name === "paths_exist") return ((args.paths as unknown[]) ?? []).map(() => false);
    if (name === "wait_check") return ((args.conds as unknown[]) ?? []).map(() => ({ met: false }));
    if (name === "ensure_dir") return { path: args.path, free_gb: 0 };
    if (name === "guard_state") return { hello: false, password: args.passwordSet };
    if (desktopOnly.has(name)) return undefined;
    const v = (neutral as Record<string, unknown>)[name];
    return v === undefined ? undefined : structuredClone(v);
  };

  const standTalk = (): unknown[] => {
    try {
      const list = JSON.parse(env.storage?.getItem("tarn.stand.talk") ?? "null");
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  };

  const localTaskId = () => {
    let tail = "";
    for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
    return "t_" + now().toString(36) + tail;
  };

  // Settings: one coalesced save in flight, the newest written last.
  const saveRun = coalesceLatest((value: unknown) => raw("save_config", { value }));
  const storeKey = "tarn.config";

  const loadSettings = async (): Promise<unknown> => {
    if (isDesktop) return raw("load_config");
    try {
      const text = env.storage?.getItem(storeKey);
      return text ? JSON.parse(text) : null;
    } catch {
      return null;
    }
  };

  const saveSettings = (value: unknown): Promise<unknown> => {
    if (isDesktop) return writes.track(saveRun(value));
    env.storage?.setItem(storeKey, JSON.stringify(value));
    return Promise.resolve("localStorage");
  };

  const chatAppend = (line: ChatAppend): Promise<unknown> => {
    if (!isDesktop || empty(line.dir)) return Promise.resolve(null);
    return writes.track(
      raw("chat_append", {
        dir: line.dir,
        room: line.room,
        who: line.who,
        text: line.text,
        model: line.model || null,
        kind: line.kind || null,
        made: line.made && line.made.length ? line.made : null,
        turn: line.turn || null,
        asks: line.asks && line.asks.length ? line.asks : null,
      }),
    );
  };

  /** Operations of one department reach the back end one call at a time, in order. */
  const tasksApply = (dir: string, room: string, ops: TaskOp[]): Promise<unknown> => {
    if (empty(dir) || ops.length === 0 || !isDesktop) return Promise.resolve(undefined);
    const sent = ops.map((op) => {
      const o: Args = { id: op.id };
      if (op.set) o.set = op.set;
      if (op.unset && op.unset.length) o.unset = op.unset;
      if (op.drop) o.drop = true;
      return o;
    });
    const key = dir + "|" + room;
    const before = taskChains.get(key) ?? Promise.resolve();
    const mine = before.catch(() => undefined).then(() => raw("tasks_apply", { dir, room, ops: sent }));
    taskChains.set(key, mine.catch(() => undefined));
    return mine;
  };

  const nodesRun = coalesceLatestByKey((v: Args) => raw("nodes_write", v));
  const nodesWrite = (dir: string, room: string, nodes: unknown[]): Promise<unknown> => {
    if (!isDesktop || empty(dir)) return Promise.resolve(undefined);
    return nodesRun(dir + "|" + room, { dir, room, nodes });
  };

  const pageLedgerOp = async (
    dir: string,
    room: string,
    page: string,
    table: string,
    op: string,
    payload: Record<string, unknown> = {},
  ): Promise<unknown> => {
    const src = "page:" + page;
    if (op === "add") {
      if (Array.isArray(payload.row)) return call("ledger_add_many", { dir, room, table, src, rows: payload.row });
      return call("ledger_add", { dir, room, table, src, row: payload.row ?? {} });
    }
    const id = payload.id;
    if (typeof id !== "number" || !Number.isFinite(id)) throw new Error("that row is not named");
    if (op === "edit") return call("ledger_edit", { dir, room, table, id, row: payload.row ?? {} });
    return call("ledger_drop", { dir, room, table, id });
  };

  const openUrl = async (url: string): Promise<void> => {
    if (!url) return;
    if (isDesktop) {
      await raw("open_url", { url });
      return;
    }
    if (/^https?:/i.test(url)) env.openTab?.(url);
  };

  const revealPath = async (path: string): Promise<boolean> => {
    if (!isDesktop || empty(path)) return false;
    try {
      await raw("reveal_path", { path });
      return true;
    } catch (err) {
      post("tarn:note", String(err).replace(/^Error: /, ""));
      return false;
    }
  };

  /** Opens a file and tells the owner, through a note, when it could not. */
  const openPathNoting = async (path: string): Promise<boolean> => {
    if (!isDesktop || empty(path)) return false;
    try {
      await raw("open_path", { path });
      return true;
    } catch (err) {
      post("tarn:note", errorText(err));
      return false;
    }
  };

  const faultNote = async (kind: string, text: string, at = ""): Promise<void> => {
    if (!isDesktop || !text.trim()) return;
    await raw("fault_note", { kind, text, at }).catch(() => undefined);
  };

  const quitNow = async (why: string): Promise<void> => {
    if (!isDesktop) return;
    await writes.settle();
    await raw("quit_now", { why });
  };

  const updateInstall = async (): Promise<unknown> => {
    if (!isDesktop) return undefined;
    await writes.settle();
    return raw("update_install");
  };

  const restart = async (): Promise<void> => {
    if (!isDesktop) return;
    await writes.settle();
    await raw("close_mark", { why: "restart" }).catch(() => undefined);
    await shell!.shell("process.restart");
  };

  /** Subscribes to a native event; answers the unsubscribe function. */
  const listen = (event: string, fn: Listener): (() => void) => {
    if (!shell) return () => undefined;
    let gone = false;
    let id: number | null = null;
    const handler = (payload: unknown) => {
      if (gone) return;
      if (bareEvents.has(event)) fn();
      else if (event === "tarn://quit") fn(typeof payload === "string" && payload ? payload : "quit");
      else fn(payload);
    };
    shell.listen(event, handler).then(
      (n) => {
        id = n;
        if (gone) void shell.unlisten(event, n);
      },
      () => undefined,
    );
    return () => {
      if (gone) return;
      gone = true;
      if (id !== null) void shell.unlisten(event, id);
    };
  };

  const emitTo = async (label: string, event: string, payload: unknown = null): Promise<void> => {
    if (!shell) return;
    await shell.emitTo(label, event, payload);
  };

  const op = async (name: ShellOp, args?: Args): Promise<unknown> => (shell ? shell.shell(name, args) : undefined);

  const chooseFolder = async (start?: string): Promise<string | null> => {
    if (!shell) return null;
    const got = await op("dialog.open", { directory: true, multiple: false, defaultPath: start ?? null });
    return typeof got === "string" ? got : null;
  };

  const chooseFiles = async (): Promise<string[]> => {
    if (!shell) return [];
    const got = await op("dialog.open", { directory: false, multiple: true });
    return Array.isArray(got) ? got.filter((p): p is string => typeof p === "string") : typeof got === "string" ? [got] : [];
  };

  const appVersion = async (): Promise<string> => (shell ? String(await op("app.version")) : "dev");

  const isMaximized = async (): Promise<boolean> => (shell ? (await op("window.isMaximized")) === true : false);

  /**
   * Acts on the window with that label; nothing when there is none. The shell
   * grants operations on the calling window only, so another label is a no-op.
   */
  const windowDo = async (label: string, act: string, rect?: Rect): Promise<void> => {
    if (!shell || label !== shell.label) return;
    switch (act) {
      case "minimize":
        return void (await op("window.minimize"));
      case "toggle":
        return void (await op("window.toggleMaximize"));
      case "close":
        return void (await op("window.close"));
      case "max":
        return void (await op("window.maximize"));
      case "show":
        await op("window.show");
        return void (await op("window.focus"));
      case "place":
        if (rect) await op("window.setPosition", { x: rect.x, y: rect.y });
        return;
      case "rect":
        if (!rect) return;
        await op("window.setPosition", { x: rect.x, y: rect.y });
        if (rect.w !== undefined && rect.h !== undefined) await op("window.setSize", { width: rect.w, height: rect.h });
        return;
      default:
        return void (await op("window.startDragging"));
    }
  };

  const customAddress = async (path: string): Promise<string> => {
    const root = String(await op("path.convertFileSrc", { path: "", protocol: "tarn-page" }));
    const pieces = path.split(/[/\\]/).filter((p) => p !== "").map(encodeURIComponent);
    return (root.endsWith("/") ? root : root + "/") + pieces.join("/");
  };

  /** The address of a department page under the page protocol. */
  const pageAddress = async (dir: string, id: string, ext = "html"): Promise<string> => {
    if (!shell) return "";
    return customAddress(`${dir}/pages/${id}.${ext}`);
  };

  const attachAddress = async (dir: string, name: string): Promise<string> => {
    if (!shell) return "";
    return customAddress(`${dir}/work/attach/${name}`);
  };

  const pageLibrary = (vault: string): string => (vault ? vault + "\\.tarn\\lib" : "");

  return {
    mode,
    isDesktop,
    isWebCompanion,
    label: shell?.label ?? "main",
    writes,
    slow,
    call,
    loadSettings,
    saveSettings,
    chatAppend,
    tasksApply,
    nodesWrite,
    pageLedgerOp,
    openUrl,
    revealPath,
    openPathNoting,
    faultNote,
    quitNow,
    updateInstall,
    restart,
    listen,
    emitTo,
    chooseFolder,
    chooseFiles,
    appVersion,
    isMaximized,
    windowDo,
    pageAddress,
    attachAddress,
    pageLibrary,
  };
}

/** The build's environment record: present in every shipped or development build. */
function hasEnvRecord(): boolean {
  try {
    // The bundler writes the record in place of this expression; unbundled, `process` is missing.
    return typeof process.env.NODE_ENV === "string";
  } catch {
    return false;
  }
}

function browserEnv(): NativeEnv {
  const w = typeof window === "undefined" ? undefined : window;
  return {
    internals: shellInternals(),
    webCompanion: hasEnvRecord(),
    storage: w?.localStorage,
    openTab: (url) => void w?.open(url, "_blank", "noopener,noreferrer"),
    post: (event, detail) => void w?.dispatchEvent(new CustomEvent(event, { detail })),
  };
}

let instance: Native | null = null;

/** This window's command layer; its run mode is fixed the first time it is asked for. */
export function native(): Native {
  instance ??= createNative(browserEnv());
  return instance;
}

/** For tests and test pages: replaces this window's command layer. */
export function setNative(next: Native): void {
  instance = next;
}
