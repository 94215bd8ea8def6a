// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { MainWindow } from "./MainWindow";
import { createNative } from "./native";
import { createWakeTable } from "./util/wake";
import { fakeShell } from "../tests/fake-shell";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function mount(settings: unknown) {
  const shell = fakeShell({ load_config: () => settings, save_config: () => "p" });
  const native = createNative({ internals: shell });
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(<MainWindow native={native} wake={createWakeTable()} />));
  await act(async () => new Promise((r) => setTimeout(r, 0)));
  return { shell, host, root };
}

describe("main window", () => {
  it("shows the setup screen while the settings name no vault", async () => {
    const { host, root } = await mount(null);
    expect(host.textContent).toContain("Choose the folder where your headquarters keeps its memory.");
    root.unmount();
  });

  it("shows a note from its pages and records it", async () => {
    const { host, shell, root } = await mount({ vault: "D:\\V", projects: [{ key: "main", name: "HQ", rooms: [{ key: "finance", ru: "Finance" }] }] });
    expect(host.querySelectorAll(".rail button")).toHaveLength(2);
    expect(shell.calls.filter((c) => c.command === "save_config")).toHaveLength(0);
    await act(async () => void window.dispatchEvent(new CustomEvent("tarn:note", { detail: "Could not write the page to disk: full" })));
    expect(host.querySelector("[role=status]")?.textContent).toBe("Could not write the page to disk: full");
    expect(shell.calls.find((c) => c.command === "fault_note")?.args).toEqual({ kind: "note", text: "Could not write the page to disk: full", at: "main" });
    root.unmount();
  });

  it("quits at once when nothing works; asks first while a loop runs, and empties the loops without the checkbox", async () => {
    const idle = await mount({ vault: "D:\\V", projects: [{ key: "main", name: "HQ", rooms: [] }] });
    await act(async () => idle.shell.fire("tarn://quit", "tray"));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(idle.shell.calls.map((c) => c.command).filter((c) => c.startsWith("quit"))).toEqual(["quit_ack", "quit_now"]);
    expect(idle.shell.calls.find((c) => c.command === "quit_now")?.args).toEqual({ why: "tray" });
    idle.root.unmount();

    const busy = await mount({ vault: "D:\\V", loops: [{ room: "main/finance", round: 2 }], projects: [{ key: "main", name: "HQ", rooms: [{ key: "finance", ru: "Finance" }] }] });
    await act(async () => busy.shell.fire("tarn://quit"));
    expect(busy.host.querySelector(".quitdlg li")?.textContent).toBe("Finance · HQ works in a loop (round 3)");
    expect(busy.shell.calls.some((c) => c.command === "quit_now")).toBe(false);
    const box = busy.host.querySelector<HTMLInputElement>(".quitdlg input[type=checkbox]")!;
    expect(box.checked).toBe(true);
    await act(async () => box.click());
    const quit = [...busy.host.querySelectorAll<HTMLButtonElement>(".quitdlg button")].find((b) => b.textContent === "Quit anyway")!;
    await act(async () => {
      quit.click();
      await new Promise((r) => setTimeout(r, 20));
    });
    const saved = busy.shell.calls.filter((c) => c.command === "save_config").map((c) => (c.args as { value: { loops?: unknown } }).value.loops);
    expect(saved[0]).toEqual([]);
    expect(busy.shell.calls.at(-1)?.command).toBe("quit_now");
    busy.root.unmount();
  });
});
