// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { QuitDialog, type QuitDialogProps } from "./QuitDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const working = [{ at: "main/finance", name: "Finance · HQ", what: "is answering" }];

async function render(props: Partial<QuitDialogProps>) {
  const host = document.createElement("div");
  document.body.replaceChildren(host);
  const root = createRoot(host);
  const all: QuitDialogProps = { act: "update", working, going: false, onQuit: vi.fn(), onStay: vi.fn(), onLater: vi.fn(), ...props };
  await act(async () => root.render(<QuitDialog {...all} />));
  const button = (text: string) => [...host.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
  return { host, root, all, button, rerender: (p: Partial<QuitDialogProps>) => act(async () => root.render(<QuitDialog {...all} {...p} />)) };
}

describe("quit dialog", () => {
  afterEach(() => void vi.useRealTimers());

  it("offers the later choice of an update, and quits with the switch as set", async () => {
    const d = await render({});
    expect(d.host.querySelector("h3")!.textContent).toBe("Update Tarn while departments are working?");
    await act(async () => d.button("Update when they finish")!.click());
    expect(d.all.onLater).toHaveBeenCalled();
    await act(async () => d.host.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
    await act(async () => d.button("Update anyway")!.click());
    expect(d.all.onQuit).toHaveBeenCalledWith(false);
    d.root.unmount();
  });

  it("keeps Stay shut while going, except at the rights stage or after 15 seconds; Escape stays", async () => {
    vi.useFakeTimers();
    const d = await render({ act: "quit", going: true, stage: { stage: "download", got: 5242880, total: 15728640 } });
    expect(d.button("Downloading 5.0 of 15.0 MB…")).toBeDefined();
    expect(d.button("Stay")!.disabled).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(d.all.onStay).not.toHaveBeenCalled();
    await d.rerender({ stage: { stage: "rights" } });
    expect(d.button("Stay")!.disabled).toBe(false);
    await d.rerender({ stage: { stage: "closing" } });
    expect(d.button("Stay")!.disabled).toBe(true);
    await act(async () => void vi.advanceTimersByTime(15000));
    expect(d.button("Stay")!.disabled).toBe(false);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(d.all.onStay).toHaveBeenCalledTimes(1);
    d.root.unmount();
  });

  it("with nothing running says so and offers the plain act", async () => {
    const d = await render({ act: "restart", working: [] });
    expect(d.host.textContent).toContain("Everyone has finished");
    expect(d.host.textContent).toContain("Nothing will be cut off — restart now.");
    expect(d.button("Restart")).toBeDefined();
    expect(d.host.querySelector("input[type=checkbox]")).toBeNull();
    d.root.unmount();
  });
});
