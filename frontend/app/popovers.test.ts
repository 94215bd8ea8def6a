// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { closeAllPopovers, openPopover, touchHints } from "./popovers";

describe("popovers", () => {
  it("opening one closes the other; a press outside closes, inside does not", () => {
    document.body.innerHTML = '<div id="a"><button id="in">x</button></div><div id="b"></div><p id="out"></p>';
    const closeA = vi.fn();
    const closeB = vi.fn();
    const offA = openPopover(document, closeA, () => [document.getElementById("a")]);
    openPopover(document, closeB, () => [document.getElementById("b")]);
    expect(closeA).toHaveBeenCalledTimes(1);
    offA();
    document.getElementById("in")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(closeB).toHaveBeenCalledTimes(1);
    const closeC = vi.fn();
    openPopover(document, closeC, () => [document.getElementById("b")]);
    document.getElementById("b")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(closeC).not.toHaveBeenCalled();
    document.body.insertAdjacentHTML("beforeend", '<span class="tip-on"></span>');
    closeAllPopovers(document);
    expect(closeC).toHaveBeenCalledTimes(1);
    expect(document.querySelectorAll(".tip-on")).toHaveLength(0);
  });
});

describe("touch hints", () => {
  it("a touch toggles the hint it lands on and hides the others; a mouse does nothing", () => {
    document.body.innerHTML = '<b id="a" data-hint="A"><i id="ai"></i></b><b id="b" data-hint="B"></b>';
    const off = touchHints(document);
    const press = (id: string, pointerType: string) =>
      document.getElementById(id)!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerType }));
    press("ai", "touch");
    expect(document.getElementById("a")!.classList.contains("tip-on")).toBe(true);
    press("b", "pen");
    expect([...document.querySelectorAll(".tip-on")].map((e) => e.id)).toEqual(["b"]);
    press("b", "mouse");
    press("b", "touch");
    expect(document.querySelectorAll(".tip-on")).toHaveLength(0);
    off();
  });
});
