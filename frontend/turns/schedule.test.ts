import { describe, expect, it } from "vitest";
import { clip, readMeetingMark } from "./meeting";
import { calendarItems, dueSchedules, ranToday, withoutLeadName, readDays, readScheduleMark, readTime, scheduleBlock, scheduleRoom, scheduleWhen, titleAndRest, type Schedule } from "./schedule";

describe("days and times", () => {
  it.each([
    ["mon, thursday", [0, 3]],
    [["sun", 0, "MON"], [0, 6]],
    ["weekdays", [0, 1, 2, 3, 4]],
    ["daily", []],
    [undefined, []],
    [[7], undefined],
    ["mon, someday", undefined],
    [3, undefined],
  ])("readDays(%j)", (v, want) => expect(readDays(v)).toEqual(want));

  it.each([["9:05", { h: 9, m: 5 }], ["24:00", undefined], ["12:60", undefined], ["9.05", undefined]])("readTime(%s)", (t, want) =>
    expect(readTime(t)).toEqual(want),
  );
});

describe("the schedule mark", () => {
  it.each([
    ['{"days": "weekdays", "at": "9:05", "text": "Check mail", "title": " Mail "}', { set: { days: [0, 1, 2, 3, 4], at: "09:05", text: "Check mail", title: "Mail" } }],
    ['{"cancel": " s1 "}', { cancel: "s1" }],
    ['{"rename": "s1", "title": "Morning"}', { rename: { key: "s1", title: "Morning" } }],
    ['{"rename": "s1"}', { why: expect.stringMatching(/^«rename» needs a «title»: /) }],
    ['{"days": [9], "at": "9:00", "text": "Check"}', { why: expect.stringMatching(/^«days» is a list like /) }],
    ['{"at": "25:00", "text": "Check"}', { why: '«at» is local time "HH:MM"' }],
    ['{"at": "10:00", "text": "Go"}', { why: "«text» is what you will be asked to do each time" }],
    ["every day", { why: expect.stringMatching(/^schedule takes JSON: /) }],
  ])("%s", (body, want) => expect(readScheduleMark(body)).toEqual(want));
});

describe("due schedules", () => {
  const s: Schedule = { key: "s1", room: "main/finance", days: [], at: "10:00", on: true, text: "Check" };
  const today = (h: number, m = 0) => new Date(2026, 4, 14, h, m).getTime();
  it.each([
    { name: "09:59 with yesterday's run", now: today(9, 59), last: today(10) - 86400_000, due: false },
    { name: "10:00 with yesterday's run", now: today(10), last: today(10) - 86400_000, due: true },
    { name: "after today's run", now: today(15), last: today(10, 1), due: false },
    { name: "never ran", now: today(23), last: undefined, due: true },
  ])("$name", ({ now, last, due }) => {
    expect(dueSchedules([s], now, last === undefined ? {} : { s1: last })).toHaveLength(due ? 1 : 0);
  });

  it("skips a schedule that is off, has no text, or runs on another weekday", () => {
    const thursday = new Date(2026, 4, 14, 11).getTime(); // a Thursday
    expect(dueSchedules([{ ...s, on: false }, { ...s, text: " " }, { ...s, days: [0] }, { ...s, key: "ok", days: [3] }], thursday, {}).map((x) => x.key)).toEqual(["ok"]);
  });
});

describe("wording", () => {
  it.each([
    [{ days: [], at: "7:00" }, "every day at 07:00"],
    [{ days: [4, 3, 2, 1, 0], at: "09:00" }, "on weekdays at 09:00"],
    [{ days: [5, 6], at: "09:00" }, "on weekends at 09:00"],
    [{ days: [0, 2], at: "09:00" }, "Mon, Wed at 09:00"],
    [{ days: [], at: "x" }, "no time set"],
  ])("scheduleWhen(%j) = %s", (s, want) => expect(scheduleWhen(s)).toBe(want));

  it("a bare room belongs to the one address that ends in it, never to two", () => {
    expect(scheduleRoom("design", ["studio/design", "home/design"])).toBeUndefined();
    expect(scheduleRoom("design", ["studio/design", "home/finance"])).toBe("studio/design");
  });

  it.each([
    ["Check the disk. Then write.", "Check the disk", "Then write."],
    ["Plan: next week", "Plan", "Next week"],
    ["Wait...", "Wait...", ""],
    [
      "Write a long and careful letter to every single client about the new prices today",
      "Write a long and careful letter to every single client about…",
      "…the new prices today",
    ],
  ])("titleAndRest(%s)", (text, title, rest) => expect(titleAndRest(undefined, text)).toEqual({ title, rest }));

  it("lists the department's schedules and asks for a title when none is set", () => {
    const block = scheduleBlock([{ key: "s1", room: "finance", days: [], at: "10:00", on: false, text: "Check the bank. Then report." }], "main/finance", ["main/finance"]);
    expect(block).toBe(
      'your schedule — Tarn sends you its text at that time (cancel: <schedule>{"cancel": "key"}</schedule>):\n' +
        '  s1 — every day at 10:00 (turned off) — «Check the bank» (NO TITLE yet — name it for him: <schedule>{"rename": "s1", "title": "…"}</schedule>): Check the bank. Then report.',
    );
  });
});

