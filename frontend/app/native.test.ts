import { describe, expect, it, vi } from "vitest";
import { createNative } from "./native";
import { deferred, fakeShell, memoryStore } from "../tests/fake-shell";

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("run modes", () => {
  it.each([
    { name: "internals present", env: { internals: fakeShell(), webCompanion: true }, mode: "desktop" },
    { name: "build record, no internals", env: { webCompanion: true }, mode: "web" },
    { name: "neither", env: {}, mode: "stand" },
  ])("$name → $mode", ({ env, mode }) => {
    expect(createNative(env).mode).toBe(mode);
  });
});

describe("argument objects", () => {
  it("sends exactly the listed keys, explicit nulls for missing ones", async () => {
    const shell = fakeShell();
    const n = createNative({ internals: shell });
    await n.call("page_write", { dir: "D:\\v", room: "finance", id: "income", ext: "html", text: "x", extra: 1 });
    await n.call("load_config");
    expect(shell.calls[0]).toEqual({
      command: "page_write",
      args: { dir: "D:\\v", room: "finance", id: "income", ext: "html", text: "x", base: null },
    });
    expect(shell.calls[1]).toEqual({ command: "load_config", args: undefined });
  });

  it("passes a native failure on as its plain text", async () => {
    const n = createNative({ internals: fakeShell({ secret_has: () => Promise.reject("no store") }) });
    await expect(n.call("secret_has", { name: "X" })).rejects.toBe("no store");
  });

  it.each([
    { cmd: "load_config", answer: undefined, want: null },
    { cmd: "last_close", answer: "", want: null },
    {
      cmd: "tools_state",
      answer: { esbuild: true, tsgo: false, esbuild_version: "0.28", tsgo_version: "" },
      want: { esbuild: true, tsgo: false, esbuildVersion: "0.28", tsgoVersion: "" },
    },
    { cmd: "codex_models", answer: [{ id: "g", name: "G", extra: 1 }], want: [{ id: "g", name: "G", at: "" }] },
  ] as const)("reshapes $cmd", async ({ cmd, answer, want }) => {
    const n = createNative({ internals: fakeShell({ [cmd]: () => answer }) });
    expect(await n.call(cmd)).toEqual(want);
  });

  it.each([
    { cmd: "trash_list", args: { vault: "" }, want: [] },
    { cmd: "dir_size", args: { path: "" }, want: 0 },
    { cmd: "files_find", args: { dirs: [], want: "x" }, want: [] },
    { cmd: "paths_exist", args: { paths: [] }, want: [] },
    { cmd: "ledger_put", args: { dir: "D:\\v", rows: [] }, want: 0 },
  ] as const)("does not send $cmd without its folder or items", async ({ cmd, args, want }) => {
    const shell = fakeShell();
    expect(await createNative({ internals: shell }).call(cmd, args)).toEqual(want);
    expect(shell.calls).toEqual([]);
  });
});

