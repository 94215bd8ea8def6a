import { describe, expect, it } from "vitest";
import {
  activeTab, agentOf, completeAddress, deptsOf, engineOf, hideTabs, keyOf, keyOfAddress, modelFamily,
  modelListStale, normalizeRooms, projectOfAddress, roomOfAddress, slugOf, tabOf, tabsOf, withoutTab,
} from "./departments";

describe("department lists", () => {
  it("shows neither the retired department, the chief nor a lead; a known dept adds nothing", () => {
    const rooms = normalizeRooms(
      [
        { key: "finance", ru: "Finance" },
        { key: "engineer", ru: "Engineer" },
        { key: "chief", ru: "Chief" },
        { key: "boss", ru: "Boss", role: "lead" },
        { key: "lead", ru: "Lead" },
        { key: "", ru: "Nameless" },
        { key: "tax", ru: "Tax", dept: "finance" },
      ],
      [{ key: "finance", ru: "Finance" }, { key: "design", ru: "Design" }, { key: "engineer", ru: "E" }],
    );
    expect(rooms.map((r) => [r.key, r.dept, r.role])).toEqual([
      ["finance", "finance", "head"],
      ["tax", "finance", "head"],
      ["design", "design", "head"],
    ]);
    expect(deptsOf(rooms).map((d) => d.key)).toEqual(["finance", "design"]);
  });

  it("gives the built-in departments when no list is given", () => {
    expect(normalizeRooms(undefined).map((r) => r.key)).toEqual(["finance", "adviser", "creative"]);
  });
});

describe("addresses", () => {
  it.each([
    { fn: keyOfAddress, args: ["studio/design#@critic"], want: "design" },
    { fn: projectOfAddress, args: ["design", "main"], want: "main" },
    { fn: projectOfAddress, args: ["studio/design#main", "main"], want: "studio" },
    { fn: tabOf, args: ["studio/design#@critic"], want: "" },
    { fn: tabOf, args: ["studio/design#ideas"], want: "ideas" },
    { fn: agentOf, args: ["studio/design#@critic"], want: "critic" },
    { fn: withoutTab, args: ["studio/design#ideas"], want: "studio/design" },
    { fn: roomOfAddress, args: ["studio/design#@critic"], want: "design#@critic" },
    { fn: roomOfAddress, args: ["studio/design#ideas"], want: "design" },
    { fn: completeAddress, args: ["finance", "main"], want: "main/finance" },
    { fn: completeAddress, args: ["chief", "main"], want: "chief" },
    { fn: completeAddress, args: ["studio/design", "main"], want: "studio/design" },
  ] as { fn: (...a: string[]) => string; args: string[]; want: string }[])("$fn.name($args) = $want", ({ fn, args, want }) => {
    expect(fn(...args)).toBe(want);
  });
});

describe("tabs and models", () => {
  it("answers main when the stored tab is hidden", () => {
    hideTabs(["graph"]);
    try {
      expect(activeTab({ design: { at: "graph" } }, "design")).toBe("main");
      expect(tabsOf({}, "design")).toEqual(["main"]);
    } finally {
      hideTabs([]);
    }
  });

  it.each([
    ["", "local"],
    ["qwen3-8b", "local"],
    ["gpt-5.5", "gpt"],
    ["GPT-5.5", "gpt"],
    ["Claude Sonnet 5", "claude"],
  ])("engineOf(%j) = %s", (name, want) => expect(engineOf(name)).toBe(want));

  it.each([
    ["claude-opus-5", "Claude Opus 5", "opus"],
    ["x", "Claude Sonnet 5", "sonnet"],
    ["qwen", "Qwen", "qwen"],
  ])("modelFamily(%s, %s) = %s", (id, name, want) => expect(modelFamily(id, name)).toBe(want));

  it("a live list is stale after an hour", () => {
    expect(modelListStale("live", 1000, 1000 + 3599_000)).toBe(false);
    expect(modelListStale("live", 1000, 1000 + 3600_000)).toBe(true);
    expect(modelListStale("cached", 1000, 1001)).toBe(true);
    expect(modelListStale("live", 0, 1)).toBe(true);
  });
});

describe("keys from names", () => {
  it.each([
    ["Отчёт за май", "otchet-za-mai"],
    ["Щука и Ёж", "schuka-i-ezh"],
    ["!!! ???", "note"],
    ["x".repeat(50), "x".repeat(40)],
  ])("slugOf(%j) = %s", (text, want) => expect(slugOf(text)).toBe(want));

  it("keyOf drops everything but latin letters and digits, cut to 16", () => {
    expect(keyOf("Финансы и Налоги 2026")).toBe("finansyinalogi20");
  });
});
