// Schedules that departments set with the <schedule> mark: reading the body,
// weekdays and times, when one is due, and how it is worded.
import { hourMinute, localDay, two } from "../app/format";
import { isObj, jsonOf } from "./body";
import type { Reminder } from "./waits";

export interface Schedule {
  key: string;
  room: string;
  days: number[];
  at: string;
  on: boolean;
  text: string;
  title?: string;
}

export type ScheduleRead =
  | { set: { days: number[]; at: string; text: string; title?: string } }
  | { cancel: string }
  | { rename: { key: string; title: string } }
  | { why: string };

const dayNames = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"];
const longNames = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"];
export const shortDays = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

function dayOf(v: unknown): number | undefined {
  if (typeof v === "number") return Number.isInteger(v) && v >= 0 && v <= 6 ? v : undefined;
  if (typeof v !== "string") return undefined;
  const t = v.trim().toLowerCase();
  if (/^[0-6]$/.test(t)) return Number(t);
  const i = dayNames.indexOf(t);
  return i >= 0 ? i : longNames.indexOf(t) >= 0 ? longNames.indexOf(t) : undefined;
}

/** Weekday numbers, Monday 0; an empty list is every day; nothing when any element is not a day. */
export function readDays(value: unknown): number[] | undefined {
  if (value === undefined || value === null) return [];
  let items: unknown[];
  if (typeof value === "string") {
    const t = value.trim().toLowerCase();
    if (t === "daily" || t === "every day" || t === "") return [];
    if (t === "weekdays") return [0, 1, 2, 3, 4];
    if (t === "weekends") return [5, 6];
    items = t.split(/[,\s]+/).filter(Boolean);
  } else if (Array.isArray(value)) {
    items = value;
  } else {
    return undefined;
  }
  const days: number[] = [];
  for (const item of items) {
    const d = dayOf(item);
    if (d === undefined) return undefined;
    if (!days.includes(d)) days.push(d);
  }
  return days.sort((a, b) => a - b);
}

export function readTime(text: unknown): { h: number; m: number } | undefined {
  const m = typeof text === "string" ? /^(\d{1,2}):(\d{2})$/.exec(text.trim()) : null;
  if (!m) return undefined;
  const h = Number(m[1]);
  const mi = Number(m[2]);
  return h > 23 || mi > 59 ? undefined : { h, m: mi };
}


export function readScheduleMark(body: string): ScheduleRead {
  const j = jsonOf(body);
  if (!j)
    return {
      why: 'schedule takes JSON: {"days": "weekdays", "at": "09:00", "text": "what to do each time"} or {"cancel": "key"}',
    };
  const o = isObj(j.value) ? j.value : {};
  if (typeof o.cancel === "string" && o.cancel.trim()) return { cancel: o.cancel.trim() };
  if (typeof o.rename === "string" && o.rename.trim()) {
    const title = typeof o.title === "string" ? o.title.trim().slice(0, 80) : "";
    if (!title) return { why: '«rename» needs a «title»: {"rename": "key", "title": "Morning mail"}' };
    return { rename: { key: o.rename.trim(), title } };
  }
  const days = readDays(o.days);
  if (!days) return { why: '«days» is a list like [0, 2, 4] or ["mon", "wed"], or "daily", "weekdays", "weekends"' };
  const time = readTime(o.at);
  if (!time) return { why: '«at» is local time "HH:MM"' };
  const text = typeof o.text === "string" ? o.text.trim() : "";
  if (text.length < 4) return { why: "«text» is what you will be asked to do each time" };
  const set: { days: number[]; at: string; text: string; title?: string } = {
    days,
    at: `${two(time.h)}:${two(time.m)}`,
    text: text.slice(0, 1500),
  };
  const title = typeof o.title === "string" ? o.title.trim().slice(0, 80) : "";
  if (title) set.title = title;
  return { set };
}

/** Monday 0 … Sunday 6. */
export const weekday = (d: Date) => (d.getDay() + 6) % 7;

export function dueSchedules(schedules: Schedule[], now: number, lastRun: Record<string, number>): Schedule[] {
  const today = new Date(now);
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  return schedules.filter((s) => {
    if (!s.on || !s.room || !s.text?.trim()) return false;
    if (s.days.length && !s.days.includes(weekday(today))) return false;
    const t = readTime(s.at);
    if (!t) return false;
    if (now < midnight + (t.h * 60 + t.m) * 60_000) return false;
    const last = lastRun[s.key];
    return last === undefined || last < midnight;
  });
}

export function scheduleWhen(s: Pick<Schedule, "days" | "at">): string {
  const t = readTime(s.at);
  if (!t) return "no time set";
  const at = `${two(t.h)}:${two(t.m)}`;
  const sorted = [...s.days].sort((a, b) => a - b);
  const days = sorted.join(",");
  if (!s.days.length) return `every day at ${at}`;
  if (days === "0,1,2,3,4") return `on weekdays at ${at}`;
  if (days === "5,6") return `on weekends at ${at}`;
  return sorted.map((d) => shortDays[d]).join(", ") + " at " + at;
}

/** The address a schedule's room means: itself, or the one address that ends in it. */
export function scheduleRoom(room: string, addresses: string[]): string | undefined {
  if (addresses.includes(room)) return room;
  if (room.includes("/")) return undefined;
  const hits = addresses.filter((a) => a.slice(a.lastIndexOf("/") + 1) === room);
  return hits.length === 1 ? hits[0] : undefined;
}

