/*
 * Formats time points as UTC or local text and parses RFC 3339 text back into a time point. For
 * UTC output, civil_utc splits the instant into calendar fields and time_text writes them digit by
 * digit; the public functions differ in the number of fraction digits and the zone suffix. Parsing
 * moves a Cursor strictly left to right, then checks the field ranges, then applies the offset.
 * Local output goes through local_time, which rereads the time zone on each call, and the date and
 * minute texts fall back to UTC fields when that fails. The functions that need the present time
 * take it from clock().
 */
#include "common/time_text.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace lumora {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct CivilTime {
  int year;
  unsigned month;
  unsigned day;
  long hour;
  long minute;
  long second;
  std::int64_t nanos;  // 0 ..= 999'999'999
};

// Splits a time point into UTC calendar fields. floor (not truncation) keeps
// the fraction non-negative for instants before 1970 as well.
CivilTime civil_utc(TimePoint at) {
  // One nanosecond before 1970 shows the effect: the day floors to 1969-12-31, the second to
  // 23:59:59, and `nanos` becomes 999'999'999 instead of -1.
  const auto ns = floor<nanoseconds>(at);
  const auto day = floor<days>(ns);
  const std::chrono::year_month_day ymd{day};
  // The difference is the time since UTC midnight, from 0 up to 86'399 seconds, so hours, minutes
  // and seconds come out non-negative.
  const std::chrono::hh_mm_ss hms{floor<seconds>(ns) - day};
  return CivilTime{
      .year = static_cast<int>(ymd.year()),
      .month = static_cast<unsigned>(ymd.month()),
      .day = static_cast<unsigned>(ymd.day()),
      .hour = static_cast<long>(hms.hours().count()),
      .minute = static_cast<long>(hms.minutes().count()),
      .second = static_cast<long>(hms.seconds().count()),
      .nanos = (ns - floor<seconds>(ns)).count(),
  };
}

// "YYYY-MM-DDTHH:MM:SS": 19 characters.
constexpr std::size_t kHeadLength = 19;

