import { describe, expect, it } from "vitest";
import { formatDateTime, formatRelativeTime } from "./format-time";

// Built from local fields, so the cases hold in any time zone.
const now = new Date(2026, 4, 3, 14, 30, 0).getTime();
const secondsAgo = (s: number) => new Date(now - s * 1000);

describe("formatRelativeTime", () => {
  it.each([
    ["a moment ago", secondsAgo(0), "刚刚"],
    ["59 s ago", secondsAgo(59), "刚刚"],
    ["slightly in the future", secondsAgo(-5), "刚刚"],
    ["59 s in the future", secondsAgo(-59), "刚刚"],
    ["a minute in the future shows its time", secondsAgo(-60), "05/03 14:31"],
    ["hours in the future (clock set back) shows its time", secondsAgo(-3 * 3600), "05/03 17:30"],
    ["exactly one minute", secondsAgo(60), "1 分钟前"],
    ["minutes are rounded down", secondsAgo(5 * 60 + 59), "5 分钟前"],
    ["59 min 59 s", secondsAgo(3599), "59 分钟前"],
    ["exactly one hour", secondsAgo(3600), "1 小时前"],
    ["hours are rounded down", secondsAgo(23 * 3600 + 3599), "23 小时前"],
    ["a full day shows month and day", secondsAgo(24 * 3600), "05/02"],
    ["older times show month and day", new Date(2026, 0, 9, 8, 0), "01/09"],
    // A year-old "05/04" would read as tomorrow.
    ["a time of last year shows its year", new Date(2025, 4, 4, 9, 0), "2025/05/04"],
    ["the last day of last year shows its year", new Date(2025, 11, 31, 23, 59), "2025/12/31"],
    ["a time of next year (clock set back) shows its year", new Date(2027, 0, 2, 8, 0), "2027/01/02 08:00"],
  ])("%s", (_name, time, expected) => {
    expect(formatRelativeTime(time, now)).toBe(expected);
  });

  it("accepts ISO text and ms as well as a Date, and a Date as now", () => {
    const time = secondsAgo(125);
    expect(formatRelativeTime(time.toISOString(), new Date(now))).toBe("2 分钟前");
    expect(formatRelativeTime(time.getTime(), now)).toBe("2 分钟前");
  });

  it("shows text that is no time as it came", () => {
    expect(formatRelativeTime("尚未同步", now)).toBe("尚未同步");
  });
});

describe("formatDateTime", () => {
  it.each([
    ["two digits everywhere", new Date(2026, 4, 3, 9, 7), "05/03 09:07"],
    ["24-hour clock in the afternoon", new Date(2026, 11, 24, 18, 45), "12/24 18:45"],
    ["midnight is 00, never 24", new Date(2026, 0, 1, 0, 5), "01/01 00:05"],
    ["another year than now's shows its year", new Date(2025, 11, 24, 18, 45), "2025/12/24 18:45"],
  ])("%s", (_name, time, expected) => {
    expect(formatDateTime(time, now)).toBe(expected);
    expect(formatDateTime(time.toISOString(), new Date(now))).toBe(expected);
  });

  it("compares with the present moment when not given one", () => {
    const thisYear = new Date(new Date().getFullYear(), 2, 4, 10, 0);
    const lastYear = new Date(thisYear.getFullYear() - 1, 2, 4, 10, 0);
    expect(formatDateTime(thisYear)).toBe("03/04 10:00");
    expect(formatDateTime(lastYear)).toBe(`${lastYear.getFullYear()}/03/04 10:00`);
  });

  it("reads SQLite's zoneless time text as UTC, like the back end", () => {
    expect(formatDateTime("2026-05-03 06:30:00")).toBe(formatDateTime("2026-05-03T06:30:00Z"));
    expect(formatDateTime("2026-05-03 23:59:59.5")).toBe(formatDateTime("2026-05-03T23:59:59.5Z"));
    const stored = Date.parse("2026-05-03T06:30:00Z");
    expect(formatRelativeTime("2026-05-03 06:30:00", stored + 2 * 60_000)).toBe("2 分钟前");
  });

  it("shows text that is no time as it came", () => {
    expect(formatDateTime("")).toBe("");
    expect(formatDateTime("not-a-date")).toBe("not-a-date");
  });
});
