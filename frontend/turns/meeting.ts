// The <meeting> mark the chief writes on the owner's request.

export interface MeetingAsk {
  ask: string;
  work: boolean;
  who: "recent" | "all" | string[];
}

type Read = { ok: MeetingAsk } | { why: string };

export function readMeetingMark(body: string): Read {
  const t = body.trim();
  if (!t) return { why: "the meeting mark is empty — put the question inside" };
  if (!t.startsWith("{")) return { ok: { ask: t, work: false, who: "recent" } };
  let v: unknown;
  try {
    v = JSON.parse(t);
  } catch {
    return { why: "the meeting mark is not valid JSON" };
  }
  const o = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const ask = typeof o.ask === "string" ? o.ask.trim() : "";
  if (!ask) return { why: "the meeting mark has no «ask» — the question for the departments" };
  const work = o.work === true;
  if (o.who === undefined || o.who === "recent") return { ok: { ask, work, who: "recent" } };
  if (o.who === "all") return { ok: { ask, work, who: "all" } };
  if (Array.isArray(o.who)) {
    const who = o.who.filter((w): w is string => typeof w === "string" && /^[a-z0-9-]+(\/[a-z0-9-]+)?$/.test(w));
    if (!who.length) return { why: "«who» names no project or project/department address" };
    return { ok: { ask, work, who } };
  }
  return { why: '«who» is "recent", "all" or a list of projects / project/department addresses' };
}

/** A longer text is cut to one character less than the limit and gets "…". */
export function clip(text: string, limit = 1800): string {
  return text.length <= limit ? text : text.slice(0, limit - 1).trimEnd() + "…";
}