describe("outside the desktop", () => {
  const web = createNative({ webCompanion: true });
  const stand = createNative({});
  it.each([
    { cmd: "doctor", args: {}, want: [] },
    { cmd: "update_check", args: {}, want: null },
    { cmd: "secret_has", args: { name: "A" }, want: false },
    { cmd: "sync_lock", args: {}, want: "" },
    { cmd: "ensure_dir", args: { path: "C:\\x" }, want: { path: "C:\\x", free_gb: 0 } },
    { cmd: "guard_state", args: { passwordSet: true }, want: { hello: false, password: true } },
    { cmd: "paths_exist", args: { paths: ["a", "b"] }, want: [false, false] },
    { cmd: "wait_check", args: { conds: [{}] }, want: [{ met: false }] },
    { cmd: "img_proxy", args: { url: "https://x/y.png" }, want: "https://x/y.png" },
    { cmd: "quit_ack", args: {}, want: undefined },
    { cmd: "ask", args: { room: "finance" }, want: undefined },
  ] as const)("$cmd answers its neutral value", async ({ cmd, args, want }) => {
    expect(await web.call(cmd, args)).toEqual(want);
    expect(await stand.call(cmd, args)).toEqual(want);
  });

  it.each([
    { mode: "web", cmd: "secret_put", text: "The key store works in the installed Tarn." },
    { mode: "stand", cmd: "codex_install", text: "Installing works in the installed Tarn" },
    { mode: "web", cmd: "ledger_add", text: "This is the web window: it shows the vault your PC syncs" },
    { mode: "web", cmd: "page_fetch", text: "The web window reads the vault your PC syncs" },
    { mode: "stand", cmd: "page_fetch", text: "this works in the installed Tarn" },
    { mode: "stand", cmd: "page_carry", text: "copying pages needs the desktop Tarn" },
    { mode: "web", cmd: "meeting_read", text: "Meetings live in the installed Tarn." },
  ] as const)("$mode refuses $cmd", async ({ mode, cmd, text }) => {
    const n = mode === "web" ? web : stand;
    const err = await n.call(cmd, {}).catch((e) => e);
    expect(String(err)).toMatch(/^Error: /);
    expect(String(err)).toContain(text);
  });

  it("refuses meetings on the desktop without a folder, before sending", async () => {
    const shell = fakeShell();
    await expect(createNative({ internals: shell }).call("meeting_write", { dir: "" })).rejects.toThrow(
      "Meetings live in the installed Tarn.",
    );
    expect(shell.calls).toEqual([]);
  });

  it("makes task ids locally", async () => {
    const n = createNative({ now: () => 36 ** 3, random: () => 0.5 });
    expect(await n.call("task_id")).toBe("t_1000" + "iiii");
  });

  it("keeps the settings in web storage", async () => {
    const storage = memoryStore();
    const n = createNative({ storage });
    expect(await n.loadSettings()).toBeNull();
    expect(await n.saveSettings({ name: "Ann" })).toBe("localStorage");
    expect(await n.loadSettings()).toEqual({ name: "Ann" });
  });

  it.each([
    { url: "HTTPS://example.org/a", opened: true },
    { url: "http://x.org", opened: true },
    { url: "javascript:alert(1)", opened: false },
    { url: "file:///etc/passwd", opened: false },
    { url: "", opened: false },
  ])("open_url $url", async ({ url, opened }) => {
    const openTab = vi.fn();
    await createNative({ openTab }).openUrl(url);
    expect(openTab.mock.calls.length).toBe(opened ? 1 : 0);
  });

  it("answers a subscription that may be called safely", () => {
    const off = createNative({}).listen("tarn://chat", () => undefined);
    expect(() => {
      off();
      off();
    }).not.toThrow();
  });
});

describe("settings saves", () => {
  it("two saves while one is in flight: the back end gets the first and then only the newest", async () => {
    const gates = [deferred(), deferred()];
    let i = 0;
    const shell = fakeShell({ save_config: () => gates[i++].promise });
    const n = createNative({ internals: shell });
    const a = n.saveSettings({ v: 1 });
    await tick();
    const b = n.saveSettings({ v: 2 });
    const c = n.saveSettings({ v: 3 });
    gates[0].resolve("one");
    await tick();
    gates[1].resolve("path");
    expect(await Promise.all([a, b, c])).toEqual(["path", "path", "path"]);
    expect(shell.calls.map((c) => c.args)).toEqual([{ value: { v: 1 } }, { value: { v: 3 } }]);
  });

  it("a failed save followed by a good one in the same run answers every caller with success", async () => {
    const gates = [deferred(), deferred()];
    let i = 0;
    const n = createNative({ internals: fakeShell({ save_config: () => gates[i++].promise }) });
    const a = n.saveSettings({ v: 1 });
    await tick();
    const b = n.saveSettings({ v: 2 });
    gates[0].reject("disk full");
    await tick();
    gates[1].resolve("ok");
    expect(await Promise.all([a, b])).toEqual(["ok", "ok"]);
  });

  it("a failed run rejects its callers; the next save starts a new run", async () => {
    let fail = true;
    const n = createNative({
      internals: fakeShell({ save_config: () => (fail ? Promise.reject("could not write the setting: busy") : "p") }),
    });
    await expect(n.saveSettings({})).rejects.toBe("could not write the setting: busy");
    fail = false;
    await expect(n.saveSettings({})).resolves.toBe("p");
  });
});

