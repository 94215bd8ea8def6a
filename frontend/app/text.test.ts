import { describe, expect, it } from "vitest";
import {
  askAgain, attachBlock, attachLines, attachedPaths, chooseLanguage, detectLanguage, factsText, hearLanguage, inlineMarks,
  joinQueued, mostFrequent, readCsv, readQueued, readSteps, screenshotTiles, shrunkSize, sizeText, stepsKey, viewKind,
  withoutAttachBlock, stepCount, isShownStep, toggleSavedSteps, shortDigest,
} from "./text";

describe("steps blocks", () => {
  it("an unclosed block with numbered lines reads to the end of the text", () => {
    const segs = readSteps("Do this:\n\n\n[steps]\nSet up\n1. Open it\n   carefully\n2) Close it");
    expect(segs).toEqual([
      { kind: "text", v: "Do this:\n" },
      {
        kind: "steps",
        v: { title: "Set up", steps: [{ text: "Open it", notes: ["carefully"] }, { text: "Close it", notes: [] }] },
        raw: "[steps]\nSet up\n1. Open it\n   carefully\n2) Close it",
      },
    ]);
  });

  it.each([
    { text: "a [steps]just words\nmore[/steps] b", want: [{ kind: "text", v: "a [steps]just words\nmore[/steps] b" }] },
    { text: "a [steps]just words", want: [{ kind: "text", v: "a [steps]just words" }] },
    { text: "plain", want: [{ kind: "text", v: "plain" }] },
  ])("a block without steps stays text: $text", ({ text, want }) => expect(readSteps(text)).toEqual(want));

  it("skips one line break after a block", () => {
    const segs = readSteps("[steps]\n- a\n[/steps]\nafter");
    expect(segs.at(-1)).toEqual({ kind: "text", v: "after" });
  });

  it("keys a block by djb2 of its title and steps", () => {
    // djb2("\n") = 5381*33+10
    expect(stepsKey({ title: "", steps: [] })).toBe((5381 * 33 + 10).toString(36));
  });

  it("splits code and bold", () => {
    expect(inlineMarks("run `npm i` **now**!")).toEqual([
      { kind: "text", v: "run " }, { kind: "code", v: "npm i" }, { kind: "text", v: " " }, { kind: "bold", v: "now" }, { kind: "text", v: "!" },
    ]);
  });
});

describe("language", () => {
  it.each([
    ["приветa", undefined],
    ["Привет, как дела", "ru"],
    ["Привіт їжак", "uk"],
    ["Ђорђе њива љубав", "sr"],
    ["Hello there, friend", "en"],
  ])("detectLanguage(%s) = %s", (text, want) => expect(detectLanguage(text)).toBe(want));

  it("8 Cyrillic letters with one ї read as Ukrainian; 6 Cyrillic and 1 Latin have none", () => {
    expect(detectLanguage("абвгдеї")).toBeUndefined();
    expect(detectLanguage("абвгдежї")).toBe("uk");
    expect(detectLanguage("абвгдеz")).toBeUndefined();
  });

  it("chooses pinned, then heard, then English", () => {
    expect(chooseLanguage("de", [], ["ru"]).how).toBe("pinned");
    expect(chooseLanguage(undefined, [], ["ru", "en", "ru", "en"])).toMatchObject({ code: "en", how: "heard" });
    expect(chooseLanguage(undefined, ["Привет, как дела у тебя"], [])).toMatchObject({ code: "ru", how: "heard" });
    expect(chooseLanguage("xx", ["hi"], [])).toMatchObject({ code: "en", how: "default" });
    expect(mostFrequent(["a", "b"])).toBe("b");
    expect(hearLanguage([], "ok")).toBeUndefined();
    expect(hearLanguage(Array(40).fill("ru"), "Hello there friend")!.at(-1)).toBe("en");
  });

  it("builds the continuation preamble", () => {
    expect(askAgain("  pay it ", " done ")).toMatch(/one short line\.\n\nHis request, for context only: pay it\n\ndone$/);
  });
});

