// The root of the main window: it owns the settings, the notes banner and the
// periodic jobs, and draws the frame that the other screens live in.
import { two } from "./format";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { colourKey, roomVariables } from "./colours";
import { CrashGuard } from "./CrashGuard";
import { closeFailure, closeSteps, runningKeys, workingRooms, type QuitAct, type UpdateStage, type Working } from "./quit";
import { QuitDialog } from "./QuitDialog";
import { builtinChief, chiefOf, roomAddress, setDefaultModel, withoutTab, keyOfAddress, type Project } from "./departments";
import type { Native } from "./native";
import { createSettingsStore, settingsFromStore, type Patch, type Settings } from "./settings";
import { errorText } from "./native";
import { skipWhileBusy, type WakeTable } from "./util/wake";

export interface MainWindowProps {
  native: Native;
  wake: WakeTable;
  /** Removes the document's boot screen. */
  dropBoot?: () => void;
}


/** Runs a job on the wall-clock table while mounted; a tick is skipped while the last run is busy. */
export function useWakeEvery(wake: WakeTable, ms: number, job: () => unknown): void {
  const latest = useRef(job);
  latest.current = job;
  useEffect(() => wake.wakeEvery(ms, skipWhileBusy(() => latest.current())), [wake, ms]);
}

/** Points the window's department variables at a department's hue. */
export function applyRoomColours(root: HTMLElement, key: string, stored?: string): void {
  const hue = colourKey(key, stored);
  const vars = ["--room", "--roomt", "--roomw", "--roomr"];
  if (hue.startsWith("#")) {
    delete root.dataset.room;
    for (const [k, v] of Object.entries(roomVariables(hue))) root.style.setProperty(k, v);
  } else {
    for (const k of vars) root.style.removeProperty(k);
    root.dataset.room = hue;
  }
}

