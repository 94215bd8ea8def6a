// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it } from "vitest";
import { createNative } from "./native";
import { startWindow } from "./start";
import { fakeShell } from "../tests/fake-shell";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function open(hash: string) {
  document.documentElement.className = "";
  document.body.innerHTML = '<div id="boot">Tarn</div><div id="root"></div>';
  location.hash = hash;
  const shell = fakeShell({}, hash.slice(1));
  await act(async () => startWindow(document.getElementById("root"), createNative({ internals: shell })));
  await act(async () => new Promise((r) => setTimeout(r, 320)));
  return shell;
}

describe("secondary windows", () => {
  it.each([
    ["#toasts", "toastwin", "tarn://toasts-ready"],
    ["#pings", "pingwin", "tarn://pings-ready"],
    ["#ghost", "ghostwin", "tarn://ghost-ready"],
  ])("%s drops the boot screen, marks its document and announces itself to the main window", async (hash, cls, ready) => {
    const shell = await open(hash);
    expect(document.getElementById("boot")).toBeNull();
    expect(document.documentElement.classList.contains(cls)).toBe(true);
    expect(shell.emitted).toEqual([{ label: "main", event: ready, payload: null }]);
  });

  it("the toasts window shows the state the main window sends", async () => {
    const shell = await open("#toasts");
    await act(async () => shell.fire("tarn://toasts", { note: "Saved the page", undo: null, update: null, knock: null }));
    expect([...document.querySelectorAll(".toast")].map((t) => t.textContent)).toEqual(["Saved the page"]);
  });

  it("the capture window fills its document", async () => {
    await open("#capture");
    expect(document.getElementById("boot")).toBeNull();
    expect(document.querySelector("#root > .capwin")).not.toBeNull();
  });
});