describe("the meeting mark", () => {
  it.each([
    ["", { why: "the meeting mark is empty — put the question inside" }],
    ["What is the plan?", { ok: { ask: "What is the plan?", work: false, who: "recent" } }],
    ["{bad", { why: "the meeting mark is not valid JSON" }],
    ['{"who": "all"}', { why: "the meeting mark has no «ask» — the question for the departments" }],
    ['{"ask": "Do it", "work": true, "who": ["studio", "main/finance", "Bad Key"]}', { ok: { ask: "Do it", work: true, who: ["studio", "main/finance"] } }],
    ['{"ask": "Q", "who": ["!"]}', { why: "«who» names no project or project/department address" }],
    ['{"ask": "Q", "who": 5}', { why: '«who» is "recent", "all" or a list of projects / project/department addresses' }],
  ])("%s", (body, want) => expect(readMeetingMark(body)).toEqual(want));

  it("clips with an ellipsis", () => {
    expect(clip("abcdef", 4)).toBe("abc…");
    expect(clip("abcd", 4)).toBe("abcd");
  });
});

describe("calendar items", () => {
  it("a week shows a weekdays schedule five times, each with its key, @ and the local start", () => {
    const from = new Date(2026, 4, 11).getTime(); // a Monday
    const to = new Date(2026, 4, 17, 23, 59).getTime();
    const s = { key: "s1", room: "main/finance", days: [0, 1, 2, 3, 4], at: "09:00", on: true, text: "Check the bank. Then report." };
    const items = calendarItems([], [], [s, { ...s, key: "off", on: false }], from, to, () => "Finance");
    expect(items.map((i) => i.id)).toEqual(["11", "12", "13", "14", "15"].map((d) => `s1@2026-05-${d}T09:00`));
    expect(items[0]).toMatchObject({ title: "Check the bank", brief: "Check the bank. Then report.", note: "«Finance» · on weekdays at 09:00", color: "var(--dept-chief-fill)", cal: "Tarn" });
  });

  it("shows reminders in the range, a fired one as not done", () => {
    const at = new Date(2026, 4, 12, 8, 30).getTime();
    const items = calendarItems([{ id: "r1", at, text: "Pay", room: "main/finance", fired: at }], [{ id: "r2", at: at + 30 * 86400_000, text: "Later", room: "x" }], [], at - 1000, at + 1000, () => "Finance");
    expect(items).toEqual([
      { at: "2026-05-12T08:30", allday: false, title: "Pay", cal: "Tarn", src: "tarn", id: "r1", key: "main/finance", color: "var(--dept-chief-fill)", note: "Reminder from «Finance»", done: false },
    ]);
  });

  it("finds today's scheduled ask and drops a leading name", () => {
    const now = new Date(2026, 4, 14, 12).getTime();
    const msgs = [
      { at: now - 13 * 3600_000, who: "owner", kind: "auto-schedule", text: "Check" },
      { at: now - 3600_000, who: "owner", kind: "auto-schedule", text: " Check " },
    ];
    expect(ranToday(msgs, "Check", now)).toBe(now - 3600_000);
    expect(withoutLeadName("finance — check the bank", ["Finance"])).toBe("Check the bank");
    expect(withoutLeadName("Finance: pay", ["finance"])).toBe("Pay");
    expect(withoutLeadName("Financial plan", ["Finance"])).toBe("Financial plan");
  });
});
