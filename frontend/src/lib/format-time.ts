// How times are shown to the seller: a recent past time as "how long ago",
// anything older or any exact time as month/day (and clock time) in the
// Chinese locale, with the year in front when it is not the current one (a
// year-old "12/22" would read as a day of this year). Both take the time as the back end sends it (ISO text) or as
// a number of ms or a Date; `now` is injectable so that callers and tests can
// pin the moment of comparison.

/** A point in time as the views receive it. */
export type TimeInput = string | number | Date;

const kMinuteMs = 60_000;
const kHourMs = 60 * kMinuteMs;
const kDayMs = 24 * kHourMs;

const kMonthDay: Intl.DateTimeFormatOptions = { month: "2-digit", day: "2-digit" };
const kYearMonthDay: Intl.DateTimeFormatOptions = { year: "numeric", ...kMonthDay };
// "h23" rather than hour12: false, which some engines render as "24:05" at midnight.
const kMonthDayTime: Intl.DateTimeFormatOptions = {
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
};
const kYearMonthDayTime: Intl.DateTimeFormatOptions = { year: "numeric", ...kMonthDayTime };

function msOf(now: number | Date): number {
  return now instanceof Date ? now.getTime() : now;
}

// Whether the time falls in another local calendar year than `now`.
function otherYear(date: Date, now: number | Date): boolean {
  return date.getFullYear() !== new Date(msOf(now)).getFullYear();
}

// SQLite's own time text ("2025-01-02 03:04:05", no zone) is UTC, as the back
// end reads it; the engine alone would take it for local time.
const kZonelessSqlTime = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)$/;

function toDate(value: TimeInput): Date | undefined {
  const zoneless = typeof value === "string" ? kZonelessSqlTime.exec(value) : null;
  const date = value instanceof Date ? value : new Date(zoneless ? `${zoneless[1]}T${zoneless[2]}Z` : value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

// A value that is no time at all is shown as it came rather than as "Invalid Date".
function unreadable(value: TimeInput): string {
  return value instanceof Date ? "" : String(value);
}

/**
 * A past time as seen from `now`: "刚刚" under a minute, "{n} 分钟前" under an
 * hour, "{n} 小时前" under a day (whole units, rounded down), else "MM/DD"
 * ("YYYY/MM/DD" in another year than now's).
 * A time less than a minute in the future (clock skew) counts as "刚刚"; one
 * further ahead (a clock set back since it was stored) is no "ago" at all and
 * shows as month, day and clock time, so it never reads as just now.
 */
export function formatRelativeTime(value: TimeInput, now: number | Date = Date.now()): string {
  const date = toDate(value);
  if (!date) return unreadable(value);
  const nowMs = msOf(now);
  const elapsed = nowMs - date.getTime();
  if (elapsed <= -kMinuteMs) return formatDateTime(date, nowMs);
  if (elapsed < kMinuteMs) return "刚刚";
  if (elapsed < kHourMs) return `${Math.floor(elapsed / kMinuteMs)} 分钟前`;
  if (elapsed < kDayMs) return `${Math.floor(elapsed / kHourMs)} 小时前`;
  return date.toLocaleDateString("zh-CN", otherYear(date, nowMs) ? kYearMonthDay : kMonthDay);
}

/**
 * Month, day, hour and minute, two digits each, on the 24-hour clock:
 * "MM/DD HH:mm", or "YYYY/MM/DD HH:mm" in another year than `now`'s.
 */
export function formatDateTime(value: TimeInput, now: number | Date = Date.now()): string {
  const date = toDate(value);
  if (!date) return unreadable(value);
  return date.toLocaleString("zh-CN", otherYear(date, now) ? kYearMonthDayTime : kMonthDayTime);
}
