import { describe, expect, it } from "vitest";
import {
  addKeyRoom, cutDepartmentMarks, cutLine, isKeyName, keysBlock, markList, markTable, newPageId, normalizeMarks,
  pageIdOfPath, pageIdOfToolInput, readHandoffs, readMarks, replaceMarks, sameTask, tasksBlock, type Task,
} from "./marks";

describe("vocabulary", () => {
  it("has 31 marks, listed one a line in table order", () => {
    expect(markTable).toHaveLength(31);
    const lines = markList.split("\n");
    expect(lines[0]).toBe("<remember> — save a note to your memory — read by you every turn");
    expect(lines[30]).toBe("<loop-done> — end the loop the owner put you in");
  });
});

describe("the scan", () => {
  it.each([
    {
      name: "a mark closed by a stray closing invoke tag is read when the text has one",
      text: 'ok <remember>{"title":"a","body":"b"}</invoke> done',
      mark: "remember" as const,
      bodies: ['{"title":"a","body":"b"}'],
    },
    {
      name: "a mark inside another mark's body is part of that body",
      text: '<structure>{"op":"add-room","note":"<remember>{}</remember>"}</structure>',
      mark: "remember" as const,
      bodies: [],
    },
    {
      name: "Russian names are read as English ones",
      text: "<запомнить>{}</запомнить> <касса>{}</касса>",
      mark: "remember" as const,
      bodies: ["{}"],
    },
    {
      name: "a stray closing tag without an opening one is no mark",
      text: "text </remember> more <remember>x</remember>",
      mark: "remember" as const,
      bodies: ["x"],
    },
  ])("$name", ({ text, mark, bodies }) => {
    expect(readMarks(normalizeMarks(text), mark).map((m) => m.body)).toEqual(bodies);
  });

  it.each([
    { text: "<rows>expenses 50</rows>", want: [["expenses", "50"]] },
    { text: "<rows> expenses </rows>", want: [["expenses", undefined]] },
    { text: "<rows>Expenses 50</rows>", want: [] },
    { text: "<rows>expenses fifty</rows>", want: [] },
  ])("rows mark $text", ({ text, want }) => {
    expect(readMarks(text, "rows").map((m) => [m.table, m.count])).toEqual(want);
  });

  it("replaces only the wanted mark", () => {
    expect(replaceMarks("a<notify>x</notify>b<ask>y</ask>", "notify", () => "[n]")).toBe("a[n]b<ask>y</ask>");
  });
});

describe("hand-offs", () => {
  it.each([
    {
      name: "Russian name, now and a Cyrillic title, Russian closing tag",
      text: 'Готово.\n<передать:finance now title="Счёт за май">Выставить счёт клиенту</передать>\n\n\n\nДальше.',
      clean: "Готово.\n\nДальше.",
      found: [{ to: "finance", text: "Выставить счёт клиенту", now: true, title: "Счёт за май" }],
    },
    {
      name: "an empty hand-off is removed and files nothing",
      text: "a <handoff:finance>  </handoff> b",
      clean: "a  b",
      found: [],
    },
    {
      name: "a project target, the target repeated in the closing tag, tool markup removed",
      text: '<invoke name="x"><handoff:studio/design title="  Logo  ">Draw it</handoff:studio/design></invoke>',
      clean: "",
      found: [{ to: "studio/design", text: "Draw it", title: "Logo" }],
    },
    {
      name: "the word now inside a title is no attribute",
      text: '<handoff:finance title="pay it now">Pay</handoff>',
      clean: "",
      found: [{ to: "finance", text: "Pay", title: "pay it now" }],
    },
    {
      name: "closed by a stray parameter tag",
      text: "<handoff:adviser>Check taxes</parameter>",
      clean: "",
      found: [{ to: "adviser", text: "Check taxes" }],
    },
  ])("$name", ({ text, clean, found }) => {
    expect(readHandoffs(text)).toEqual({ clean, found });
  });

  it("cuts the text to 1200 characters and the title to 80", () => {
    const { found } = readHandoffs(`<handoff:finance title="${"t".repeat(100)}">${"x".repeat(1300)}</handoff>`);
    expect(found[0].text).toHaveLength(1200);
    expect(found[0].title).toHaveLength(80);
  });
});

describe("page agents", () => {
  it("cuts the department's marks and names them in order", () => {
    const { text, cut } = cutDepartmentMarks("a <remember>{}</remember> <ask>{}</ask> <handoff:finance>x</handoff> b");
    expect(cut).toEqual(["handoff", "remember"]);
    expect(text).toBe("a  <ask>{}</ask>  b");
    expect(cutLine(cut)).toBe("not carried out: <handoff>, <remember> — that is the department's; tell it there");
  });
});

