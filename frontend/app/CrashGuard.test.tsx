// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CrashGuard } from "./CrashGuard";
import { installFaultCapture } from "./faults";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let failing = true;
function Fragile() {
  if (failing) throw new Error("the list is broken");
  return <p>all fine</p>;
}

afterEach(() => {
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("crash guard", () => {
  it("reports the crash, shows the notice, and draws the screen anew on Try again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const note = vi.fn();
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    failing = true;
    await act(async () => root.render(<CrashGuard what="mail" note={note}><Fragile /></CrashGuard>));
    expect(host.textContent).toContain("Could not show: mail");
    expect(host.textContent).toContain("the list is broken");
    expect(note).toHaveBeenCalledWith("crash", expect.stringContaining("the list is broken"), "main");
    expect(console.error).toHaveBeenCalledWith("Tarn: crashed in «mail»");
    failing = false;
    await act(async () => host.querySelector("button")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(host.textContent).toBe("all fine");
    root.unmount();
  });
});

describe("fault capture", () => {
  it("reports script errors with their place and rejections with their reason", () => {
    const note = vi.fn();
    const off = installFaultCapture(window, note, "capture");
    window.dispatchEvent(new ErrorEvent("error", { message: "x is not defined", filename: "app.js", lineno: 3, colno: 9 }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = undefined;
    window.dispatchEvent(rejection);
    off();
    window.dispatchEvent(new ErrorEvent("error", { message: "after" }));
    expect(note.mock.calls).toEqual([
      ["error", "x is not defined @ app.js:3:9", "capture"],
      ["rejection", "a promise failed", "capture"],
    ]);
  });
});
