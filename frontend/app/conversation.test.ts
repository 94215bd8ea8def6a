import { describe, expect, it } from "vitest";
import { appendLine, defaultZoom, pingBody, pingSkipped, pingTitle, restoreTabs, workingLines } from "./conversation";

describe("conversation lines", () => {
  it("a queued owner line stays below every later work line", () => {
    let lines = appendLine([], { text: "hi", me: true }, 1);
    lines = appendLine(lines, { text: "later", me: true, queued: true }, 2);
    lines = appendLine(lines, { text: "Read a file", tool: true }, 3);
    lines = appendLine(lines, { text: "answer" }, 4);
    expect(lines.map((l) => [l.text, l.at])).toEqual([["hi", 1], ["Read a file", 3], ["answer", 4], ["later", 2]]);
  });
});

describe("pings", () => {
  const ctx = { visible: true, focused: true, open: "main/finance", worker: false, looping: false, inPopout: false };
  it.each([
    { kind: "done" as const, address: "main/finance", want: "you were looking (open main/finance, focused, visible)" },
    { kind: "remind" as const, address: "main/finance", want: undefined },
    { kind: "ask" as const, address: "main/adviser", want: undefined },
  ])("$kind for $address", ({ kind, address, want }) => expect(pingSkipped(kind, address, ctx)).toBe(want));

  it.each([
    ["done", "", "The answer is waiting in Tarn."],
    ["done", "Done. The report is in pages/report.html. Next I will check taxes.", "Done. The report is in pages/report.html."],
    ["ask", "Which bank do you use for the company account, and should I move it? More.", "Which bank do you use for the company account, and should I move it?"],
    ["done", "word ".repeat(40), ("word ".repeat(40)).slice(0, 129) + "…"],
    ["checkin", "x".repeat(200), "x".repeat(129) + "…"],
  ])("%s body of %j", (kind, text, want) => expect(pingBody(kind, text)).toBe(want));

  it("titles by kind", () => {
    expect([pingTitle("ask"), pingTitle("permit"), pingTitle("done"), pingTitle("other")]).toEqual(["Asks you", "Needs your permission", "Finished", "Finished"]);
  });

  it.each([[1366, 0.9], [1920, 1], [2560, 1.1], [3440, 1.25], [3840, 1.5]])("zoom for %d", (side, want) => expect(defaultZoom(side)).toBe(want));
});

describe("closing and tabs", () => {
  it("names who still works", () => {
    expect(
      workingLines([
        { address: "main/finance", name: "Finance", project: "My HQ", running: true },
        { address: "main/finance#report", name: "Finance", project: "My HQ", running: true, worker: true },
        { address: "chief", name: "Chief", running: false, loopRound: 3 },
      ]),
    ).toEqual(["Finance · My HQ is answering", "Finance · My HQ builds a page", "Chief works in a loop (round 3)"]);
  });

  it.each([
    { stored: undefined, pages: [], want: { open: ["main", "graph"], at: "main" } },
    { stored: { open: ["income", "gone", "main"], at: "gone" }, pages: ["income"], want: { open: ["graph", "income", "main"], at: "main" } },
    { stored: { open: ["main", "graph", "income"], at: "income" }, pages: ["income"], want: { open: ["main", "graph", "income"], at: "income" } },
  ])("restores tabs %#", ({ stored, pages, want }) => expect(restoreTabs(stored, pages)).toEqual(want));
});