describe("writes in flight", () => {
  it("quitting waits for a chat append, at most 3 seconds", async () => {
    vi.useFakeTimers();
    try {
      const hung = deferred();
      const shell = fakeShell({ chat_append: () => hung.promise });
      const n = createNative({ internals: shell });
      void n.chatAppend({ dir: "D:\\v", room: "finance", who: "owner", text: "hi" });
      const quit = n.quitNow("quit");
      await vi.advanceTimersByTimeAsync(2900);
      expect(shell.calls.map((c) => c.command)).toEqual(["chat_append"]);
      await vi.advanceTimersByTimeAsync(200);
      await quit;
      expect(shell.calls.map((c) => c.command)).toEqual(["chat_append", "quit_now"]);
      expect(shell.calls[0].args).toEqual({
        dir: "D:\\v", room: "finance", who: "owner", text: "hi", model: null, kind: null, made: null, turn: null, asks: null,
      });
    } finally {
      vi.useRealTimers();
    }
  });

  it("restart marks the close, ignores its failure, then relaunches", async () => {
    const shell = fakeShell({ close_mark: () => Promise.reject("no disk") });
    await createNative({ internals: shell }).restart();
    expect(shell.calls).toEqual([{ command: "close_mark", args: { why: "restart" } }]);
    expect(shell.ops.map((o) => o.op)).toEqual(["process.restart"]);
  });
});

describe("task chains", () => {
  it("a failing first call does not stop the second; each caller gets its own outcome", async () => {
    const first = deferred();
    const seen: string[] = [];
    const shell = fakeShell({
      tasks_apply: (a) => {
        const id = ((a!.ops as { id: string }[])[0]).id;
        seen.push(id);
        return id === "t_1" ? first.promise : "two";
      },
    });
    const n = createNative({ internals: shell });
    const a = n.tasksApply("D:\\v\\main", "finance", [{ id: "t_1", drop: true }]);
    const b = n.tasksApply("D:\\v\\main", "finance", [{ id: "t_2", set: { status: "done" }, unset: [] }]);
    const other = n.tasksApply("D:\\v\\main", "adviser", [{ id: "t_3" }]);
    await tick();
    expect(seen).toEqual(["t_1", "t_3"]);
    first.reject("board is busy");
    await expect(a).rejects.toBe("board is busy");
    await expect(b).resolves.toBe("two");
    await other;
    expect(shell.calls[2].args).toEqual({ dir: "D:\\v\\main", room: "finance", ops: [{ id: "t_2", set: { status: "done" } }] });
  });

  it("sends nothing without a folder or operations", async () => {
    const shell = fakeShell();
    const n = createNative({ internals: shell });
    await n.tasksApply("", "finance", [{ id: "t_1" }]);
    await n.tasksApply("D:\\v", "finance", []);
    expect(shell.calls).toEqual([]);
  });
});

describe("page ledger operations", () => {
  it.each([
    { op: "add", payload: { row: { sum: 1 } }, cmd: "ledger_add" },
    { op: "add", payload: { row: [{ sum: 1 }] }, cmd: "ledger_add_many" },
    { op: "edit", payload: { id: 4, row: { sum: 2 } }, cmd: "ledger_edit" },
    { op: "drop", payload: { id: 4 }, cmd: "ledger_drop" },
  ])("$op → $cmd with the page as source", async ({ op, payload, cmd }) => {
    const shell = fakeShell();
    await createNative({ internals: shell }).pageLedgerOp("D:\\v", "finance", "income", "sales", op, payload);
    expect(shell.calls[0].command).toBe(cmd);
    if (cmd.startsWith("ledger_add")) expect(shell.calls[0].args!.src).toBe("page:income");
  });

  it.each([{ id: "4" }, { id: NaN }, {}])("refuses an edit of row %j", async (payload) => {
    await expect(
      createNative({ internals: fakeShell() }).pageLedgerOp("D:\\v", "f", "p", "t", "edit", payload),
    ).rejects.toThrow("that row is not named");
  });
});

describe("events and addresses", () => {
  it("passes payloads on, nothing for the heartbeat, 'quit' for an empty quit reason; unsubscribes", async () => {
    const shell = fakeShell();
    const n = createNative({ internals: shell });
    const got: unknown[][] = [];
    const offBeat = n.listen("tarn://beat", (...a) => got.push(["beat", ...a]));
    n.listen("tarn://quit", (...a) => got.push(["quit", ...a]));
    n.listen("tarn://chat", (...a) => got.push(["chat", ...a]));
    await tick();
    shell.fire("tarn://beat", { x: 1 });
    shell.fire("tarn://quit", "");
    shell.fire("tarn://chat", { kind: "delta" });
    offBeat();
    shell.fire("tarn://beat");
    expect(got).toEqual([["beat"], ["quit", "quit"], ["chat", { kind: "delta" }]]);
    expect(shell.listeners("tarn://beat")).toBe(0);
  });

  it("encodes every piece of a page address on its own", async () => {
    const n = createNative({ internals: fakeShell() });
    expect(await n.pageAddress("D:\\Vault\\main\\finance", "my page")).toBe(
      "tarn-page://localhost/D%3A/Vault/main/finance/pages/my%20page.html",
    );
  });

  it("notes a failed open without the leading error words", async () => {
    const post = vi.fn();
    const n = createNative({ internals: fakeShell({ open_path: () => Promise.reject("Error: Error:  no program") }), post });
    expect(await n.openPathNoting("C:\\a.xyz")).toBe(false);
    expect(post).toHaveBeenCalledWith("tarn:note", "no program");
  });
});

