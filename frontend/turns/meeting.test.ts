import { describe, expect, it } from "vitest";
import {
  addRound, conversationText, meetingSummaryRequest, meetingTitle, meetingWho, meetingsByDay, minuteLine, newMeeting,
  newMeetingId, participantsOf, readMeeting, recentParticipants, roundText, setAnswer, waitingFor, workText, writeMeeting,
  type Meeting,
} from "./meeting";

const date = new Date(2026, 4, 14, 9, 5);

describe("the meeting record", () => {
  it("two meetings in the same minute get the minute and then -2", () => {
    const first = newMeetingId(date, []);
    expect(first).toBe("2026-05-14-0905");
    expect(newMeetingId(date, [first])).toBe("2026-05-14-0905-2");
  });

  it("titles from the first line, cut at 90", () => {
    expect(meetingTitle("\n  What   now?\nmore")).toBe("What now?");
    expect(meetingTitle("x ".repeat(60))).toBe("x ".repeat(45).slice(0, 89) + "…");
    expect(meetingTitle("ab ".repeat(40))).toBe("ab ".repeat(30).slice(0, 89) + "…");
  });

  it("refuses a fourth round, an empty question and nobody to ask", () => {
    let m: Meeting = newMeeting("m", "Q1", "all", ["main/finance"], date);
    for (const q of ["Q2", "Q3"]) m = addRound(m, q, ["main/finance"], date) as Meeting;
    expect(addRound(m, "Q4", ["main/finance"], date)).toEqual({ why: "a meeting has at most 3 rounds — start a new one" });
    expect(addRound(newMeeting("m", "Q", "all", ["a/b"], date), "  ", ["a/b"], date)).toEqual({ why: "say something first" });
    expect(addRound(newMeeting("m", "Q", "all", ["a/b"], date), "Q", [], date)).toEqual({ why: "choose who answers" });
  });

  it("round trips through its stored form; an answer without a name reads as nothing", () => {
    let m = newMeeting("m1", "Plans?", "chosen", ["main/finance", "chief"], date, false, { "main/finance": "Finance", chief: "Chief" });
    m = setAnswer(m, 0, "main/finance", { text: "Cut costs", at: "t" });
    m = setAnswer(m, 0, "nobody", { text: "x" });
    expect(waitingFor(m.rounds[0])).toEqual(["chief"]);
    expect(writeMeeting(m).split("\n")[1]).toBe('  "v": 1,');
    expect(readMeeting(writeMeeting(m))).toEqual(m);
    const broken = JSON.parse(writeMeeting(m));
    delete broken.rounds[0].answers.chief.name;
    expect(readMeeting(JSON.stringify(broken))).toBeUndefined();
    expect(readMeeting('{"v": 2}')).toBeUndefined();
  });
});

describe("participants", () => {
  const all = ["chief", "main/finance", "main/adviser", "studio/design"];
  it("orders the recently active, newest first", () => {
    expect(recentParticipants([{ at: "main/finance", ms: 5 }, { at: "chief", ms: 9 }, { at: "main/finance", ms: 10 }, { at: "studio/design", ms: 1 }], 2)).toEqual([
      "main/finance",
      "chief",
    ]);
  });

  it.each([
    { choice: ["studio"], want: ["studio/design"] },
    { choice: ["main", "main/finance"], want: ["main/finance", "main/adviser"] },
    { choice: "all" as const, want: all },
    { choice: "recent" as const, want: ["chief", "main/finance"] },
  ])("participantsOf($choice)", ({ choice, want }) => expect(participantsOf(choice, all, ["chief", "gone/x", "main/finance"])).toEqual(want));

  it("names the choice", () => {
    expect(meetingWho(["main/finance", "chief"], all, ["chief", "main/finance"])).toBe("recent");
    expect(meetingWho([...all].reverse(), all, [])).toBe("all");
    expect(meetingWho(["main/finance", "x/y"], all, [])).toEqual(["main/finance"]);
  });
});