void put_digits(char* out, std::uint64_t value, int width) {
  // Fills from the right and pads with zeros: 7 at width 2 gives "07". A value too large for
  // `width` loses its leading digits, so callers must pass one that fits.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The head, then `fraction_digits` digits of the fraction after a point
// (none without a point), then `zone`. Written digit by digit: every message
// formats several times, and reading a format string costs more than the
// arithmetic. The clock's nanoseconds reach from 1677 to 2262, so the year
// always has four digits.
std::string time_text(const CivilTime& t, int fraction_digits, std::uint64_t fraction, std::string_view zone) {
  // The full length is reserved at once and each byte is overwritten below. With 3 fraction digits
  // and "Z" it is 19 + 1 + 3 + 1 = 24.
  std::string text(kHeadLength + (fraction_digits > 0 ? 1 + fraction_digits : 0) + zone.size(), '\0');
  char* out = text.data();
  put_digits(out, static_cast<std::uint64_t>(t.year), 4);
  out[4] = '-';
  put_digits(out + 5, t.month, 2);
  out[7] = '-';
  put_digits(out + 8, t.day, 2);
  out[10] = 'T';
  put_digits(out + 11, static_cast<std::uint64_t>(t.hour), 2);
  out[13] = ':';
  put_digits(out + 14, static_cast<std::uint64_t>(t.minute), 2);
  out[16] = ':';
  put_digits(out + 17, static_cast<std::uint64_t>(t.second), 2);
  std::size_t at = kHeadLength;
  if (fraction_digits > 0) {
    out[at++] = '.';
    // `fraction` is already scaled to `fraction_digits`: 5 milliseconds arrive as 5 with 3 digits
    // and give "005".
    put_digits(out + at, fraction, fraction_digits);
    at += static_cast<std::size_t>(fraction_digits);
  }
  zone.copy(out + at, zone.size());
  return text;
}

// A tiny cursor over the text being parsed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool peek_digit() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  bool take(char expected) {
    // peek gives '\0' at the end as well, so at_end tells the end of the text from a real NUL in
    // it.
    if (peek() != expected || at_end()) return false;
    ++pos_;
    return true;
  }

  // Reads exactly `count` decimal digits.
  std::optional<int> digits(int count) {
    // Accepts no sign or space. A failure leaves the cursor after the digits already read, so the
    // caller has to give up rather than try another form. The callers ask for at most 4 digits,
    // which an int holds.
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (!peek_digit()) return std::nullopt;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }

  // Reads one or more digits as nanoseconds; digits past the ninth are dropped.
  std::optional<std::int64_t> fraction_nanos() {
    if (!peek_digit()) return std::nullopt;
    std::int64_t value = 0;
    int used = 0;
    while (peek_digit()) {
      if (used < 9) {
        value = value * 10 + (text_[pos_] - '0');
        ++used;
      }
      ++pos_;
    }
    // Scales a short fraction up to nanoseconds: ".5" reads 5 with one digit used, and eight more
    // multiplications by ten give 500'000'000.
    for (; used < 9; ++used) value *= 10;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string format_now_text(TimePoint at) {
  const CivilTime t = civil_utc(at);
  // Integer division cuts instead of rounding, so 999'999'999 ns gives ".999" and cannot carry
  // into the next second.
  return time_text(t, 3, static_cast<std::uint64_t>(t.nanos / 1'000'000), "Z");
}

std::string now_text() { return format_now_text(clock().now()); }

std::string format_offset_text(TimePoint at) {
  const CivilTime t = civil_utc(at);
  constexpr std::string_view kZone = "+00:00";
  const auto nanos = static_cast<std::uint64_t>(t.nanos);
  // Picks the shortest of 0, 3, 6 or 9 digits that loses nothing, testing the coarsest unit first.
  // 1'500'000 ns is not a whole number of milliseconds but is 1'500 microseconds, so it gives
  // ".001500".
  if (nanos == 0) return time_text(t, 0, 0, kZone);
  if (nanos % 1'000'000 == 0) return time_text(t, 3, nanos / 1'000'000, kZone);
  if (nanos % 1'000 == 0) return time_text(t, 6, nanos / 1'000, kZone);
  return time_text(t, 9, nanos, kZone);
}

std::string now_offset_text() { return format_offset_text(clock().now()); }

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  const auto year = in.digits(4);
  if (!year || !in.take('-')) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  const auto day = in.digits(2);
  if (!day) return std::nullopt;

  // Kept for later, because only the form with a space may leave out its zone. At the end of the
  // text this is '\0', which the next test refuses.
  const char separator = in.peek();
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  in.take(separator);

  const auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || !in.take(':')) return std::nullopt;
  const auto second = in.digits(2);
  if (!second) return std::nullopt;

  std::int64_t nanos = 0;
  if (in.take('.')) {
    const auto fraction = in.fraction_nanos();
    if (!fraction) return std::nullopt;
    nanos = *fraction;
  }

  // Stays 0 for "Z" and for the space form without a zone, which is thus read as UTC.
  int offset_minutes = 0;
  if (in.take('Z') || in.take('z')) {
    // UTC
  } else if (in.peek() == '+' || in.peek() == '-') {
    const int sign = in.peek() == '-' ? -1 : 1;
    in.take(in.peek());
    const auto offset_hours = in.digits(2);
    if (!offset_hours || !in.take(':')) return std::nullopt;
    const auto offset_mins = in.digits(2);
    if (!offset_mins || *offset_hours > 23 || *offset_mins > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
  } else if (separator != ' ') {
    return std::nullopt;  // RFC 3339 proper always names its zone
  }
  // Anything after the zone, even a space, makes the whole text invalid.
  if (!in.at_end()) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // Two digits can spell values up to 99, so ranges are checked here; ok() also refuses days the
  // month lacks, such as 30 February. Second 60 is allowed for leap seconds, and the sum below
  // carries it into the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  const auto local = std::chrono::sys_days{date} + std::chrono::hours{*hour} +
                     std::chrono::minutes{*minute} + std::chrono::seconds{*second} +
                     std::chrono::nanoseconds{nanos};
  // The offset says how far the written time is ahead of UTC, so it is subtracted: 08:00 at +08:00
  // is 00:00 UTC.
  return std::chrono::time_point_cast<TimePoint::duration>(local -
                                                           std::chrono::minutes{offset_minutes});
}

namespace {

// The local calendar time of `at`, or none when the C library cannot tell it.
std::optional<std::tm> local_time(TimePoint at) {
  // localtime_r reads TZ only once unless asked again; tzset picks up a change.
  ::tzset();
  // floor keeps an instant before 1970 in the second it belongs to; cutting toward zero would move
  // it to the following one.
  const std::time_t seconds_since_epoch = std::chrono::system_clock::to_time_t(floor<seconds>(at));
  std::tm local{};
  if (::localtime_r(&seconds_since_epoch, &local) == nullptr) return std::nullopt;
  return local;
}

}  // namespace

std::string local_date_text(TimePoint at) {
  const std::optional<std::tm> local = local_time(at);
  if (!local) {
    const CivilTime t = civil_utc(at);
    return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
  }
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
  return fmt::format("{:04}-{:02}-{:02}", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday);
}

std::string local_minute_text(TimePoint at) {
  const std::optional<std::tm> local = local_time(at);
  if (!local) {
    const CivilTime t = civil_utc(at);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute);
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                     local->tm_hour, local->tm_min);
}

std::string today_local_date() { return local_date_text(clock().now()); }

std::string today_local_day_key() {
  // The clock is read once, so the date and the offset describe the same instant even around
  // midnight or a clock change.
  const TimePoint now = clock().now();
  const std::optional<std::tm> local = local_time(now);
  if (!local) return local_date_text(now) + "+00:00";
  // tm_gmtoff is in seconds east of UTC: -12'600 gives -210 minutes.
  const long offset_minutes = local->tm_gmtoff / 60;
  // The sign is written apart from the digits, so -210 gives "-03:30"; dividing the negative
  // number directly would put a minus sign in the minutes and lose it from the hours of an offset
  // under one hour.
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday,
                     offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

}  // namespace lumora
