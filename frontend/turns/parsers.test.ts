import { describe, expect, it } from "vitest";
import {
  askMarks, brokenMarks, buildMarks, callMarks, checkSiteAddress, checkTaskWithdraw, describeStructureOp, drawMarks,
  forgetMarks, keyMarks, ledgerMarks, loopDoneText, notifyText, parseAccessMark, parseAgentMark, parseAskMark,
  parseBoardMark, parseDrawMark, parseForgetMark, parseGrabMark, parseLedgerMark, parsePagesMark, parseRememberMark,
  parseReviewMark, parseServiceMark, parseStructureOp, parseTaskMark, restoreMarks, rowsMarks, structureOps,
  updateMode, visibleText, remindMarks, scheduleMarks, watchMarks, mailwatchMarks, tgwatchMarks, meetingMarks, firstLater,
} from "./parsers";

const why = (r: { why: string } | { ok: unknown }) => ("why" in r ? r.why : undefined);

describe("structure ops", () => {
  it.each([
    { op: { op: "drop-page", label: " Graph " }, why: "«Main» and «Graph» cannot be deleted — they are how a department is built, not pages" },
    { op: { op: "drop-page", label: "главная", room: "finance" }, why: "«Main» and «Graph» cannot be deleted — they are how a department is built, not pages" },
    { op: { op: "add-page", label: "X" }, why: "whose page it is was not said (a key is needed in field room)" },
    { op: { op: "add-page", room: "finance", label: "Sheet", ext: ".EXE" }, why: expect.stringMatching(/^«\.EXE» is not a file kind a tab can show; use one of: html, md,/) },
    { op: { op: "add-page", room: "finance", label: "Site", url: "ftp://x.org" }, why: "Only http and https: other protocols have no place here." },
    { op: { op: "add-project", key: "A", name: "x" }, why: "a project key is latin, lowercase, 2–16 characters" },
    { op: { op: "add-project", key: "studio", name: "S", rooms: [{ key: "design" }] }, why: "a department name was not given (field ru)" },
    { op: { op: "add-room", key: "design", ru: "  " }, why: "the department name was not given (field ru)" },
    { op: { op: "add-service", key: "stripe", title: "S", about: "pay", base: "http://api.stripe.com" }, why: "only https: a key over http travels in the open" },
    { op: { op: "add-service", key: "stripe", title: "S", about: "pay", base: "https://api.stripe.com/v1" }, why: "base is the host only — the path is named at call time" },
    { op: { op: "add-service", key: "stripe", title: "S", about: "pay", base: "api.stripe.com", secret: "bad key!" }, why: "a key name is latin, digits, «-», «_», «:»" },
    { op: { op: "set-model", room: "all", model: "x".repeat(61) }, why: "the model was not named (field model) — as it reads in the model list" },
    { op: { op: "group-pages", room: "finance", pages: ["a"] }, why: 'the group was not named (field group; "" takes pages out of a group)' },
    { op: { op: "group-pages", room: "finance", group: "", pages: [" ", ""] }, why: "the pages were not listed (field pages: page ids)" },
    { op: { op: "copy-page", from: "a/b/c", page: "x", room: "finance" }, why: "from is the department the page comes from: its key, or project/key for another project" },
    { op: { op: "explode" }, why: expect.stringMatching(/^unknown op — there are add-project, add-room/) },
  ])("refuses $op.op: $why", ({ op, why: want }) => {
    expect(why(parseStructureOp(op))).toEqual(want);
  });

  it.each([
    { op: { op: "add-page", room: "finance", label: "Sheet", ext: " .CSV" }, field: "ext", want: "csv" },
    { op: { op: "add-page", room: "finance", label: "Site", url: "example.org" }, field: "url", want: "https://example.org/" },
    { op: { op: "add-service", key: "stripe", title: "S", about: "pay", base: "https://API.stripe.com:8443/" }, field: "base", want: "https://api.stripe.com:8443" },
    { op: { op: "group-pages", room: "f", group: "  Money   in ", pages: [" a ", "b"] }, field: "group", want: "Money in" },
    { op: { op: "rename-page", room: "finance", page: " x ", label: " New   name " }, field: "label", want: "New name" },
  ])("normalises $field of $op.op", ({ op, field, want }) => {
    const r = parseStructureOp(op);
    expect("ok" in r && r.ok[field]).toBe(want);
  });

  it.each([
    ["", "Type the site address."],
    ["https://", "That does not look like an address."],
    ["https://localhost:3000", "The address has no site name in it."],
    ["localhost:3000", "Only http and https: other protocols have no place here."],
  ])("site address %j", (text, want) => expect(why(checkSiteAddress(text))).toBe(want));

  it("keeps valid ops, strips the marks from the text", () => {
    const got = structureOps('A\n<structure>{"op":"add-room","key":"design","ru":"Design"}</structure>\n\n\n<structure>{"op":"drop-room"}</structure>\nB');
    expect(got.ops).toEqual([{ op: "add-room", key: "design", ru: "Design" }]);
    expect(got.clean).toBe("A\n\nB");
  });

  it.each([
    [{ op: "add-project", key: "studio", name: "Studio", rooms: [{ key: "design", ru: "Design" }] }, "Create the «Studio» PROJECT (key studio) with 1 department: Design"],
    [{ op: "add-page", room: "finance", label: "Q", ext: "csv" }, "Add the CSV file «Q» to «Finance»"],
    [{ op: "move-page", from: "studio/design", page: "logo", room: "finance" }, "Move the page «logo» from «Design (studio)» to «Finance»"],
    [{ op: "group-pages", room: "finance", group: "", pages: ["a", "b"] }, "Take 2 pages of «Finance» out of their group"],
    [{ op: "set-model", room: "all", model: "Claude Opus 5" }, "Switch every department to Claude Opus 5 — and make it the default for new ones"],
    [{ op: "add-service", key: "s", title: "Stripe", base: "https://api.stripe.com", secret: "stripe" }, "Connect the «Stripe» service → https://api.stripe.com (needs a key — you paste it in settings)"],
  ])("describes %j", (op, want) => {
    expect(describeStructureOp(op, { finance: "Finance", design: "Design" })).toBe(want);
  });
});

