// When a dragged item swaps with a neighbour. Positions are along the drag's
// axis; no DOM here.

export interface Span {
  start: number;
  size: number;
}

/**
 * Whether the dragged item, at span `me`, takes the place of its neighbour.
 * forward: the neighbour follows it. An ordinary neighbour swaps when the
 * item's centre passes its middle; one the item could be dropped into only
 * when the item's leading (or trailing, going forward) edge passes its own.
 */
export function passes(me: Span, other: Span, forward: boolean, into = false): boolean {
  if (into) return forward ? me.start + me.size > other.start + other.size : me.start < other.start;
  const centre = me.start + me.size / 2;
  const middle = other.start + other.size / 2;
  return forward ? centre > middle : centre < middle;
}

/** Moves one id of an order to another index. */
export function moveTo(order: readonly string[], from: number, to: number): string[] {
  const out = [...order];
  const [id] = out.splice(from, 1);
  out.splice(to, 0, id);
  return out;
}
