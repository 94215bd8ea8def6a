// The roots of the windows besides the main one. Each marks its document,
// subscribes to what the main window sends it and announces itself; their
// cards and actions are built on these roots.
import { useEffect, useState } from "react";
import type { Native } from "./native";

export interface WindowProps {
  native: Native;
}

/** Marks the document with the window's root class while mounted. */
function useRootClass(name: string): void {
  useEffect(() => {
    const root = document.documentElement;
    root.classList.add(name);
    return () => root.classList.remove(name);
  }, [name]);
}

/** Subscribes to the state the main window sends, then says it is ready for it. */
function useFromMain<T>(native: Native, event: string, ready: string): T | null {
  const [state, setState] = useState<T | null>(null);
  useEffect(() => {
    const off = native.listen(event, (p) => setState((p ?? null) as T | null));
    void native.emitTo("main", ready).catch(() => undefined);
    return off;
  }, [native, event, ready]);
  return state;
}

interface ToastState {
  note?: string | null;
  undo?: string | null;
}

export function ToastsWindow({ native }: WindowProps) {
  useRootClass("toastwin");
  const state = useFromMain<ToastState>(native, "tarn://toasts", "tarn://toasts-ready");
  const cards = [state?.note, state?.undo].filter((t): t is string => typeof t === "string" && t !== "");
  return (
    <div className="toasts">
      {cards.map((text) => (
        <div className="toast" key={text}>
          {text}
        </div>
      ))}
    </div>
  );
}

export function PingsWindow({ native }: WindowProps) {
  useRootClass("pingwin");
  useFromMain<unknown>(native, "tarn://pings", "tarn://pings-ready");
  return <div className="pings" />;
}

export function GhostWindow({ native }: WindowProps) {
  useRootClass("ghostwin");
  useEffect(() => void native.emitTo("main", "tarn://ghost-ready").catch(() => undefined), [native]);
  return <div className="gw" />;
}

export function CaptureWindow(_: WindowProps) {
  return (
    <div className="capwin">
      <div className="capbar">
        <span className="label">Capture</span>
      </div>
      <div className="capbody" />
    </div>
  );
}

/** The root a window's name chooses; none for an unknown name. */
export const secondaryRoots: Record<string, (p: WindowProps) => JSX.Element> = {
  capture: CaptureWindow,
  toasts: ToastsWindow,
  pings: PingsWindow,
  ghost: GhostWindow,
};