describe("texts", () => {
  it("gives only the newest lines that fit in 4,000 characters, oldest first", () => {
    const now = new Date(2026, 4, 14, 12).getTime();
    const history = Array.from({ length: 50 }, (_, i) => ({ at: "main/finance", ms: now - (50 - i) * 60_000, who: "owner" as const, text: `m${i} ` + "x".repeat(90) }));
    const text = conversationText([...history, { at: "chief", ms: now, who: "you", text: "other" }], "main/finance", 4000, now);
    const lines = text.split("\n");
    expect(text.length).toBeLessThanOrEqual(4000);
    expect(lines.at(-1)).toMatch(/^2026-05-14 11:59 owner: m49 /);
    expect(lines[0]).toMatch(/ owner: m(\d+) /);
    expect(Number(/m(\d+)/.exec(lines[0])![1])).toBeGreaterThan(10);
  });

  it("a follow-up round shows others' answers clipped to 500 and the summary to 1,200", () => {
    let m = newMeeting("m1", "Plans?", "all", ["main/finance", "main/adviser"], date, false, { "main/finance": "Finance", "main/adviser": "Adviser" });
    m = setAnswer(m, 0, "main/finance", { text: "mine" });
    m = setAnswer(m, 0, "main/adviser", { text: "a".repeat(800) });
    m = { ...m, rounds: [{ ...m.rounds[0], summary: "s".repeat(2000) }] };
    m = addRound(m, "And now?", ["main/finance", "main/adviser"], date) as Meeting;
    const text = roundText(m, 1, "main/finance");
    expect(text).toContain("You answered: mine");
    expect(text).toContain("«Adviser» answered: " + "a".repeat(499) + "…");
    expect(text).toContain("The chief summed up: " + "s".repeat(1199) + "…");
    expect(text.endsWith("NOW THE OWNER SAYS:\nAnd now?\nAnswer what is new; do not repeat your earlier answer.")).toBe(true);
    expect(roundText(m, 0, "main/finance")).toBe("THE OWNER ASKS EVERY DEPARTMENT:\nPlans?");
  });

  it("asks the chief with every answer, and leaves the minute line", () => {
    let m = newMeeting("m1", "Plans?", "all", ["main/finance", "main/adviser"], date, false, { "main/finance": "Finance", "main/adviser": "" });
    m = setAnswer(m, 0, "main/finance", { text: "Cut costs" });
    expect(meetingSummaryRequest(m, 0)).toBe(
      "THE OWNER ASKED:\nPlans?\n\nTHE DEPARTMENTS ANSWERED:\n\n«Finance» (main/finance):\nCut costs\n\n«main/adviser» (main/adviser): did not answer",
    );
    expect(minuteLine(m, 0, "main/finance")).toBe("Meeting room (m1): the owner asked every department «Plans?». You answered: Cut costs");
    const work = newMeeting("m2", "Tidy up", "all", ["a/b", "c/d"], date, true);
    expect(workText(addRound(work, "More", ["a/b"], date, true) as Meeting, 1)).toMatch(/^Meeting room m2 · round 2 — the owner to 1 department:\n\nMore\n\nThis is his instruction/);
  });

  it("groups meetings by day, newest first, leaving out unreadable times", () => {
    const now = new Date(2026, 4, 14, 12).getTime();
    const at = (d: Date) => ({ ...newMeeting("x", "q", "all", ["a/b"], d), id: d.toISOString() });
    const groups = meetingsByDay(
      [at(new Date(2026, 4, 13, 9)), at(new Date(2026, 4, 14, 8)), at(new Date(2025, 11, 2, 8)), { ...at(date), at: "bad" }, at(new Date(2026, 4, 14, 11))],
      now,
    );
    expect(groups.map((g) => [g.label, g.items.length])).toEqual([["Today", 2], ["Yesterday", 1], ["2 December 2025", 1]]);
  });
});
