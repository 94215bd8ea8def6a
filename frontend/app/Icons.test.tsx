// @vitest-environment happy-dom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { icons } from "./iconset";
import { IconPicker, ProjectIcon } from "./Icons";
import { isIconValue } from "./primitives";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function render(node: React.ReactNode) {
  const host = document.createElement("div");
  document.body.replaceChildren(host);
  const root = createRoot(host);
  await act(async () => root.render(node));
  return { host, root };
}

describe("icons", () => {
  it("holds the 65 built-in icons under valid, distinct ids", () => {
    expect(icons).toHaveLength(65);
    expect(new Set(icons.map((i) => i.id)).size).toBe(65);
    expect(icons.every((i) => isIconValue(i.id) && i.d.length > 0)).toBe(true);
    expect(icons.slice(0, 3).map((i) => i.title)).toEqual(["folder", "home", "star"]);
  });

  it("draws a stored own icon from its checked shapes only", async () => {
    const value = 'own:0 0 48 48|1.7|<path d="M1 1L5 5" onload="x()"/><script>alert(1)</script><image href="x.png"/><g transform="scale(2)"><circle r="3" cx="4" cy="4"/></g>';
    const { host, root } = await render(<ProjectIcon icon={value} />);
    const svg = host.querySelector("svg")!;
    expect(svg.getAttribute("stroke-width")).toBe("3.4");
    expect([...svg.querySelectorAll("*")].map((e) => e.tagName.toLowerCase())).toEqual(["path", "g", "circle"]);
    expect(svg.querySelector("path")!.getAttributeNames().sort()).toEqual(["d"]);
    await act(async () => root.render(<ProjectIcon icon={"own:0 0 24 24|0|<path d=\"M0 0h4v4z\" fill-rule=\"evenodd\"/>"} />));
    expect([host.querySelector("svg")!.getAttribute("fill"), host.querySelector("path")!.getAttribute("fill-rule")]).toEqual(["currentColor", "evenodd"]);
    await act(async () => root.render(<ProjectIcon icon="no-such-icon" />));
    expect(host.innerHTML).toBe("");
    root.unmount();
  });
});

describe("icon picker", () => {
  async function upload(host: HTMLElement, text: string) {
    const input = host.querySelector<HTMLInputElement>("input[type=file]")!;
    Object.defineProperty(input, "files", { configurable: true, value: [new File([text], "i.svg", { type: "image/svg+xml" })] });
    await act(async () => {
      input.dispatchEvent(new Event("change", { bubbles: true }));
      await new Promise((r) => setTimeout(r, 0));
    });
  }

  it("takes the shapes of an SVG file, shows a refused file's reason, and sets the line weight", async () => {
    const onChange = vi.fn();
    const { host, root } = await render(<IconPicker name="Garden" value="leaf" onChange={onChange} onClose={() => {}} />);
    expect(host.querySelector("h3")!.textContent).toBe("Icon for «Garden»");
    expect(host.querySelectorAll(".icongrid button")).toHaveLength(66);
    expect(host.textContent).toContain("Add my own…");

    await upload(host, '<svg viewBox="0 0 48 48"><path d="M0 0L4 4" style="fill:red" onclick="go()"/></svg>');
    expect(onChange).toHaveBeenLastCalledWith('own:0 0 48 48|1.7|<path d="M0 0L4 4"/>');

    await upload(host, '<svg><use href="#a"/></svg>');
    expect(host.querySelector(".cfgerr")!.textContent).toBe("no shapes in the file — nothing to draw");

    await act(async () => root.render(<IconPicker name="Garden" value={'own:0 0 48 48|1.7|<path d="M0 0L4 4"/>'} onChange={onChange} onClose={() => {}} />));
    expect(host.textContent).toContain("Replace my own…");
    expect(host.textContent).toContain("your icon is in use");
    const heavy = [...host.querySelectorAll(".iconweights button")].find((b) => b.textContent === "heavy")!;
    await act(async () => void (heavy as HTMLButtonElement).click());
    expect(onChange).toHaveBeenLastCalledWith('own:0 0 48 48|3.6|<path d="M0 0L4 4"/>');
    root.unmount();
  });
});
