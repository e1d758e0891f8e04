#include "common/time_text.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <ctime>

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
  const auto ns = floor<nanoseconds>(at);
  const auto day = floor<days>(ns);
  const std::chrono::year_month_day ymd{day};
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

std::string date_time_head(const CivilTime& t) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second);
}

// A tiny cursor over the text being parsed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool peek_digit() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  bool take(char expected) {
    if (peek() != expected || at_end()) return false;
    ++pos_;
    return true;
  }

  // Reads exactly `count` decimal digits.
  std::optional<int> digits(int count) {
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
  return fmt::format("{}.{:03}Z", date_time_head(t), t.nanos / 1'000'000);
}

std::string now_text() { return format_now_text(clock().now()); }

std::string format_offset_text(TimePoint at) {
  const CivilTime t = civil_utc(at);
  std::string head = date_time_head(t);
  if (t.nanos == 0) return head + "+00:00";
  if (t.nanos % 1'000'000 == 0) return fmt::format("{}.{:03}+00:00", head, t.nanos / 1'000'000);
  if (t.nanos % 1'000 == 0) return fmt::format("{}.{:06}+00:00", head, t.nanos / 1'000);
  return fmt::format("{}.{:09}+00:00", head, t.nanos);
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
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
  } else if (separator != ' ') {
    return std::nullopt;  // RFC 3339 proper always names its zone
  }
  if (!in.at_end()) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  const auto local = std::chrono::sys_days{date} + std::chrono::hours{*hour} +
                     std::chrono::minutes{*minute} + std::chrono::seconds{*second} +
                     std::chrono::nanoseconds{nanos};
  return std::chrono::time_point_cast<TimePoint::duration>(local -
                                                           std::chrono::minutes{offset_minutes});
}

std::string local_date_text(TimePoint at) {
  // localtime_r reads TZ only once unless asked again; tzset picks up a change.
  ::tzset();
  const std::time_t seconds_since_epoch =
      std::chrono::system_clock::to_time_t(floor<seconds>(at));
  std::tm local{};
  if (::localtime_r(&seconds_since_epoch, &local) == nullptr) {
    const CivilTime t = civil_utc(at);
    return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
  }
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string today_local_date() { return local_date_text(clock().now()); }

}  // namespace lumora
