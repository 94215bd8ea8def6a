// Small number formats shared by the clock-like texts.

/** Two digits, zero-padded: 7 → "07". */
export const two = (n: number) => String(n).padStart(2, "0");

/** The local calendar day as "YYYY-MM-DD". */
export const localDay = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

/** The local time of day as "HH:MM". */
export const hourMinute = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;

/** A length of time as "m:ss", or "h:mm:ss" from an hour on; seconds rounded. */
export function durationText(secs: number): string {
  const s = Math.round(secs);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}