export function MainWindow({ native, wake, dropBoot }: MainWindowProps) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [note, setNote] = useState("");
  const [now, setNow] = useState(() => Date.now());
  const [open, setOpen] = useState<string>(builtinChief.key);

  const showNote = useCallback(
    (text: string) => {
      setNote(text);
      void native.faultNote("note", text, "main");
    },
    [native],
  );

  const store = useMemo(
    () =>
      createSettingsStore(async (value) => {
        setSettings(value);
        return native.saveSettings(value);
      }, showNote),
    [native, showNote],
  );

  const saveSettings = useCallback(
    (patch: Patch) =>
      store.save(patch).catch((err) => {
        showNote("Could not write the settings to disk: " + errorText(err));
      }),
    [store, showNote],
  );

  // Settings load, once at mount.
  useEffect(() => {
    let gone = false;
    void (async () => {
      let raw: unknown = null;
      try {
        raw = await native.loadSettings();
      } catch (err) {
        showNote("Could not read the settings: " + errorText(err));
      }
      if (gone) return;
      const { settings: read, changed } = settingsFromStore(raw, native.isWebCompanion);
      setDefaultModel(read.defaultModel);
      store.load(read);
      setSettings(read);
      dropBoot?.();
      if (changed) void saveSettings({});
      if (read.vault) void native.call("trash_sweep", { vault: read.vault }).catch(() => undefined);
      void native.call("tray_mode", { on: !!read.tray }).catch(() => undefined);
    })();
    return () => {
      gone = true;
    };
  }, [native, store, saveSettings, showNote, dropBoot]);

  // Notes from the window's own pages and wrappers.
  useEffect(() => {
    const onNote = (e: Event) => {
      const text = (e as CustomEvent).detail;
      if (typeof text === "string" && text) showNote(text);
    };
    window.addEventListener("tarn:note", onNote);
    return () => window.removeEventListener("tarn:note", onNote);
  }, [showNote]);

  // The turns running now, by address; the sending side fills it.
  const running = useRef<Record<string, boolean>>({});
  // Turns whose unfinished-turn records a quit keeps for the next start.
  const keptTurns = useRef(new Set<string>());
  const [closing, setClosing] = useState<{ act: QuitAct; working: Working[]; going: boolean; action: () => Promise<unknown>; later?: () => void } | null>(null);
  const [stage, setStage] = useState<UpdateStage | null>(null);
  const loopsOf = (s: Settings) =>
    (Array.isArray(s.loops) ? (s.loops as { room?: unknown; round?: unknown }[]) : []).map((l) => ({ room: String(l.room ?? ""), round: Number(l.round) || 0 }));

  useEffect(() => native.listen("tarn://update-stage", (p) => setStage((p ?? null) as UpdateStage | null)), [native]);

  /** Quitting, restarting and updating: at once when nothing works, else the owner decides in the dialog. */
  const guardedClose = useCallback(
    (act: QuitAct, action: () => Promise<unknown>, later?: () => void) => {
      const current = store.get();
      const loops = loopsOf(current);
      const keys = runningKeys(running.current);
      if (keys.length === 0 && loops.length === 0) {
        void action().catch((err) => showNote(closeFailure(err)));
        return;
      }
      const chief = chiefOf(current.chief);
      const nameOf = (address: string) => {
        const key = keyOfAddress(address);
        if (key === chief.key) return chief.ru;
        const p = (current.projects ?? []).find((x) => x.key === address.split("/")[0]);
        const room = p?.rooms?.find((r) => r.key === key);
        return room && p ? `${room.ru} · ${p.name}` : key;
      };
      setClosing({ act, working: workingRooms(keys, loops, nameOf), going: false, action, later });
    },
    [store, showNote],
  );

  const closeNow = useCallback(
    async (carryOn: boolean) => {
      if (!closing) return;
      setClosing({ ...closing, going: true });
      const note = await closeSteps(
        {
          running: () => runningKeys(running.current),
          keep: (addresses) => addresses.forEach((a) => keptTurns.current.add(a)),
          dropWork: () => store.save({ loops: [], inflight: {} }),
          clearInflight: () => store.save({ inflight: {} }),
          stop: (address) => native.call("stop", { room: address }),
          action: closing.action,
          sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
          now: () => Date.now(),
        },
        carryOn,
      );
      if (note) {
        showNote(note);
        setClosing(null);
      }
    },
    [closing, native, store, showNote],
  );

  // A quit asked by the tray or the window: acknowledge at once, then close.
  useEffect(
    () =>
      native.listen("tarn://quit", (reason) => {
        void native.call("quit_ack").catch(() => undefined);
        guardedClose("quit", () => native.quitNow(String(reason ?? "quit")));
      }),
    [native, guardedClose],
  );

  useWakeEvery(wake, 1000, () => setNow(Date.now()));

  // The debug switch keeps the trail of slow calls.
  useEffect(() => native.slow.measure(!!settings?.debug), [native, settings?.debug]);

  const projects: Project[] = settings?.projects ?? [];
  const project = projects.find((p) => p.key === settings?.project) ?? projects[0];
  const chief = chiefOf(settings?.chief);
  const rooms = project?.rooms ?? [];
  const hues = (settings?.hues ?? {}) as Record<string, string>;
  const openKey = keyOfAddress(withoutTab(open));
  const openRoom = openKey === chief.key ? chief : rooms.find((r) => r.key === openKey) ?? chief;

  useEffect(() => {
    applyRoomColours(document.documentElement, openRoom.key, hues[openRoom.key]);
  }, [openRoom.key, hues]);

  if (!settings) return null;
  if (!settings.vault) return <Setup native={native} save={saveSettings} />;

  const clock = new Date(now);
  const frame = (what: string, body: ReactNode) => (
    <CrashGuard what={what} note={native.faultNote}>
      {body}
    </CrashGuard>
  );

  const quitDialog = closing ? (
    <QuitDialog
      act={closing.act}
      working={closing.working}
      going={closing.going}
      stage={stage}
      onStay={() => setClosing(null)}
      onLater={
        closing.later
          ? () => {
              closing.later!();
              setClosing(null);
            }
          : undefined
      }
      onQuit={(carryOn) => void closeNow(carryOn)}
    />
  ) : null;

  return (
    <div className="frame">
      {quitDialog}
      <header className="titlebar">
        <span className="brand">
          <span className="emblem" aria-hidden="true" />
          <span className="brandname">Tarn</span>
        </span>
        {note && (
          <span className="notebar" role="status" onClick={() => setNote("")}>
            {note}
          </span>
        )}
        <span className="clock mono" data-testid="clock">
          {two(clock.getHours())}:{two(clock.getMinutes())}:{two(clock.getSeconds())}
        </span>
      </header>
      <div className="body">
        {frame(
          "the department rail",
          <nav className="rail">
            <div className="label">{project?.name ?? ""}</div>
            <button type="button" className={"chief" + (openRoom.key === chief.key ? " on" : "")} onClick={() => setOpen(chief.key)}>
              <span className="dot" style={{ background: "var(--dept-chief-fill)" }} />
              {chief.ru}
            </button>
            {rooms.map((r) => (
              <button
                type="button"
                key={r.key}
                className={"dept" + (openRoom.key === r.key ? " on" : "")}
                onClick={() => setOpen(roomAddress(project?.key, r.key))}
              >
                <span className="dot" style={{ background: `var(--dept-${colourKey(r.key, hues[r.key])}-fill)` }} />
                {r.ru}
              </button>
            ))}
          </nav>,
        )}
        {frame(
          "the department content",
          <main className="center">
            <div className="tabs">
              <span className="tab on">Main</span>
              <span className="tab">Graph</span>
            </div>
            <section className="stage">
              <h1>{openRoom.ru}</h1>
              <p>{openRoom.about}</p>
              <p className="mono">1,000 · 2026</p>
            </section>
          </main>,
        )}
        {frame(
          "the conversation",
          <aside className="pane">
            <div className="label">Conversation</div>
            <p className="muted">Write to «{openRoom.ru}».</p>
          </aside>,
        )}
      </div>
    </div>
  );
}

/** Shown until the settings name a vault. */
function Setup({ native, save }: { native: Native; save: (p: Patch) => Promise<unknown> }) {
  return (
    <div className="setup">
      <h1>Welcome to Tarn</h1>
      <p>Choose the folder where your headquarters keeps its memory.</p>
      <button
        type="button"
        className="prim"
        onClick={async () => {
          const dir = await native.chooseFolder();
          if (dir) await save({ vault: dir });
        }}
      >
        Choose a folder
      </button>
    </div>
  );
}
