// Timestamp texts and local dates.
//
// Two UTC forms are written:
//  - the timestamp text (`now_text`): milliseconds cut to exactly three digits
//    and "Z", always 24 characters, so such texts sort in time order as plain
//    strings (2025-01-02T03:04:05.678Z);
//  - the offset text (`now_offset_text`): "+00:00" and as few fractional digits
//    as keep the value exact: none, 3, 6 or 9 (2025-01-02T03:04:05.123456700+00:00).
// Both forms, other RFC 3339 offsets and SQLite's "YYYY-MM-DD HH:MM:SS" read
// back through `parse_rfc3339`.
//
// "Now" comes from lumora::clock(), so tests fix it with ScopedClockOverride.
// Thread-safety: every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace lumora {

// Returns `at` as timestamp text: UTC, three fractional digits (sub-millisecond
// digits are dropped, never rounded up), "Z".
std::string format_now_text(TimePoint at);

// Returns the current time as timestamp text.
std::string now_text();

// Returns `at` as UTC text with the offset "+00:00" and 0, 3, 6 or 9
// fractional digits: none when the nanoseconds are zero, 3 for whole
// milliseconds, 6 for whole microseconds, else 9.
std::string format_offset_text(TimePoint at);

// Returns the current time as offset text.
std::string now_offset_text();

// Reads an RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS", an optional fraction of
// one or more digits (digits past the ninth are dropped), then "Z" or an
// offset "+hh:mm"/"-hh:mm". "T" may also be "t" or a space; with a space the
// zone may be left out and the text reads as UTC (SQLite's CURRENT_TIMESTAMP
// form). A leap second ":60" reads as the first second of the next minute.
// Returns nothing for any other text or an impossible date or time.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// Returns the calendar date of `at` in the process's local time zone (TZ is
// honoured, also when it changes while the process runs), as "YYYY-MM-DD".
std::string local_date_text(TimePoint at);

// As local_date_text, with the local hour and minute: "YYYY-MM-DD HH:MM".
std::string local_minute_text(TimePoint at);

// Returns today's local date as "YYYY-MM-DD"; used to reset "today" counters.
std::string today_local_date();

// Returns today's local date with the local zone's offset from UTC, as
// "YYYY-MM-DD+hh:mm": the name of the day that figures of "today" are kept
// under, since the same date in another zone is another stretch of time.
std::string today_local_day_key();

}  // namespace lumora
