import { describe, expect, it } from "vitest";
import { colourKey, contrast, deptColours, hexColours, nameColour, textOn } from "./colours";

describe("department colours", () => {
  it.each([
    { key: "__board", stored: undefined, want: "chief" },
    { key: "finance", stored: undefined, want: "finance" },
    { key: "finance", stored: "#12ABef", want: "#12ABef" },
    { key: "finance", stored: "deputy", want: "deputy" },
    { key: "finance", stored: "#abc", want: "finance" },
  ])("colourKey($key, $stored) = $want", ({ key, stored, want }) => expect(colourKey(key, stored)).toBe(want));

  it("a key outside the built-in ones always hashes to the same palette name, a short hue is ignored", () => {
    const a = colourKey("marketing");
    expect(colourKey("marketing")).toBe(a);
    expect(colourKey("marketing", "#abc")).toBe(a);
    expect(["finance", "adviser", "creative", "engineer", "deputy", "projects", "schedule"]).toContain(a);
  });

  it("lightens the text of a dark custom colour until it reads on the dark ground", () => {
    const c = hexColours("#203040");
    expect(contrast(c.text, "#101216")).toBeGreaterThanOrEqual(4.5);
    expect(hexColours("#F0E0D0").text).toBe("#F0E0D0");
    expect(deptColours("x", "#203040").fill).toBe("#203040");
    expect(deptColours("finance")).toEqual({ fill: "var(--dept-finance-fill)", text: "var(--dept-finance-text)" });
  });

  it.each([["#FFFFFF", "#141416"], ["#000000", "#FFFFFF"], ["red", "#141416"]])("textOn(%s)", (hex, want) => expect(textOn(hex)).toBe(want));

  it("gives an avatar hue from the name", () => {
    expect(nameColour("A")).toBe("hsl(65 45% 42%)");
  });
});
