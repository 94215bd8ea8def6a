// Asks the owner what happens to the work still running before Tarn closes.
import { useState } from "react";

export interface QuitDialogProps {
  /** What is still working, one line each. */
  lines: string[];
  /** Offered only when the action can wait for every department to finish. */
  onLater?: () => void;
  onStay: () => void;
  /** Runs the close steps; the dialog shows that it is going meanwhile. */
  onQuit: (carryOn: boolean) => Promise<unknown>;
}

export function QuitDialog({ lines, onLater, onStay, onQuit }: QuitDialogProps) {
  const [carryOn, setCarryOn] = useState(true);
  const [going, setGoing] = useState(false);
  const quit = async () => {
    setGoing(true);
    try {
      await onQuit(carryOn);
    } finally {
      setGoing(false);
    }
  };
  return (
    <div className="overlay">
      <div className={"dlg quitdlg" + (going ? " going" : "")} role="dialog" aria-label="Still working">
        <h3>Still working</h3>
        <ul>
          {lines.map((l) => (
            <li key={l}>{l}</li>
          ))}
        </ul>
        <label>
          <input type="checkbox" checked={carryOn} onChange={(e) => setCarryOn(e.currentTarget.checked)} />
          Continue their work the next time Tarn starts
        </label>
        <div className="dlgfoot">
          <button type="button" className="ghost" onClick={onStay}>
            Stay
          </button>
          {onLater ? (
            <button type="button" className="ghost" onClick={onLater}>
              Later
            </button>
          ) : null}
          <button type="button" className="prim" onClick={() => void quit()} disabled={going}>
            {going ? "going" : "Quit"}
          </button>
        </div>
      </div>
    </div>
  );
}
