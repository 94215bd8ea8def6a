// What every window does first: fault capture, the document's flags, the
// guards, the wall-clock timers driven by the heartbeat, and its root.
import { bootDone } from "./boot";
import { createRoot } from "react-dom/client";
import { appSheets } from "../styles/sheets";
import { installFaultCapture, windowName } from "./faults";
import { MainWindow } from "./MainWindow";
import { secondaryRoots } from "./windows";
import { native as nativeLayer, type Native } from "./native";
import { touchHints } from "./popovers";
import { createWakeTable, type WakeTable } from "./util/wake";

/** The window's timer table; the main window's is driven by the heartbeat too. */
export const wake: WakeTable = createWakeTable();

/** Adds the style sheets as constructed sheets, which the page's policy allows without a nonce. */
export function applyStyles(doc: Document): void {
  const text = appSheets();
  if ("adoptedStyleSheets" in doc && typeof CSSStyleSheet !== "undefined" && "replaceSync" in CSSStyleSheet.prototype) {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
    return;
  }
  const style = doc.createElement("style");
  style.textContent = text;
  doc.head.appendChild(style);
}

function isEditable(el: Element | null): boolean {
  return !!el?.closest("input, textarea, [contenteditable=''], [contenteditable='true']");
}

export function startWindow(host: HTMLElement | null, native: Native = nativeLayer()): void {
  const doc = host?.ownerDocument ?? document;
  const win = doc.defaultView ?? window;
  const name = windowName(win.location.hash);

  installFaultCapture(win, native.faultNote, name);
  doc.addEventListener("contextmenu", (e) => {
    const sel = win.getSelection()?.toString() ?? "";
    if (!isEditable(e.target as Element) && !sel) e.preventDefault();
  });
  touchHints(doc);
  doc.documentElement.dataset.theme = "dark";
  doc.documentElement.dataset.shell = native.isDesktop ? "desktop" : "web";
  for (const type of ["dragover", "drop"]) {
    win.addEventListener(type, (e) => {
      const ev = e as DragEvent;
      if (!ev.defaultPrevented && ev.dataTransfer?.types.includes("Files")) ev.preventDefault();
    });
  }
  applyStyles(doc);

  if (name !== "main") {
    bootDone();
    const Root = secondaryRoots[name];
    if (host && Root) createRoot(host).render(<Root native={native} />);
    return;
  }
  if (native.isDesktop) native.listen("tarn://beat", () => wake.check());
  doc.addEventListener("visibilitychange", () => wake.check());
  if (host) createRoot(host).render(<MainWindow native={native} wake={wake} dropBoot={bootDone} />);
}