describe("ledger, board, pages, agent", () => {
  const row = (n: number) => ({ n });
  it.each([
    { v: { table: "Sales", row: { a: 1 } }, why: "table must be latin lowercase (letters, digits, _), up to 40" },
    { v: { table: "sales", edit: { id: "p:7", set: {} } }, why: "edit needs set — the fields to change" },
    { v: { table: "sales", edit: { id: "x7", set: { a: 1 } } }, why: "edit needs the row's id — take it from <rows>" },
    { v: { table: "sales", drop: [3, 0] }, why: "drop needs the row's id — take it from <rows>" },
    { v: { table: "sales" }, why: "row (an object), rows (a list), edit {id, set} or drop (an id) is required" },
    { v: { table: "sales", rows: Array.from({ length: 501 }, (_, i) => row(i)) }, why: "more than 500 rows in one mark — split the import" },
    { v: { table: "sales", rows: [{}] }, why: "every row must be an object with at least one field" },
    { v: { table: "sales", row: { t: "x".repeat(1993) } }, why: "a row is longer than 2000 characters — that is not a figure, that is a document" },
  ])("ledger refuses: $why", ({ v, why: want }) => expect(why(parseLedgerMark(v))).toBe(want));

  it("ledger takes 500 rows, a 2000-character row and row ids in their forms", () => {
    expect(why(parseLedgerMark({ table: "sales", rows: Array.from({ length: 500 }, (_, i) => row(i)) }))).toBeUndefined();
    expect(why(parseLedgerMark({ table: "sales", row: { t: "x".repeat(1992) } }))).toBeUndefined();
    const r = parseLedgerMark({ table: "sales", edit: [{ id: " 12 ", set: { a: 1 } }], drop: ["p:ab-1", 4] });
    expect("ok" in r && r.ok).toEqual({ table: "sales", rows: [], edits: [{ id: 12, set: { a: 1 } }], drops: ["p:ab-1", 4] });
  });

  it.each([
    { v: { page: "Board", items: [{ kind: "note", text: "a" }] }, why: "page must be the board's id — the tab's file name without .board" },
    { v: { page: "ideas", items: [] }, why: "items (a list of cards) is required" },
    { v: { page: "ideas", items: [{ kind: "image" }] }, why: "kind must be note, text or link (pictures and files come from the owner), got «image»" },
    { v: { page: "ideas", items: [{ kind: "link" }] }, why: "a link needs url" },
    { v: { page: "ideas", items: [{ kind: "note" }] }, why: "a note or text needs text" },
    { v: { page: "ideas", items: [{ kind: "note", text: "a" }], edges: [{ from: 0, to: 1 }] }, why: "an edge needs from and to — a card number from this mark (0, 1…) or an existing id" },
  ])("board refuses: $why", ({ v, why: want }) => expect(why(parseBoardMark(v))).toBe(want));

  it("board keeps positions of zero and drops a zero size", () => {
    const r = parseBoardMark({ page: "ideas", items: [{ kind: "note", text: "a", x: 0, y: 5, w: 0, h: 3, color: "red" }], edges: [5, { from: 0, to: " c1 ", label: " why " }] });
    expect("ok" in r && r.ok).toEqual({ page: "ideas", items: [{ kind: "note", text: "a", color: "red", x: 0, y: 5, h: 3 }], edges: [{ from: 0, to: "c1", label: "why" }] });
  });

  it.each([
    ["[bad", "the body is not JSON — write a list of {label, kind, brief}"],
    ["[]", "the list is empty"],
    ['[{"label":"A","kind":"pdf","brief":"b"}]', "kind must be html, md or board, got «pdf»"],
    ['[{"label":"A","brief":" "}]', "«A» needs a brief — the whole task for its worker"],
    ['{"pages":[{"label":"A","brief":"b"},{"label":"a","brief":"c"}]}', "«a» is named twice"],
  ])("pages %s", (body, want) => expect(why(parsePagesMark(body))).toBe(want));

  it.each([
    ['{"page":"x","name":"' + "n".repeat(41) + '","role":"r"}', "the name is longer than 40 letters"],
    ['{"page":"x","name":"Critic"}', "«Critic» needs a role — its whole job"],
    ["[1]", "an object {page, name, role} is required"],
    ["nope", 'the body is not JSON — write {"page":"<tab id>","name":"…","role":"…"}'],
  ])("agent %s", (body, want) => expect(why(parseAgentMark(body))).toBe(want));

  it("agent drop is read at once", () => {
    expect(parseAgentMark('{"page":" logo ","drop":true,"name":""}')).toEqual({ ok: { page: "logo", drop: true } });
  });
});