export function scheduleBlock(schedules: Schedule[], address: string, addresses: string[]): string {
  const mine = schedules.filter((s) => scheduleRoom(s.room, addresses) === address);
  if (!mine.length) return "";
  return [
    'your schedule — Tarn sends you its text at that time (cancel: <schedule>{"cancel": "key"}</schedule>):',
    ...mine.map(
      (s) =>
        `  ${s.key} — ${scheduleWhen(s)}${s.on ? "" : " (turned off)"} — «${titleOf(s)}»` +
        (s.title ? "" : ` (NO TITLE yet — name it for him: <schedule>{"rename": "${s.key}", "title": "…"}</schedule>)`) +
        `: ${s.text.slice(0, 160)}`,
    ),
  ].join("\n");
}

/** A title from a given one, or from the text's first sentence. */
export function titleAndRest(title: string | undefined, text: string): { title: string; rest: string } {
  if (title && title.trim()) return { title: title.trim().slice(0, 80), rest: text };
  const t = text.trim();
  const brk = /[.!?:;](?=\s)|\n/.exec(t);
  let first = brk ? t.slice(0, brk.index + (brk[0] === "\n" ? 0 : 1)) : t;
  let rest = brk ? t.slice(brk.index + 1).trim() : "";
  if (!first.endsWith("...")) first = first.replace(/[.;:]$/, "");
  first = first.trim();
  rest = rest ? rest[0].toUpperCase() + rest.slice(1) : "";
  if (first.length <= 60) return { title: first, rest };
  const blank = first.lastIndexOf(" ", 60);
  const cut = blank > 30 ? blank : 60;
  const head = first.slice(0, cut).replace(/[\s,;:—–-]+$/, "") + "…";
  const tail = first.slice(cut).trim();
  return { title: head, rest: "…" + tail + (rest ? " " + rest : "") };
}

export const titleOf = (item: { title?: string; text: string }) => titleAndRest(item.title, item.text).title;

/** Removes a leading name followed by ":", "," or a dash, and capitalises what follows. */
export function withoutLeadName(text: string, names: string[]): string {
  for (const name of names) {
    if (!name) continue;
    const esc = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    const m = new RegExp(`^\\s*${esc}\\s*(?::|,|\\s*[-—–]\\s*)\\s*`, "iu").exec(text);
    if (m) {
      const rest = text.slice(m[0].length);
      return rest.charAt(0).toUpperCase() + rest.slice(1);
    }
  }
  return text;
}

export interface ChatMessage {
  at: number;
  who: string;
  kind?: string;
  text: string;
}

/** When today's run of that text was asked in the department's chat, if it was. */
export function ranToday(messages: ChatMessage[], text: string, now: number): number | undefined {
  const d = new Date(now);
  const midnight = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const hit = messages.find((m) => m.at >= midnight && m.who === "owner" && m.kind === "auto-schedule" && m.text.trim() === text.trim());
  return hit?.at;
}

export interface CalendarItem {
  at: string;
  allday: boolean;
  title: string;
  cal: "Tarn";
  src: "tarn";
  id: string;
  key: string;
  color: string;
  note: string;
  done?: boolean;
  brief?: string;
}

/** A reminder as the calendar takes it. */
export type ReminderItem = Reminder;

const chiefColour = "var(--dept-chief-fill)";

export function localStamp(ms: number): string {
  const d = new Date(ms);
  return `${localDay(d)}T${hourMinute(d)}`;
}

/** Reminders and schedules as items of the calendar "Tarn" between two times. */
export function calendarItems(
  due: ReminderItem[],
  upcoming: ReminderItem[],
  schedules: Schedule[],
  from: number,
  to: number,
  nameOf: (room: string) => string,
): CalendarItem[] {
  const out: CalendarItem[] = [];
  for (const r of [...due, ...upcoming]) {
    if (r.at < from || r.at > to) continue;
    const item: CalendarItem = {
      at: localStamp(r.at), allday: false, title: r.text, cal: "Tarn", src: "tarn", id: r.id, key: r.room,
      color: chiefColour, note: `Reminder from «${nameOf(r.room)}»`,
    };
    if ("fired" in r && r.fired !== undefined) item.done = false;
    out.push(item);
  }
  const start = new Date(from);
  for (const s of schedules) {
    const t = readTime(s.at);
    if (!s.on || !t) continue;
    for (let i = 0; i < 400; i++) {
      const day = new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
      if (day.getTime() > to) break;
      if (s.days.length && !s.days.includes(weekday(day))) continue;
      const at = new Date(day.getFullYear(), day.getMonth(), day.getDate(), t.h, t.m).getTime();
      if (at < from || at > to) continue;
      const title = titleOf(s);
      const item: CalendarItem = {
        at: localStamp(at), allday: false, title, cal: "Tarn", src: "tarn", id: `${s.key}@${localStamp(at)}`, key: s.room,
        color: chiefColour, note: `«${nameOf(s.room)}» · ${scheduleWhen(s)}`,
      };
      if (s.text.trim() !== title) item.brief = s.text.trim();
      out.push(item);
    }
  }
  return out;
}
