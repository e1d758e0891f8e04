#include "pipeline/shipping_durations.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "pipeline/outgoing_text_form.h"
#include "pipeline/reply_figures.h"

namespace lumora::pipeline {
namespace {

constexpr std::size_t kShippingWordReach = 6;

// Hours of `value` units of `hours` each ("1.5天" is 36).
long hours_of(double value, long hours) { return std::lround(value * static_cast<double>(hours)); }

bool starts_with_at(std::u32string_view text, std::size_t at, std::u32string_view word) {
  return text.substr(at, word.size()) == word;
}

// Hours a unit at `at` stands for and where it ends; `after_month` for a
// figure with 月 right before it, whose 日 is a date.
std::optional<std::pair<long, std::size_t>> unit_at(std::u32string_view text, std::size_t at, bool after_month) {
  struct Unit {
    std::u32string_view word;
    long hours;
  };
  static constexpr Unit kUnits[] = {{U"个小时", 1}, {U"小时", 1},  {U"个工作日", 24}, {U"工作日", 24},
                                    {U"个星期", 168}, {U"星期", 168}, {U"个周", 168},    {U"周", 168},
                                    {U"个月", 720},   {U"天", 24}};
  for (const Unit& unit : kUnits) {
    if (starts_with_at(text, at, unit.word)) return std::pair{unit.hours, at + unit.word.size()};
  }
  if (!after_month && starts_with_at(text, at, U"日")) return std::pair{24L, at + 1};
  return std::nullopt;
}

// Two numerals in a row for a span, the smaller first ("三五天", "一两天"):
// where the span ends.
std::optional<std::size_t> spoken_pair_end(std::u32string_view text, std::size_t at, std::size_t end) {
  if (end != at + 1 || end >= text.size()) return std::nullopt;
  const auto low = chinese_digit(text[at]);
  const auto high = chinese_digit(text[end]);
  if (!low || !high || *high <= *low) return std::nullopt;
  return end + 1;
}

bool is_range_mark(char32_t c) {
  return c == U'-' || c == U'~' || c == U'到' || c == U'至' || c == U'—' || c == U'–' || c == U'～';
}

bool ends_clause(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'；' || c == U'，' || c == U'!' || c == U'?' || c == U';' ||
         c == U',' || c == U'.' || c == U'\n';
}

bool shipping_word_follows(std::u32string_view text, std::size_t at) {
  for (std::size_t i = at; i < text.size() && i < at + kShippingWordReach; ++i) {
    const char32_t c = text[i];
    if (ends_clause(c)) return false;
    if (c == U'发' || c == U'寄' || c == U'到' || c == U'送' || c == U'达' || c == U'揽' || c == U'签') return true;
    if (starts_with_at(text, i, U"出库")) return true;
  }
  return false;
}

// A day named by its word ("当天发货", "次日达", "第二天发出") and the
// hours from the order it stands for; a day the order is placed on
// ("今天下单") names no shipping time.
struct DayWord {
  std::size_t end = 0;
  std::optional<long> hours;  // none when it is the day of the order
};

std::optional<DayWord> day_word_at(std::u32string_view text, std::size_t at) {
  struct Word {
    std::u32string_view word;
    long hours;
  };
  static constexpr Word kWords[] = {{U"当天", 0},    {U"当日", 0},  {U"今天", 0},  {U"今日", 0},
                                    {U"第二天", 24}, {U"次日", 24}, {U"明天", 24}, {U"明日", 24},
                                    {U"隔天", 24},   {U"隔日", 24}, {U"大后天", 72}, {U"后天", 48}};
  static constexpr std::u32string_view kOrderWords[] = {U"下单", U"拍", U"付款", U"支付", U"买", U"购买"};
  for (const Word& word : kWords) {
    if (!starts_with_at(text, at, word.word)) continue;
    const std::size_t end = at + word.word.size();
    const std::size_t next = skip_spaces(text, end);
    const bool order_day = std::ranges::any_of(
        kOrderWords, [&](std::u32string_view order) { return starts_with_at(text, next, order); });
    return DayWord{end, order_day ? std::nullopt : std::optional<long>(word.hours)};
  }
  return std::nullopt;
}

// A weekday by its name ("周五", "星期五", "礼拜天") and where it ends. It is
// no number of hours from the order: it stands for itself, as -1 (Monday)
// to -7 (Sunday), so only a text naming that weekday gives it.
std::optional<std::pair<long, std::size_t>> weekday_at(std::u32string_view text, std::size_t at) {
  static constexpr std::u32string_view kNames[] = {U"星期", U"礼拜", U"周"};
  static constexpr std::u32string_view kDays = U"一二三四五六日天";
  for (const std::u32string_view name : kNames) {
    if (!starts_with_at(text, at, name)) continue;
    const std::size_t day = at + name.size();
    if (day >= text.size()) return std::nullopt;
    const std::size_t index = kDays.find(text[day]);
    if (index == std::u32string_view::npos) return std::nullopt;
    return std::pair{-static_cast<long>(std::min<std::size_t>(index, 6) + 1), day + 1};
  }
  return std::nullopt;
}

// Whether a time ending at `end` with no word of sending after it is the
// seller's time for places all the same: its clause names 地区 and ends
// with it (past "左右", "内"), in a sentence that speaks of sending or
// arriving: "江浙沪次日达，其他地区2-4天". Not "质保7天" nor "7天无理由".
bool places_time_at(std::u32string_view text, std::size_t start, std::size_t end) {
  std::size_t after = end;
  for (const std::u32string_view word : {std::u32string_view(U"左右"), std::u32string_view(U"以内"), std::u32string_view(U"内")}) {
    if (starts_with_at(text, after, word)) {
      after += word.size();
      break;
    }
  }
  while (after < text.size() && std::u32string_view(U"哦呢的").find(text[after]) != std::u32string_view::npos) ++after;
  if (after < text.size() && !ends_clause(text[after])) return false;
  std::size_t clause = start;
  while (clause > 0 && !ends_clause(text[clause - 1])) --clause;
  if (text.substr(clause, start - clause).find(U"地区") == std::u32string_view::npos) return false;
  std::size_t sentence = clause;
  while (sentence > 0 && text[sentence - 1] != U'。' && text[sentence - 1] != U'\n' && text[sentence - 1] != U'；') --sentence;
  for (std::size_t i = sentence; i < clause; ++i) {
    if (shipping_word_follows(text, i)) return true;
  }
  return false;
}

std::vector<long> durations_in(std::string_view text, bool sellers_words);

}  // namespace

std::vector<long> shipping_duration_hours(std::string_view text) { return durations_in(text, false); }

namespace {

// `sellers_words`: a time said of places as places_time_at reads it counts too.
std::vector<long> durations_in(std::string_view text, bool sellers_words) {
  const std::u32string folded = code_points_of(fold_outgoing_text(text));
  const std::u32string_view view(folded);
  std::vector<long> hours;
  for (std::size_t i = 0; i < view.size();) {
    if (const auto day = day_word_at(view, i)) {
      if (day->hours && shipping_word_follows(view, day->end)) hours.push_back(*day->hours);
      i = day->end;
      continue;
    }
    if (const auto weekday = weekday_at(view, i)) {
      if (shipping_word_follows(view, weekday->second)) hours.push_back(weekday->first);
      i = weekday->second;
      continue;
    }
    const auto first = written_number_at(view, i);
    if (!first) {
      ++i;
      continue;
    }
    std::vector<double> values{first->value};
    std::size_t at = skip_spaces(view, first->end);
    if (const auto pair_end = spoken_pair_end(view, i, first->end)) {
      values.push_back(static_cast<double>(*chinese_digit(view[first->end])));
      at = *pair_end;
    } else if (at < view.size() && is_range_mark(view[at])) {
      if (const auto second = written_number_at(view, skip_spaces(view, at + 1))) {
        values.push_back(second->value);
        at = skip_spaces(view, second->end);
      }
    }
    const bool after_month = i > 0 && view[i - 1] == U'月';
    const auto unit = unit_at(view, at, after_month);
    if (unit && (shipping_word_follows(view, unit->second) || (sellers_words && places_time_at(view, i, unit->second)))) {
      for (const double value : values) hours.push_back(hours_of(value, unit->first));
    }
    i = unit ? unit->second : first->end;
  }
  return hours;
}

}  // namespace

bool shipping_durations_named_by(std::string_view reply, std::span<const std::string_view> sources) {
  const std::vector<long> named = shipping_duration_hours(reply);
  if (named.empty()) return true;
  std::vector<long> given;
  for (std::string_view source : sources) {
    const std::vector<long> hours = durations_in(source, true);
    given.insert(given.end(), hours.begin(), hours.end());
  }
  return std::ranges::all_of(named, [&](long value) { return std::ranges::find(given, value) != given.end(); });
}

}  // namespace lumora::pipeline
