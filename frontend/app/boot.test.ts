// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bootDone, bootStatus } from "./boot";

describe("boot screen", () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="boot"><svg></svg><span>Tarn</span></div>';
  });
  const boot = () => document.getElementById("boot");

  it("shows the bar, the running loop and removes the bar", () => {
    bootStatus("a", false, 1.4);
    expect(boot()!.querySelector<HTMLElement>(".bootbar i")!.style.transform).toBe("scaleX(1)");
    bootStatus("b", false, null);
    expect(boot()!.querySelector(".bootbar")!.classList.contains("run")).toBe(true);
    bootStatus("c", true);
    expect(boot()!.querySelector(".bootbar")).toBeNull();
    expect(Array.from(boot()!.children).map((e) => e.tagName)).toEqual(["svg", "SPAN", "SMALL", "BUTTON"]);
    expect(boot()!.querySelector(".bootline")!.textContent).toBe("c");
  });

  it("ignores status after bootDone and removes the screen once", () => {
    vi.useFakeTimers();
    bootDone();
    bootStatus("late", true, 0.5);
    expect(boot()!.querySelector(".bootline")).toBeNull();
    vi.advanceTimersByTime(300);
    expect(boot()).toBeNull();
    bootDone();
    vi.useRealTimers();
  });
});
