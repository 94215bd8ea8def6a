// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { dragReorder } from "./dragReorder";

// A column of 40-pixel rows laid out by their place in the list, moved by their transform.
function column(ids: string[]) {
  const list = document.createElement("ul");
  for (const id of ids) {
    const li = document.createElement("li");
    li.id = id;
    li.getBoundingClientRect = () => {
      const i = [...list.children].indexOf(li);
      const shift = Number(/translateY\((-?[\d.]+)px\)/.exec(li.style.transform)?.[1] ?? 0);
      return { top: i * 40 + shift, height: 40, left: 0, width: 100, right: 100, bottom: i * 40 + shift + 40, x: 0, y: i * 40 + shift, toJSON() {} } as DOMRect;
    };
    list.appendChild(li);
  }
  document.body.replaceChildren(list);
  const order = () => [...list.children].map((c) => c.id);
  return { list, order };
}

const mouse = (type: string, clientY: number) => new MouseEvent(type, { clientX: 0, clientY, bubbles: true });

function drag(ids: string[], id: string, moves: number[], extra: Partial<Parameters<typeof dragReorder>[0]> = {}) {
  const { order } = column(ids);
  const done = vi.fn();
  const moved = vi.fn();
  const y0 = ids.indexOf(id) * 40 + 20;
  const wasDrag = dragReorder({ axis: "y", id, order: ids, els: (k) => document.getElementById(k), from: mouse("mousedown", y0), done, moved, ...extra });
  for (const dy of moves) document.dispatchEvent(mouse("mousemove", y0 + dy));
  const during = order();
  document.dispatchEvent(mouse("mouseup", y0 + (moves.at(-1) ?? 0)));
  return { done, moved, wasDrag: wasDrag(), during, after: order() };
}

describe("drag to reorder", () => {
  it("a move of 3 pixels is a click; 4 pixels is a drag", () => {
    const click = drag(["a", "b", "c"], "a", [3]);
    expect([click.wasDrag, click.moved.mock.calls.length, click.done.mock.calls.length]).toEqual([false, 0, 0]);
    const small = drag(["a", "b", "c"], "a", [4]);
    expect([small.wasDrag, small.moved.mock.calls.length, small.done.mock.calls.length]).toEqual([true, 1, 0]);
  });

  it("swaps past a neighbour's middle and hands over the new order; the page is put back for the view to redraw", () => {
    const r = drag(["a", "b", "c"], "a", [10, 30, 65, 85]);
    expect(r.during).toEqual(["b", "c", "a"]);
    expect(r.done).toHaveBeenCalledWith(["b", "c", "a"]);
    expect(r.after).toEqual(["a", "b", "c"]);
    expect(r.moved).toHaveBeenCalledTimes(1);
  });

  it("keeps the fixed items in front, and a drop target that takes the item changes nothing", () => {
    const fixed = drag(["chief", "a", "b"], "b", [-10, -70], { fixed: 1 });
    expect(fixed.done).toHaveBeenCalledWith(["chief", "b", "a"]);
    expect(drag(["chief", "a"], "chief", [40], { fixed: 1 }).wasDrag).toBe(false);
    const dropped = drag(["a", "b", "c"], "a", [30], { target: { accepts: () => true } });
    expect(dropped.done).not.toHaveBeenCalled();
  });

  it("goes into a folder's place only once its edge passes the folder's end", () => {
    const into = { target: { into: (id: string) => id === "b" } };
    expect(drag(["a", "b", "c"], "a", [10, 30], into).done).not.toHaveBeenCalled();
    expect(drag(["a", "b", "c"], "a", [10, 41], into).done).toHaveBeenCalledWith(["b", "a", "c"]);
  });
});