describe("forget, task, ask, remember", () => {
  it("a bare section id takes the asking department's key; without a key it is dropped", () => {
    const text = '<forget>{"id":"facts#Old"}</forget><forget>{"id":"bank-rate","why":" moved "}</forget>';
    expect(forgetMarks(text, "health")).toEqual([{ id: "health/facts#Old" }, { id: "bank-rate", why: "moved" }]);
    expect(forgetMarks(text)).toEqual([{ id: "bank-rate", why: "moved" }]);
  });

  it.each([["finance/Home#Taxes"], ["finance/banks"], ["bank-rate"]])("forget takes %s", (id) => {
    expect(why(parseForgetMark({ id }))).toBeUndefined();
  });
  it.each([["Bank Rate"], ["x/y/z"], ["finance/Home#a#b"]])("forget refuses %s", (id) => {
    expect(why(parseForgetMark({ id }))).toMatch(/^the id is not a note/);
  });

  it.each([
    [{ text: "new work" }, expect.stringMatching(/^«task» only closes an existing task by its id/)],
    [{ id: "42", status: "done" }, "the task id does not look real — take it from the «what is on you» list"],
    [{ id: "t_42", status: "open" }, "status is only done, declined or withdrawn — you may not reopen tasks"],
  ])("task %j", (v, want) => expect(why(parseTaskMark(v))).toEqual(want));

  it.each([
    { id: "t_0", want: "there is no task t_0 on any board" },
    { id: "t_1", want: "t_1 was not filed by you — only your own tasks can be withdrawn" },
    { id: "t_2", want: "t_2 is already closed (done)" },
    { id: "t_3", want: undefined },
  ])("withdrawing $id", ({ id, want }) => {
    const tasks = [
      { id: "t_1", status: "open", from: "adviser", to: "x", text: "" },
      { id: "t_2", status: "done", from: "finance", to: "x", text: "" },
      { id: "t_3", status: "open", from: "finance", to: "x", text: "" },
    ] as const;
    expect(why(checkTaskWithdraw(tasks.map((t) => ({ ...t })), "finance", id))).toBe(want);
  });

  const opts = (n: number) => Array.from({ length: n }, (_, i) => "o" + i);
  it.each([
    { v: { text: "Q", options: opts(5) }, count: 4 },
    { v: { text: "Q", options: opts(7), multi: true }, count: 6 },
    { v: { text: "Q", options: ["a", " ", { label: "b", why: "because" }, 7] }, count: 2 },
  ])("ask keeps $count options", ({ v, count }) => {
    const r = parseAskMark(v);
    expect("ok" in r && r.ok.options.length).toBe(count);
  });

  it("ask keeps only picks that are exactly an option", () => {
    expect(parseAskMark({ text: "Q", options: ["Yes", "No"], pick: "yes" })).toEqual({ ok: { text: "Q", options: [{ label: "Yes" }, { label: "No" }] } });
    const r = parseAskMark({ text: "Q", options: ["A", "B", "C"], multi: true, pick: [" A ", "A", "Z", "C"] });
    expect("ok" in r && r.ok.picks).toEqual(["A", "C"]);
    expect(why(parseAskMark({ text: "Q", options: ["only"] }))).toBe("at least two options are needed — one is not a question");
    expect(why(parseAskMark({ options: ["a", "b"] }))).toBe("the question itself was not given (field text)");
  });

  it.each([
    [{ body: "b" }, "the note has no title (field title)"],
    [{ title: "t", body: "" }, "the note has no substance (field body)"],
    [{ title: "t", body: "b", world: "Bad Name" }, "the world topic is a short latin file name (field world): banks, residence, company"],
    [{ title: "t", body: "b", supersedes: "other/facts#X" }, expect.stringMatching(/^supersedes is "file#Section"/)],
    [{ title: "t", body: "b", supersedes: "world/Home#X" }, expect.stringMatching(/^supersedes is/)],
  ])("remember %j", (v, want) => expect(why(parseRememberMark(v))).toEqual(want));

  it("remember normalises a good note", () => {
    expect(
      parseRememberMark({ kind: "odd", title: " T ", body: "b".repeat(1300), id: " Bank-Rate ", links: ["a-b", "No Way", 3], pin: 1, world: " Banks ", supersedes: " Home.MD#Rates " }),
    ).toEqual({
      ok: { kind: "fact", title: "T", body: "b".repeat(1200), links: ["a-b"], id: "bank-rate", pin: true, world: "banks", supersedes: "Home.MD#Rates" },
    });
  });
});