describe("arguments the wrappers shape", () => {
  it.each([
    { cmd: "mail_list", args: { acc: { key: "m", host: "imap.x", port: 993, user: "u", secret: "pw:m" } }, want: { acc: { key: "m", host: "imap.x", port: 993, user: "u", secret: "pw:m", folder: "INBOX", google: false, gacct: "" }, limit: 40 } },
    { cmd: "service_call", args: { room: "r", svc: { key: "s", base: "https://a.b", auth: { kind: "none" }, secret: "", title: "drop me" }, method: "GET", path: "/x" }, want: { room: "r", svc: { key: "s", base: "https://a.b", auth: { kind: "none" }, secret: "" }, method: "GET", path: "/x", body: null, cap: null } },
    { cmd: "ghost_at", args: { x: 10.6, y: 3.2 }, want: { x: 11, y: 3, look: null } },
    { cmd: "file_peek", args: { path: "a", side: true }, want: { path: "a", side: 480 } },
    { cmd: "sync_tick", args: { sid: "s", rooms: [] }, want: { sid: "s", rooms: [], manifest: null, quiet: false, mine: false, look: false, only: null } },
    { cmd: "gmail_page", args: { category: "primary", pageToken: "", limit: 20 }, want: { category: "primary", pageToken: "", limit: 20, acct: "" } },
    { cmd: "sync_events", args: { sid: "s" }, want: { sid: "s", limit: 300 } },
    { cmd: "cal_events", args: { cals: [{ key: "c" }], days: 3 }, want: { cals: [{ key: "c" }], days: 3, back: 0 } },
  ] as const)("$cmd", async ({ cmd, args, want }) => {
    const shell = fakeShell();
    await createNative({ internals: shell }).call(cmd, args as Record<string, unknown>);
    expect(shell.calls[0].args).toEqual(want);
  });

  it("ask sends its 34 arguments, chrome as a boolean, keys as a list, agent and at as null", async () => {
    const shell = fakeShell();
    await createNative({ internals: shell }).call("ask", { room: "finance", text: "hi", agent: "" });
    const sent = shell.calls[0].args!;
    expect(Object.keys(sent)).toHaveLength(34);
    expect(sent).toMatchObject({ room: "finance", text: "hi", chrome: false, keys: [], agent: null, at: null, talkTotal: null });
  });
});

describe("windows and the stand", () => {
  it.each([
    { act: "rect", rect: { x: 5, y: 6, w: 300, h: 200 }, ops: ["window.setPosition", "window.setSize"] },
    { act: "rect", rect: { x: 5, y: 6 }, ops: ["window.setPosition"] },
    { act: "show", rect: undefined, ops: ["window.show", "window.focus"] },
    { act: "grab", rect: undefined, ops: ["window.startDragging"] },
  ])("windowDo $act", async ({ act, rect, ops }) => {
    const shell = fakeShell({}, "pings");
    const n = createNative({ internals: shell });
    await n.windowDo("pings", act, rect);
    await n.windowDo("toasts", act, rect);
    expect(shell.ops.map((o) => o.op)).toEqual(ops);
  });

  it("the stand reads its conversation from web storage", async () => {
    const storage = memoryStore();
    const n = createNative({ storage });
    expect(await n.call("chat_read", { dir: "x" })).toEqual([]);
    storage.setItem("tarn.stand.talk", "{bad");
    expect(await n.call("chat_read", { dir: "x" })).toEqual([]);
    storage.setItem("tarn.stand.talk", '[{"who":"owner","text":"hi"}]');
    expect(await n.call("chat_read", { dir: "x" })).toEqual([{ who: "owner", text: "hi" }]);
  });
});
