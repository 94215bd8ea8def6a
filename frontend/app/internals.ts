// The object that the desktop shell injects into the top frame of the front
// end's own documents. Its presence is what makes a window a desktop window.
// Only the command layer touches it.

/**
 * A framework operation, granted per window label by the capability table.
 * The window operations act on the calling window, or on the window named by
 * an optional `label` argument (the main window places its pop-outs).
 */
export type ShellOp =
  | "window.minimize"
  | "window.toggleMaximize"
  | "window.maximize"
  | "window.close"
  | "window.isMaximized"
  | "window.setPosition" // {x, y} in logical pixels
  | "window.setSize" // {width, height} in logical pixels
  | "window.show"
  | "window.focus"
  | "window.startDragging"
  | "webview.setZoom" // {factor}
  | "dialog.open" // {directory, multiple, title} -> string | string[] | null
  | "process.restart"
  | "app.version" // -> string
  | "path.convertFileSrc"; // {path, protocol} -> string

export interface TarnInternals {
  /** Label of this window: "main", "capture", "toasts", "pings", "ghost", "chat-…". */
  readonly label: string;
  /** Calls a native command; rejects with its error text (a string). */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a `tarn://…` event; resolves to the subscription's id. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  /** Sends an event to every window, or to the window with that label. */
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  /**
   * Hands a message to the shell, as a drop's "tarn-drop:" + nonce: the files
   * of the drop just made on one of our windows go with it, once.
   */
  postMessage(text: string): Promise<void>;
  /**
   * A framework operation on a window or the app; rejects with a text naming
   * the operation when the calling window is not granted it.
   */
  shell(op: ShellOp, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __TARN_INTERNALS__?: TarnInternals;
  }
}

export function internals(): TarnInternals | undefined {
  return typeof window === "undefined" ? undefined : window.__TARN_INTERNALS__;
}
