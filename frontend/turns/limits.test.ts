import { describe, expect, it } from "vitest";
import { carryNeedsYes, carryText, drawFailedText, findTrashed, serviceCeilingText } from "./limits";

describe("restoring pages", () => {
  const cards = [
    { slot: "1", kind: "page", label: "Report May", from: "D:\\V\\main\\Finance", at: 1 },
    { slot: "2", kind: "page", label: "report", from: "D:\\V\\main\\finance", at: 2 },
    { slot: "3", kind: "room", label: "Report", from: "D:\\V\\main\\finance", at: 3 },
    { slot: "4", kind: "page", label: "Taxes", from: "D:\\V\\main\\adviser", at: 4 },
  ];
  it.each([
    { text: "REPORT", slot: "2" },
    { text: "may", slot: "1" },
    { text: "", slot: "2" },
  ])("finds «$text»", ({ text, slot }) => {
    const r = findTrashed(cards, "finance", text);
    expect("card" in r && r.card.slot).toBe(slot);
  });

  it("says what there is when nothing matches", () => {
    expect(findTrashed(cards, "finance", "budget")).toEqual({ line: "nothing like «budget» in the trash — there is: report · Report May" });
    expect(findTrashed(cards, "creative", "")).toEqual({ line: "nothing like «the last one» in the trash for this department" });
  });
});

describe("carrying pages", () => {
  it.each([
    ["move-page", { sharedTarget: false, fromPinned: false, toPinned: false }, "it takes the page away from its department"],
    ["copy-page", { sharedTarget: true, fromPinned: false, toPinned: false }, "the project it goes to is shared with a partner"],
    ["copy-page", { sharedTarget: false, fromPinned: true, toPinned: false }, "it comes from a private department into one a cloud model reads"],
    ["copy-page", { sharedTarget: false, fromPinned: true, toPinned: true }, undefined],
  ] as const)("%s %j", (op, c, want) => expect(carryNeedsYes(op, c)).toBe(want));

  it("tells what a copy brought", () => {
    expect(carryText({ files: ["pages/a.html", "pages/a-1.png", "ledger.db"], rows: [["sales", 4], ["costs", 1]], kept: ["clients"] })).toBe(
      "2 files · rows: sales 4, costs 1 · not mixed — here clients already has own rows, the page shows them",
    );
    expect(carryText({ files: ["pages/a.html"], rows: [], kept: [] })).toBe("1 file");
  });

  it("words the ceilings", () => {
    expect(serviceCeilingText()).toMatch(/^8 calls outside in one turn — that is the ceiling\./);
    expect(drawFailedText("busy", "hero.png")).toMatch(/^ChatGPT did not draw hero\.png: busy\. Nothing is coming/);
  });
});
