// Only one popover is open at a time in a document: opening one closes the
// others; a press outside a popover's own elements closes it.
import { useEffect } from "react";

interface Entry {
  close: () => void;
  inside: () => (Element | null)[];
}

const registries = new WeakMap<Document, Set<Entry>>();

function registry(doc: Document): Set<Entry> {
  let set = registries.get(doc);
  if (!set) {
    set = new Set();
    registries.set(doc, set);
    // Seen before other handlers, so a press that opens another popover closes this one first.
    doc.addEventListener(
      "pointerdown",
      (e) => {
        const target = e.target as Node | null;
        for (const entry of [...set!]) {
          if (!entry.inside().some((el) => el && target && el.contains(target))) entry.close();
        }
      },
      true,
    );
    doc.defaultView?.addEventListener("blur", () => {
      const active = doc.activeElement as HTMLInputElement | null;
      if (active?.type === "color" || active?.type === "file") return;
      closeAllPopovers(doc);
    });
  }
  return set;
}

/** Registers an open popover; answers the function that unregisters it. */
export function openPopover(doc: Document, close: () => void, inside: () => (Element | null)[]): () => void {
  const set = registry(doc);
  for (const other of [...set]) other.close();
  const entry = { close, inside };
  set.add(entry);
  return () => set.delete(entry);
}

export function closeAllPopovers(doc: Document = document): void {
  for (const entry of [...registry(doc)]) entry.close();
  for (const el of doc.querySelectorAll(".tip-on")) el.classList.remove("tip-on");
}

/** While `open`, the popover is the document's one open popover. */
export function usePopover(open: boolean, close: () => void, inside: () => (Element | null)[], doc: Document = document): void {
  useEffect(() => (open ? openPopover(doc, close, inside) : undefined), [open, close, inside, doc]);
}

/** A touch or pen press on an element with a hint toggles its hint and hides the others. */
export function touchHints(doc: Document): () => void {
  const onDown = (e: PointerEvent) => {
    if (e.pointerType !== "touch" && e.pointerType !== "pen") return;
    const el = (e.target as Element | null)?.closest?.("[data-hint]") ?? null;
    for (const other of doc.querySelectorAll(".tip-on")) if (other !== el) other.classList.remove("tip-on");
    el?.classList.toggle("tip-on");
  };
  doc.addEventListener("pointerdown", onDown);
  return () => doc.removeEventListener("pointerdown", onDown);
}