describe("attachments", () => {
  it("reads the paths back and removes the block", () => {
    const text = "Look at these\n" + attachBlock(["C:\\a\\shot.png (1920×1080)", "C:\\notes (draft)"]);
    expect(attachedPaths(text)).toEqual(["C:\\a\\shot.png", "C:\\notes (draft)"]);
    expect(withoutAttachBlock(text)).toBe("Look at these");
  });

  it.each([
    [{ dir: true, items: 1 }, "folder, 1 item"],
    [{ secs: 3725, w: 1920, h: 1080, bytes: 5 * 1024 * 1024 + 1 }, "1:02:05, 1920×1080, 5 MB"],
    [{ secs: 65 }, "1:05"],
    [{}, ""],
  ])("factsText(%j)", (f, want) => expect(factsText(f)).toBe(want));

  it.each([[1536 * 1024 ** 2, "1.5 GB"], [2047, "1 KB"], [12, "12 B"]])("sizeText(%d)", (b, want) => expect(sizeText(b)).toBe(want));

  it("writes attachment lines with what Tarn found", () => {
    expect(attachLines([{ path: "a.pdf", facts: { bytes: 10 }, text: "a.txt" }, { path: "b" }])).toBe(
      "- a.pdf (10 B; text extracted to a.txt — read that, not the binary)\n- b",
    );
  });
});

describe("screenshot tiles", () => {
  it.each([
    { w: 1500, h: 1500, names: [] },
    { w: 3000, h: 1000, names: ["shot-left.png", "shot-right.png"] },
    { w: 1000, h: 4000, names: ["shot-top.png", "shot-row2.png", "shot-bottom.png"] },
    {
      w: 3100, h: 3100,
      names: [
        "shot-top-left.png", "shot-top-col2.png", "shot-top-right.png",
        "shot-row2-left.png", "shot-row2-col2.png", "shot-row2-right.png",
        "shot-bottom-left.png", "shot-bottom-col2.png", "shot-bottom-right.png",
      ],
    },
  ])("$w × $h", ({ w, h, names }) => expect(screenshotTiles(w, h).map((t) => t.name)).toEqual(names));

  it("cuts at floor(i × side / count)", () => {
    expect(screenshotTiles(2999, 100, "x.jpg").map((t) => [t.name, t.x, t.w])).toEqual([["x-left.png", 0, 1499], ["x-right.png", 1499, 1500]]);
  });

  it.each([[1600, 900, 1600, 900], [3200, 1800, 1600, 900], [900, 3200, 450, 1600]])("shrinks %d×%d", (w, h, ww, hh) =>
    expect(shrunkSize(w, h)).toEqual({ w: ww, h: hh }),
  );
});

describe("files and CSV", () => {
  it.each([["table", "grid"], ["MD", "doc"], ["jpeg", "image"], ["csv", "table"], ["py", "code"]])("viewKind(%s) = %s", (e, want) =>
    expect(viewKind(e)).toBe(want),
  );

  it.each([
    { text: "a;b\n1;2", rows: [["a", "b"], ["1", "2"]] },
    { text: "a;b,c\n1;2,3", rows: [["a;b", "c"], ["1;2", "3"]] },
    { text: 'x,"say ""hi"",\nthere"\r\n , \n', rows: [["x", 'say "hi",\nthere']] },
  ])("readCsv $text", ({ text, rows }) => expect(readCsv(text)).toEqual(rows));
});

describe("queued messages", () => {
  it("joins texts and files once; keeps only well-formed entries", () => {
    expect(joinQueued([{ at: 1, text: " a ", files: ["f"] }, { at: 2, text: " " }, { at: 3, text: "b", files: ["f", "g"] }])).toEqual({
      text: "a\n\nb",
      files: ["f", "g"],
    });
    expect(readQueued({ x: [{ at: 1, text: "a" }, { at: "2", text: "b" }], y: [{ text: "c" }], z: 5 })).toEqual({ x: [{ at: 1, text: "a" }] });
  });
});

describe("turn steps and saved blocks", () => {
  it("counts steps, or thoughts when all are thoughts", () => {
    expect(stepCount([{ tool: "Read", text: "a" }, { think: "x" }])).toBe("1 step");
    expect(stepCount([{ think: "x" }, { think: "y" }])).toBe("2 thoughts");
    expect(isShownStep({ tool: "Read" })).toBe(false);
    expect(isShownStep({ think: "" })).toBe(true);
  });

  it("toggles a saved block by its key", () => {
    const block = { title: "T", steps: [{ text: "a", notes: [] }] };
    const saved = toggleSavedSteps([], block, 1, 2);
    expect(saved).toEqual([{ key: stepsKey(block), at: 1, v: block, when: 2 }]);
    expect(toggleSavedSteps(saved, block, 3, 4)).toEqual([]);
  });

  it("digests bytes to 10 hex characters", async () => {
    expect(await shortDigest(new TextEncoder().encode("abc"))).toBe("ba7816bf8f");
  });
});