describe("service, access, grab, build, review, draw", () => {
  it.each([
    [parseServiceMark({ name: "Stripe", path: "/v1" }), "which service to call was not said (field name, from the list above)"],
    [parseServiceMark({ name: "stripe", method: "patch" }), "method is GET, POST, PUT or DELETE"],
    [parseServiceMark({ name: "stripe", path: "HTTPS://api/x" }), "path is a path, not a full address: the host comes from the service description"],
    [parseAccessMark({ dir: "D:\\x", level: "full", why: "w" }), "one thing per mark: a folder, a level or a tool — the owner answers each on its own"],
    [parseAccessMark({ use: "camera", why: "w" }), "use is chrome (the owner's Chrome) or services (his connected services)"],
    [parseAccessMark({ level: "root", why: "w" }), "level is edit (write files) or full (and run commands)"],
    [parseAccessMark({ level: "full" }), "say WHY you need it (field why) — the owner decides by reading that"],
    [parseGrabMark({ url: "http://x/y", name: "f" }), "only a full https address, exactly as the service gave it"],
    [parseGrabMark({ url: "https://x/y" }), "say what to call the file (field name) — the owner looks for it by that name"],
    [parseReviewMark("base:a|b"), "that branch or commit name is not allowed"],
    [parseReviewMark("base: main x"), "review takes «uncommitted» (the default), «base:<branch>» or «commit:<sha>»"],
    [parseDrawMark("{bad json"), 'the <draw> body is not JSON: {"prompt": "what to draw", "name": "hero.png"}'],
    [parseDrawMark("[1]"), 'the <draw> body is not JSON: {"prompt": "what to draw", "name": "hero.png"}'],
    [parseDrawMark("ok"), "a <draw> needs a prompt — what to draw"],
  ])("refuses with %#", (r, want) => expect(why(r)).toBe(want));

  it.each([
    ["'commit=abc123'", { kind: "commit", at: "abc123" }],
    ["", { kind: "uncommitted", at: "" }],
    ["UNCOMMITTED", { kind: "uncommitted", at: "" }],
    ["BASE : main", { kind: "base", at: "main" }],
  ])("review %j", (body, want) => expect(parseReviewMark(body)).toEqual({ ok: want }));

  it("access takes a full path in each form", () => {
    for (const dir of ["D:\\Projects\\site", "\\\\server\\share", "/home/me"]) expect(why(parseAccessMark({ dir, why: "w" }))).toBeUndefined();
    expect(why(parseAccessMark({ dir: "site", why: "w" }))).toMatch(/full path/);
  });

  it("draw: plain text is the prompt; identical bodies make one order", () => {
    expect(drawMarks("<draw>a cat</draw> <draw> a cat </draw> <draw>{bad json</draw>")).toEqual([
      { key: "a cat", ok: { prompt: "a cat" } },
      { key: "{bad json", why: 'the <draw> body is not JSON: {"prompt": "what to draw", "name": "hero.png"}' },
    ]);
  });

  it("build: one per page", () => {
    expect(buildMarks("<build>site</build><build> site </build><build>My Site</build>")).toEqual([{ page: "site" }]);
  });
});

