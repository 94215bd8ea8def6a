import { describe, expect, it } from "vitest";
import { iconStroke, isDrag, isIconValue, moodOf, orderBy, ownIcon, placeBelow, placeInside, readOwnIcon, readSvgIcon, stepKind } from "./primitives";

describe("moods and steps", () => {
  it.each([
    [{ busy: true, doing: "run" as const }, "run"],
    [{ busy: true }, "think"],
    [{ looping: true }, "think"],
    [{ asking: true, waiting: true }, "ask"],
    [{ asking: true, here: true }, "dot"],
    [{ waiting: true }, "done"],
    [{}, "dot"],
  ])("moodOf(%j) = %s", (s, want) => expect(moodOf(s)).toBe(want));

  it.each([
    ["Read", undefined, "read"], ["GREP", undefined, "read"], ["MultiEdit", undefined, "write"], ["PowerShell", undefined, "run"],
    ["WebFetch", undefined, "web"], ["mcp__x", undefined, "think"], ["Task", { subagent_type: "web-fetch" }, "web"],
    ["Agent", { subagent_type: "explorer" }, "think"], ["Agent", {}, "think"],
  ])("stepKind(%s, %j) = %s", (tool, input, want) => expect(stepKind(tool, input)).toBe(want));

  it("a drag of 3 pixels is a click; 4 is a drag", () => {
    expect(isDrag(3)).toBe(false);
    expect(isDrag(-4)).toBe(true);
  });
});

describe("placement and order", () => {
  it("keeps a box inside the viewport", () => {
    expect(placeInside(990, -5, { w: 100, h: 50 }, { w: 1000, h: 800 })).toEqual({ left: 892, top: 8 });
  });

  it("puts a box below its anchor, or above when it would pass the bottom", () => {
    const anchor = { left: 100, top: 700, right: 200, bottom: 720 };
    expect(placeBelow({ ...anchor, top: 100, bottom: 120 }, { w: 50, h: 60 }, { w: 1000, h: 800 }, "right")).toEqual({ top: 124, left: 150 });
    expect(placeBelow(anchor, { w: 50, h: 120 }, { w: 1000, h: 800 })).toEqual({ top: 576, left: 100 });
  });

  it("orders by the given keys, the rest in their own order", () => {
    expect(orderBy(["a", "b", "c", "d"], ["c", "a"], (x) => x)).toEqual(["c", "a", "b", "d"]);
  });
});

describe("own icons", () => {
  it("an SVG with only a use element has no shapes", () => {
    expect(readSvgIcon('<svg viewBox="0 0 24 24"><use href="#a"/></svg>')).toEqual({ why: "no shapes in the file — nothing to draw" });
  });

  it("keeps paths without styles, handlers, links and colours", () => {
    const r = readSvgIcon(
      '<svg width="48" height="32"><defs><path d="M0 0"/></defs><script>alert(1)</script>' +
        '<g transform="translate(1 2)" id="x"><path d="M1 1L5 5z" style="fill:red" onclick="alert(1)" fill="red" fill-rule="evenodd"/></g>' +
        '<circle cx="-1.5" cy="2" r="-3"/><rect x="1" y="1" width="2" height="2" href="javascript:x"><g></svg>',
    );
    expect(r).toEqual({
      ok: {
        box: "0 0 48 32",
        body: '<g transform="translate(1 2)"><path d="M1 1L5 5z" fill-rule="evenodd"/></g><circle cx="-1.5" cy="2"/><rect x="1" y="1" width="2" height="2"/><g></g>',
      },
    });
  });

  it.each([
    ["", "the file is empty or too large for an icon"],
    ["<html></html>", "this is not an SVG file"],
    ['<svg viewBox="0 0 24 24">' + '<path d="M1 1"/>'.repeat(4000) + "</svg>", "the icon is too complex — a simple silhouette works better"],
  ])("refuses %#", (text, want) => expect(readSvgIcon(text)).toEqual({ why: want }));

  it("reads own icon values with and without a weight", () => {
    const v = ownIcon({ box: "0 0 48 48", weight: 2.6, body: "<path d='a|b'/>" });
    expect(readOwnIcon(v)).toEqual({ box: "0 0 48 48", weight: 2.6, body: "<path d='a|b'/>" });
    expect(readOwnIcon("own:0 0 24 24|<path/>")).toEqual({ box: "0 0 24 24", weight: 1.7, body: "<path/>" });
    expect(readOwnIcon("own:|x")).toBeUndefined();
    expect(isIconValue("rocket")).toBe(true);
    expect(isIconValue("Rocket!")).toBe(false);
    expect(isIconValue(v)).toBe(true);
    expect(iconStroke(1.7, "0 0 48 48")).toBe(3.4);
    expect(iconStroke(1, "")).toBe(1);
  });
});
