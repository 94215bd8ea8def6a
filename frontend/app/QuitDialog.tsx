// Asks the owner what happens to the work still running before Tarn quits,
// updates or restarts. Texts are chosen in quit.ts.
import { useEffect, useState } from "react";
import { quitActs, quitLine, quitTitle, stageText, type QuitAct, type UpdateStage, type Working } from "./quit";

export interface QuitDialogProps {
  act: QuitAct;
  working: Working[];
  going: boolean;
  stage?: UpdateStage | null;
  onQuit: (continueNextStart: boolean) => void;
  onStay: () => void;
  /** Offered by the caller only when the act can wait for every department to finish. */
  onLater?: () => void;
}

export function QuitDialog({ act, working, going, stage, onQuit, onStay, onLater }: QuitDialogProps) {
  const [carryOn, setCarryOn] = useState(true);
  const [longWait, setLongWait] = useState(false);
  const a = quitActs[act];
  const busy = working.length > 0;

  // While going, "Stay" comes back at the rights stage or after 15 seconds.
  useEffect(() => {
    if (!going) return setLongWait(false);
    const t = setTimeout(() => setLongWait(true), 15000);
    return () => clearTimeout(t);
  }, [going]);
  const stayFree = !going || stage?.stage === "rights" || longWait;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && stayFree) onStay();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onStay, stayFree]);

  return (
    <div className="overlay">
      <div className={"dlg quitdlg" + (going ? " going" : "")} role="dialog" aria-label={quitTitle(act, working.length)}>
        <h3>{quitTitle(act, working.length)}</h3>
        {busy ? (
          <ul>
            {working.map((w) => (
              <li key={w.at}>
                <b>{w.name}</b> {w.what}
              </li>
            ))}
          </ul>
        ) : null}
        <p className="muted">{quitLine(act, working.length)}</p>
        {going && stage?.stage === "rights" ? (
          <p className="muted">Windows asks for administrator rights — answer its window, or click the shield on the taskbar if it did not come forward.</p>
        ) : null}
        {busy ? (
          <label>
            <input type="checkbox" checked={carryOn} disabled={going} onChange={(e) => setCarryOn(e.currentTarget.checked)} />
            Continue their work the next time Tarn starts
          </label>
        ) : null}
        <div className="dlgfoot">
          <button
            type="button"
            className="ghost"
            onClick={onStay}
            disabled={!stayFree}
            title={going && stayFree ? "Close this window; if Windows lets the update in, Tarn still closes" : undefined}
          >
            Stay
          </button>
          {a.later && busy && onLater ? (
            <button type="button" className="ghost" onClick={onLater} disabled={going} title="Nothing is cut off: Tarn waits until every department is done, then does it">
              {a.later}
            </button>
          ) : null}
          <button type="button" className={"prim" + (busy ? " danger" : "")} autoFocus disabled={going} onClick={() => onQuit(carryOn)}>
            {going ? stageText(stage) : busy ? a.anyway : a.plain}
          </button>
        </div>
      </div>
    </div>
  );
}
