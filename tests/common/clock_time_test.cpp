/*
 * Exercises the replaceable process clock and the conversions between instants and text. A fixed
 * clock is installed through a scoped override, and helpers that take no instant, such as
 * now_text() and today_local_date(), then read it through clock(), so their output can be compared
 * exactly. Formatting and parsing are checked by tables of cases, and a round trip joins the two
 * directions. The local date tests also depend on the TZ variable, which belongs to the whole
 * process and is therefore set and put back by a scope guard.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/time_text.h"

namespace lumora {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds an instant from UTC calendar fields by plain addition on top of the day, so the machine's
// time zone plays no part. Hours, minutes and seconds are not range-checked: 24 hours would give
// midnight of the next day.
TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds fraction = 0ns) {
  return TimePoint(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
                   fraction);
}

TEST(Clock, OverrideIsSeenThroughTheProcessClockAndUndoneAtScopeEnd) {
  // Declared outside the inner block so that it outlives the override that refers to it.
  FixedClock fixed(utc(2025, 1, 2, 3, 4, 5));
  {
    ScopedClockOverride override_clock(fixed);
    EXPECT_EQ(clock().now(), utc(2025, 1, 2, 3, 4, 5));
    // Moving the clock after the override is in place shows that clock() reads this very object
    // and not a copy: 04:05 plus 1500 ms gives 04:06.500.
    fixed.advance(1500ms);
    EXPECT_EQ(now_text(), "2025-01-02T03:04:06.500Z");
    fixed.set(utc(2030, 6, 7, 8, 9, 10));
    EXPECT_EQ(now_offset_text(), "2030-06-07T08:09:10+00:00");

    FixedClock inner(utc(1999, 12, 31, 23, 59, 59));
    {
      // A nested override has to put back the one before it when it ends, not the system clock, so
      // `fixed` must be visible again after this block.
      ScopedClockOverride nested(inner);
      EXPECT_EQ(clock().now(), inner.now());
    }
    EXPECT_EQ(clock().now(), fixed.now());
  }
  // Back on the system clock: close to the real time, not the fixed one.
  EXPECT_LT(abs(clock().now() - system_clock::now()), 1min);
}

// Four threads add 1000 steps of 1 ms each, 4000 ms in total, so the clock must end at exactly
// 00:00:04. An update lost between threads would leave it earlier.
TEST(Clock, FixedClockAdvancesConsistentlyFromManyThreads) {
  FixedClock fixed(utc(2025, 1, 1, 0, 0, 0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) fixed.advance(1ms);
    });
  }
  // The joins come before the read so that each advance has happened, and because destroying a
  // joinable std::thread ends the process.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fixed.now(), utc(2025, 1, 1, 0, 0, 4));
}

// One instant with its two expected texts: the first has three fraction digits and "Z", the second
// uses 0, 3, 6 or 9 digits as the value needs and "+00:00".
struct FormatCase {
  const char* name;
  TimePoint at;
  const char* now_text;
  const char* offset_text;
};

// Digits are cut, not rounded: 999999999 ns on the last second of 2025 stays .999 and does not
// carry into 2026. One millisecond before the epoch must borrow from the second and give
// 23:59:59.999 of the day before, which plain division toward zero would get wrong.
TEST(TimeText, FormatsBothFormsForEachKindOfFraction) {
  const FormatCase cases[] = {
      {"whole second", utc(2025, 1, 2, 3, 4, 5), "2025-01-02T03:04:05.000Z",
       "2025-01-02T03:04:05+00:00"},
      {"whole millisecond", utc(2025, 1, 2, 3, 4, 5, 678ms), "2025-01-02T03:04:05.678Z",
       "2025-01-02T03:04:05.678+00:00"},
      {"whole microsecond", utc(2025, 1, 2, 3, 4, 5, 123456us), "2025-01-02T03:04:05.123Z",
       "2025-01-02T03:04:05.123456+00:00"},
      {"nanoseconds", utc(2025, 1, 2, 3, 4, 5, 123456700ns), "2025-01-02T03:04:05.123Z",
       "2025-01-02T03:04:05.123456700+00:00"},
      {"cut not rounded", utc(2025, 12, 31, 23, 59, 59, 999999999ns), "2025-12-31T23:59:59.999Z",
       "2025-12-31T23:59:59.999999999+00:00"},
      {"leading zeros in fraction", utc(2024, 2, 29, 0, 0, 0, 1ms), "2024-02-29T00:00:00.001Z",
       "2024-02-29T00:00:00.001+00:00"},
      {"one nanosecond", utc(2024, 2, 29, 0, 0, 0, 1ns), "2024-02-29T00:00:00.000Z",
       "2024-02-29T00:00:00.000000001+00:00"},
      {"epoch", TimePoint{}, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00+00:00"},
      {"before epoch", TimePoint{} - 1ms, "1969-12-31T23:59:59.999Z",
       "1969-12-31T23:59:59.999+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_now_text(c.at), c.now_text);
    EXPECT_EQ(format_offset_text(c.at), c.offset_text);
  }
}

// With a fixed width of 24 characters (10 for the date, "T", 8 for the time, 4 for the fraction,
// "Z"), comparing texts gives the same order as comparing times.
TEST(TimeText, NowTextIsFixedWidthAndSortsInTimeOrder) {
  const std::string earlier = now_text();
  // The text resolves milliseconds, so without a pause both calls could give the same text and the
  // strict comparison would fail.
  std::this_thread::sleep_for(2ms);
  const std::string later = now_text();
  EXPECT_EQ(earlier.size(), 24u);
  EXPECT_EQ(later.back(), 'Z');
  EXPECT_LT(earlier, later);
}

TEST(TimeText, BothFormsReadBackToTheSameInstant) {
  const TimePoint instants[] = {utc(2025, 1, 2, 3, 4, 5), utc(2025, 1, 2, 3, 4, 5, 678ms),
                                utc(2025, 1, 2, 3, 4, 5, 123456us),
                                utc(2025, 1, 2, 3, 4, 5, 123456789ns)};
  for (const TimePoint at : instants) {
    EXPECT_EQ(parse_rfc3339(format_offset_text(at)), at) << format_offset_text(at);
    // This form drops what lies below a millisecond, so 123456789 ns reads back as 123 ms and the
    // instant is floored before comparing.
    EXPECT_EQ(parse_rfc3339(format_now_text(at)), floor<milliseconds>(at)) << format_now_text(at);
  }
}

// An empty `expected` means that the parser must refuse the text.
struct ParseCase {
  const char* text;
  std::optional<TimePoint> expected;
};

// An offset is subtracted to reach UTC: 11:04:05+08:00 is 03:04:05, and 22:34:05.5-04:30 falls on
// the next day at 03:04:05.5. Fraction digits after the ninth are dropped. The form with a space
// has no zone and counts as UTC, and second 60 rolls over into the next minute, here into 2017.
TEST(TimeText, ParsesZonesOffsetsAndSqliteForm) {
  const ParseCase cases[] = {
      {"2025-01-02T03:04:05Z", utc(2025, 1, 2, 3, 4, 5)},
      {"2025-01-02t03:04:05z", utc(2025, 1, 2, 3, 4, 5)},
      {"2025-01-02T11:04:05+08:00", utc(2025, 1, 2, 3, 4, 5)},
      {"2025-01-01T22:34:05.5-04:30", utc(2025, 1, 2, 3, 4, 5, 500ms)},
      {"2025-01-02T03:04:05.1234567891234Z", utc(2025, 1, 2, 3, 4, 5, 123456789ns)},
      {"2025-01-02 03:04:05", utc(2025, 1, 2, 3, 4, 5)},
      {"2025-01-02 03:04:05.250", utc(2025, 1, 2, 3, 4, 5, 250ms)},
      {"2016-12-31T23:59:60Z", utc(2017, 1, 1, 0, 0, 0)},
      // Rejected forms.
      {"2025-01-02T03:04:05", std::nullopt},        // no zone with "T"
      {"2025-01-02T03:04:05.Z", std::nullopt},      // point without digits
      {"2025-02-30T03:04:05Z", std::nullopt},       // no such day
      {"2025-13-01T03:04:05Z", std::nullopt},
      {"2025-01-02T24:00:00Z", std::nullopt},
      {"2025-01-02T03:60:00Z", std::nullopt},
      {"2025-01-02T03:04:05+0800", std::nullopt},   // offset needs the colon
      {"2025-01-02T03:04:05+24:00", std::nullopt},
      {"2025-01-02T03:04:05Z ", std::nullopt},      // trailing text
      {"2025-1-02T03:04:05Z", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
  }
}

// Sets TZ for one test and restores the previous value afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied into a string before setenv(), because the pointer from getenv() may
    // not survive the change.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was not set at all, which differs from TZ set to an empty text; the destructor
  // then removes the variable.
  std::optional<std::string> previous_;
};

TEST(TimeText, LocalDateFollowsTheProcessTimeZone) {
  // 2025-01-01 20:30 UTC is already 2 January in UTC+8 and still 1 January in UTC-5.
  const TimePoint evening = utc(2025, 1, 1, 20, 30, 0);
  {
    ScopedTimeZone zone("UTC");
    EXPECT_EQ(local_date_text(evening), "2025-01-01");
  }
  {
    ScopedTimeZone zone("CST-8");  // POSIX form: eight hours east of UTC
    EXPECT_EQ(local_date_text(evening), "2025-01-02");
    EXPECT_EQ(local_minute_text(evening), "2025-01-02 04:30");
    // 16:00 UTC is exactly midnight in UTC+8, so the local date must already be 5 March.
    FixedClock fixed(utc(2025, 3, 4, 16, 0, 0));
    ScopedClockOverride override_clock(fixed);
    EXPECT_EQ(today_local_date(), "2025-03-05");
  }
  {
    // In the POSIX form a positive number lies west of UTC: 03:00 UTC minus five hours is 22:00 on
    // the day before.
    ScopedTimeZone zone("EST5");
    EXPECT_EQ(local_date_text(utc(2025, 1, 2, 3, 0, 0)), "2025-01-01");
  }
}

}  // namespace
}  // namespace lumora
