import { describe, expect, it } from "vitest";
import { appCss, tokensCss } from "./tokens";
import { familiesCss } from "./families";
import { frameCss } from "./frame";
import { layoutCss } from "./layout";
import { keyframes, motionClasses, motionCss } from "./motion";
import { appSheets } from "./sheets";

const defined = new Set([...(tokensCss() + appCss()).matchAll(/(--[\w-]+):/g)].map((m) => m[1]));

describe("style families", () => {
  it.each([
    ["frame", frameCss()],
    ["layout", layoutCss()],
    ["families", familiesCss()],
    ["motion", motionCss()],
  ])("the %s sheet uses only tokens that are defined", (_, css) => {
    const used = [...css.matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]);
    expect(used.filter((v) => !defined.has(v))).toEqual([]);
  });

  it("every sheet's braces pair up", () => {
    let depth = 0;
    for (const ch of appSheets().replace(/"[^"]*"/g, "")) {
      depth += ch === "{" ? 1 : ch === "}" ? -1 : 0;
      expect(depth).toBeGreaterThanOrEqual(0);
    }
    expect(depth).toBe(0);
  });

  it("animates only with declared keyframes, and declares the whole vocabulary", () => {
    const names = motionClasses.flatMap(([, a]) => a.split(",").map((p) => p.trim().split(/\s+/)[0]));
    expect(names.filter((n) => !keyframes[n])).toEqual([]);
    const vocabulary =
      "bubin popin dropin fadein toastin cwtabin pulse blink think drift orbfloat gwfloat tarnspin tprogrun sinstrun cplanbreathe cplanmarch cplanring cplanin cloopbeat crunpulse shimwin shimtxt redo flashbox emark emarkglow drawreveal cdownin nbin nbwave nbswing nrowin mdrow mdspin mdbreath mdtwinkle mdskel micdot mtgbreathe mtgin mtgdot mtgseat";
    expect(vocabulary.split(" ").filter((n) => !keyframes[n])).toEqual([]);
  });

  it("under reduced motion every looping motion stops, and dialogs and spinners stand still", () => {
    const reduced = /@media \(prefers-reduced-motion: reduce\) \{\n([\s\S]*?)\n\}\n/.exec(motionCss())![1];
    for (const [selector, animation] of motionClasses) {
      if (animation.includes("infinite")) expect(reduced, selector).toContain(selector);
    }
    expect(reduced).toMatch(/\.spin[,\s]/);
    expect(reduced).toMatch(/\.dlg, [^{]*\{ animation: none; transition: none; \}/);
  });

  it("a narrow window keeps the window buttons' room at the tab bar's end, none in a browser", () => {
    expect(familiesCss()).toContain(".frame.narrow .tabs { padding-right: var(--tbtns); }");
    expect(appCss()).toMatch(/:root\[data-shell="web"\] \{\n  --tbtns: 0px;/);
  });
});
