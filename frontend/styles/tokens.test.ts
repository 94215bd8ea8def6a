import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { contrast } from "../app/colours";
import { hues, neutrals, semantic, tokensCss } from "./tokens";

describe("design tokens", () => {
  it("the page kit's copy is generated from the same source (npm run tokens)", () => {
    expect(readFileSync(join(__dirname, "..", "_kit", "tokens.css"), "utf8")).toBe(tokensCss());
  });

  const cases = (["light", "dark"] as const).flatMap((theme) =>
    Object.entries({ ...hues, ...semantic }).map(([name, pair]) => ({ theme, name, text: pair[theme][2], surface: neutrals.surface[theme === "light" ? 0 : 1] })),
  );
  it.each(cases)("$theme $name text reaches 4.5:1 on the surface", ({ text, surface }) => {
    expect(contrast(text, surface)).toBeGreaterThanOrEqual(4.5);
  });

  it("muted text meets 4.5:1 on the surface in both themes", () => {
    expect(contrast(neutrals.muted[0], neutrals.surface[0])).toBeGreaterThanOrEqual(4.5);
    expect(contrast(neutrals.muted[1], neutrals.surface[1])).toBeGreaterThanOrEqual(4.5);
  });

  it("selects the dark values by attribute, and by the system only without one", () => {
    const css = tokensCss();
    expect(css).toContain(':root[data-theme="dark"] {\n  color-scheme: dark;\n  --n-ground: #151515;');
    expect(css).toContain('@media (prefers-color-scheme: dark) {\n:root:not([data-theme="light"]) {');
    expect(css).toContain(':root[data-room="schedule"] {\n  --room: var(--dept-schedule-fill);');
    expect(css).toMatch(/@media \(prefers-reduced-motion: reduce\) \{\n:root \{\n  --dur-fast: 0ms;/);
  });
});