describe("list operations", () => {
  it.each([
    { text: "<rows>sales 0</rows>", want: [{ table: "sales", limit: 200 }] },
    { text: "<rows>sales 9999</rows>", want: [{ table: "sales", limit: 500 }] },
    { text: "<rows>sales</rows> <rows>sales 5</rows> <rows>costs 5</rows>", want: [{ table: "sales", limit: 200 }, { table: "costs", limit: 5 }] },
  ])("rows $text", ({ text, want }) => expect(rowsMarks(text)).toEqual(want));

  it("reads plain-text marks", () => {
    expect(restoreMarks("<restore>'Report'</restore><restore>Report</restore><вернуть>x</вернуть>")).toEqual(["Report", "x"]);
    expect(notifyText('<notify>  </notify><notify>" Look   here "</notify>')).toBe("Look here");
    expect(loopDoneText("<loop-done> all\n done </loop-done>")).toBe("all done");
    expect(updateMode("<обновить>Сейчас</обновить>")).toBe("now");
    expect(updateMode("<update>later</update>")).toBe("idle");
    expect(updateMode("none")).toBeUndefined();
  });

  it("reads calls with a body, keys once per name without normalising", () => {
    expect(callMarks("<позвать:finance> sum? </позвать><call:adviser> </call>")).toEqual([{ to: "finance", text: "sum?" }]);
    expect(keyMarks('<key>{"name":"STRIPE","about":"a"}</key><key>{"name":"STRIPE","about":"b"}</key><key>{"name":"PATH"}</key><key>x</key>')).toEqual([
      { name: "STRIPE", about: "a" },
    ]);
  });

  it("leaves invalid marks out of the lists", () => {
    expect(ledgerMarks('<ledger>{"table":"X"}</ledger><касса>{"table":"sales","row":{"a":1}}</касса>')).toHaveLength(1);
    expect(askMarks("<ask>not json</ask>")).toEqual([]);
  });
});