describe("keys", () => {
  it.each([
    ["TARN_SECRET", false],
    ["PATH", false],
    ["api_key", false],
    ["A", false],
    ["CLAUDE_X", false],
    ["STRIPE_KEY_2", true],
    ["AB", true],
  ])("isKeyName(%s) = %s", (name, want) => expect(isKeyName(name)).toBe(want));

  it("adds a department to a key once", () => {
    let keys = addKeyRoom([], "STRIPE", "payments", "main/finance");
    keys = addKeyRoom(keys, "STRIPE", "other", "main/finance");
    keys = addKeyRoom(keys, "STRIPE", "other", "main/adviser");
    expect(keys).toEqual([{ name: "STRIPE", about: "payments", rooms: ["main/finance", "main/adviser"] }]);
  });

  it("writes the keys block, empty without names", () => {
    expect(keysBlock([], () => true, () => "")).toBe("");
    expect(keysBlock(["A1", "B2"], (n) => n === "A1", (n) => (n === "A1" ? "bank" : ""))).toBe(
      "YOUR KEYS — environment variables of your turns (values are hidden from you and masked in everything you say):\n" +
        "  $A1 — bank · filled\n  $B2 — no description · EMPTY: the owner has not pasted it yet",
    );
  });
});

describe("tasks block", () => {
  const t = (id: string, status: Task["status"], more: Partial<Task> = {}): Task => ({ id, status, text: "do " + id, from: "owner", to: "finance", ...more });
  it("lists what is on the department, what waits, the queue and what it filed", () => {
    const block = tasksBlock(
      [t("t_1", "open"), t("t_2", "doing", { from: "adviser" }), t("t_3", "proposed"), t("t_4", "open", { queued: true }), t("t_5", "done")],
      { adviser: "Adviser", creative: "Creative" },
      [t("t_9", "open", { from: "finance", to: "creative" }), t("t_8", "done", { from: "finance", to: "creative" })],
    );
    expect(block.split("\n")).toEqual([
      "- t_1 [accepted] do t_1 (from the owner)",
      "- t_2 [in progress] do t_2 (from «Adviser»)",
      expect.stringMatching(/^WAITING FOR THE OWNER'S BUTTON/),
      "- t_3 [waiting for you] do t_3 (from the owner)",
      expect.stringMatching(/^IN THE QUEUE/),
      "- t_4 [in the queue] do t_4 (from the owner)",
      'FILED BY YOU — already on the board, do NOT file again; wait for the report. The owner says one is not needed — withdraw it: <task>{"id":"t_xxx","status":"withdrawn","note":"why"}</task>',
      "- t_9 [accepted] to «Creative»: do t_9",
    ]);
  });

  it("says the board is empty", () => {
    expect(tasksBlock([], {}, [])).toBe("Empty — nothing is on you right now.");
  });

  it("sameTask folds whitespace and case", () => {
    expect(sameTask(t("a", "open", { text: " Pay  the\nBill " }), t("b", "done", { text: "pay the bill" }))).toBe(true);
  });
});

describe("page ids", () => {
  it.each([
    { label: "Отчёт за май", taken: [], want: "otchet-za-mai" },
    { label: "Отчёт за май", taken: ["otchet-za-mai"], want: "otchet-za-mai-2" },
    { label: "!!!", taken: [], want: "note" },
    { label: "2026 plan", taken: [], want: "p2026-plan" },
    { label: "a very long label that goes on and on", taken: [], want: "a-very-long-label-that-goes" },
  ])("newPageId($label)", ({ label, taken, want }) => expect(newPageId(label, taken)).toBe(want));

  it("falls back to the time when -2 … -99 are taken", () => {
    const taken = ["x", ...Array.from({ length: 98 }, (_, i) => `x-${i + 2}`)];
    expect(newPageId("x", taken, () => 36 ** 5 + 1)).toBe("x-0001");
  });

  it.each([
    ["D:\\Vault\\main\\finance\\pages\\report.html", "report"],
    ["D:/Vault/main/finance/Pages/report.MD", "report"],
    ["D:\\Vault\\main\\finance\\pages\\sub\\report.html", ""],
    ["D:\\Vault\\main\\finance\\pages\\Report.html", ""],
    ["D:\\Vault\\main\\finance\\pages\\report.exe", ""],
    ["D:\\Vault\\main\\finance\\report.html", ""],
  ])("pageIdOfPath(%s) = %j", (path, want) => expect(pageIdOfPath(path)).toBe(want));

  it.each([
    ['{"file_path": "  ", "path": "C:\\\\v\\\\pages\\\\a.md"}', "a"],
    ["not json", ""],
    ['{"notebook_path": "/v/pages/nb.json"}', "nb"],
  ])("pageIdOfToolInput(%s) = %j", (input, want) => expect(pageIdOfToolInput(input)).toBe(want));
});
