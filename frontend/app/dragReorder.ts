// Drag to reorder items of a list in the page: the item follows the pointer
// and swaps with its neighbours as it passes them (rules in reorder.ts).
import { isDrag } from "./primitives";
import { moveTo, passes, type Span } from "./reorder";

export interface DropTarget {
  /** Whether the item could be dropped into the neighbour with this id (a folder). */
  into?(id: string): boolean;
  /** Whether something under the pointer takes the item at the release. */
  accepts?(e: MouseEvent): boolean;
}

export interface DragReorderOptions {
  axis: "x" | "y";
  id: string;
  order: readonly string[];
  els: (id: string) => Element | null | undefined;
  /** Items before this position stay where they are. */
  fixed?: number;
  from: MouseEvent;
  done: (order: string[]) => void;
  moved?: () => void;
  target?: DropTarget;
}

/**
 * Starts a drag on a mouse press. Answers a function telling whether the
 * pointer moved far enough to be a drag, so the release is not also a click.
 */
export function dragReorder(o: DragReorderOptions): () => boolean {
  const start = o.order.indexOf(o.id);
  const el = o.els(o.id) as HTMLElement | null | undefined;
  if (start < (o.fixed ?? 0) || !el) return () => false;
  const doc = el.ownerDocument;
  const along = (e: MouseEvent) => (o.axis === "x" ? e.clientX : e.clientY);
  const span = (node: Element): Span => {
    const r = node.getBoundingClientRect();
    return o.axis === "x" ? { start: r.left, size: r.width } : { start: r.top, size: r.height };
  };
  const translate = (px: number) => (o.axis === "x" ? `translateX(${px}px)` : `translateY(${px}px)`);
  const p0 = along(o.from);
  const first = span(el);
  let order = [...o.order];
  let dragging = false;
  let shift = 0;
  // Swaps made in the page, undone at the release so that the view redraws the order itself.
  const swaps: [moved: Element, before: Element][] = [];

  const place = (visual: number) => {
    const layout = span(el).start - shift;
    shift = visual - layout;
    el.style.transform = translate(shift);
  };

  const swap = (forward: boolean) => {
    const i = order.indexOf(o.id);
    const j = forward ? i + 1 : i - 1;
    if (j < (o.fixed ?? 0) || j >= order.length) return false;
    const other = o.els(order[j]) as HTMLElement | null | undefined;
    if (!other || !passes({ start: first.start + (along(last) - p0), size: first.size }, span(other), forward, o.target?.into?.(order[j]) ?? false)) return false;
    const was = span(other).start;
    const parent = el.parentNode!;
    if (forward) {
      parent.insertBefore(other, el);
      swaps.push([other, el]);
    } else {
      parent.insertBefore(el, other);
      swaps.push([el, other]);
    }
    order = moveTo(order, i, j);
    const offset = was - span(other).start;
    other.animate?.([{ transform: translate(offset) }, { transform: "none" }], { duration: 160, easing: "ease-out" });
    return true;
  };

  let last = o.from;
  const move = (e: MouseEvent) => {
    last = e;
    const delta = along(e) - p0;
    if (!dragging) {
      if (!isDrag(delta)) return;
      dragging = true;
      el.classList.add("dragging");
      o.moved?.();
    }
    place(first.start + delta);
    while (swap(true) || swap(false)) place(first.start + delta);
  };

  const up = (e: MouseEvent) => {
    doc.removeEventListener("mousemove", move, true);
    doc.removeEventListener("mouseup", up, true);
    el.style.transform = "";
    el.classList.remove("dragging");
    if (!dragging) return;
    const parent = el.parentNode!;
    for (const [moved, before] of swaps.reverse()) {
      // Undo: put `before` back in front of `moved`.
      parent.insertBefore(before, moved);
    }
    const changed = order.some((id, i) => id !== o.order[i]);
    if (o.target?.accepts?.(e)) return;
    if (changed) o.done(order);
  };

  doc.addEventListener("mousemove", move, true);
  doc.addEventListener("mouseup", up, true);
  return () => dragging;
}