describe("visible text", () => {
  it.each([
    { name: "marks removed, breaks collapsed, start trimmed", text: '\n\nDone.<remember>{"a":1}</remember>\n\n\n\nBye ', streaming: false, want: "Done.\n\nBye " },
    { name: "an unclosed ledger mark cuts the rest while streaming", text: 'Sum is 5.\n<ledger>{"table":"sales","rows":[{"a"', streaming: true, want: "Sum is 5.\n" },
    { name: "a half-written tag at the end is cut while streaming", text: "Sum is 5. <rem", streaming: true, want: "Sum is 5. " },
    { name: "an unclosed Russian mark cuts too", text: "Ok <запомнить>{", streaming: true, want: "Ok " },
    { name: "after the answer ends an unclosed mark stays", text: "Ok <remember>{", streaming: false, want: "Ok <remember>{" },
    { name: "a stray closing tag stays", text: "a </remember> b", streaming: true, want: "a </remember> b" },
    { name: "angle brackets that are no mark stay", text: "if a <b and c> d", streaming: true, want: "if a <b and c> d" },
  ])("$name", ({ text, streaming, want }) => expect(visibleText(text, streaming)).toBe(want));
});

describe("broken marks", () => {
  it("records refusals in the fixed order of kinds, then unknown Cyrillic marks once", () => {
    const text = [
      '<ledger>{"table":"Sales","row":{"a":1}}</ledger>',
      '<structure>{"op":"drop-room","key":"X"}</structure>',
      "<ask>oops</ask>",
      "<заметка>купить хлеб</заметка>",
      "<Заметка>ещё</ЗАМЕТКА>",
      '<remember>{"title":"ok","body":"fine"}</remember>',
    ].join("\n");
    expect(brokenMarks(text)).toEqual([
      { mark: "structure", why: "a department key is latin, lowercase, 2–16 characters", raw: '{"op":"drop-room","key":"X"}' },
      { mark: "ask", why: "what is inside the mark is not JSON", raw: "oops" },
      { mark: "ledger", why: "table must be latin lowercase (letters, digits, _), up to 40", raw: '{"table":"Sales","row":{"a":1}}' },
      { mark: "заметка", why: "Tarn has no such mark — there is nothing to carry it out with", raw: "<заметка>купить хлеб</заметка>" },
    ]);
  });

  it("a Russian alias is no unknown mark, and a nested mark is not judged on its own", () => {
    expect(brokenMarks('<запомнить>{"title":"a","body":"b"}</запомнить><notify><ledger>{"table":"X"}</ledger></notify>')).toEqual([]);
  });
});

describe("timed marks", () => {
  it("reads the first 5 reminders, 3 schedules, 4 watches and 1 meeting, refusals included", () => {
    const many = (mark: string, n: number) => Array.from({ length: n }, () => `<${mark}>{}</${mark}>`).join("");
    expect(remindMarks(many("remind", 7), 0)).toHaveLength(5);
    expect(scheduleMarks(many("schedule", 7))).toHaveLength(3);
    expect(watchMarks(many("watch", 7))).toHaveLength(4);
    expect(mailwatchMarks(many("mailwatch", 7))).toHaveLength(5);
    expect(tgwatchMarks(many("tgwatch", 7))).toHaveLength(5);
    expect(meetingMarks("<meeting>Plans?</meeting><meeting>Again?</meeting>")).toEqual([{ ok: { ask: "Plans?", work: false, who: "recent" } }]);
    expect(firstLater('<later>{"in": "5s", "text": "x"}</later><позже>{"in": "5m", "text": "check it"}</позже>')).toEqual({ in: 300_000, text: "check it" });
  });
});
