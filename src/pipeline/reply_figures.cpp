#include "pipeline/reply_figures.h"

#include <algorithm>

namespace lumora::pipeline {
namespace {

// Past this a run of Arabic digits is no figure (an order number, a phone number).
constexpr std::size_t kLongestFigureDigits = 9;
// Decimal places read after the point: a price in 万 may give four.
constexpr std::size_t kDecimalPlacesRead = 6;
// Past this a number is no figure a reply could quote.
constexpr double kLargestFigure = 1e12;

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The place of 十, 百 and 千 (also 拾, 佰 and 仟), or 0.
double place_of(char32_t c) {
  switch (c) {
    case U'十':
    case U'拾':
      return 10;
    case U'百':
    case U'佰':
      return 100;
    case U'千':
    case U'仟':
      return 1000;
    default:
      return 0;
  }
}

double myriad_of(char32_t c) {
  if (c == U'万' || c == U'萬') return 1e4;
  if (c == U'亿') return 1e8;
  return 0;
}

bool is_numeral(char32_t c) { return chinese_digit(c) || place_of(c) != 0 || myriad_of(c) != 0; }

// Whether a group of a number written in thousands (",299" of "1,299")
// starts at `comma`: a comma, exactly three digits and no fourth.
bool thousands_group_at(std::u32string_view text, std::size_t comma) {
  if (comma + 3 >= text.size() || text[comma] != U',') return false;
  for (std::size_t i = comma + 1; i <= comma + 3; ++i) {
    if (!is_digit(text[i])) return false;
  }
  return comma + 4 == text.size() || !is_digit(text[comma + 4]);
}

struct ArabicRun {
  double value = 0;
  std::size_t end = 0;
  bool one_digit = false;  // a single digit without a decimal part ("3" of "3千5")
};

std::optional<ArabicRun> arabic_run_at(std::u32string_view text, std::size_t at) {
  std::size_t end = at;
  std::size_t digits = 0;
  long long whole = 0;
  while (end < text.size() && is_digit(text[end])) {
    if (++digits > kLongestFigureDigits) return std::nullopt;
    whole = whole * 10 + static_cast<long long>(text[end] - U'0');
    ++end;
  }
  const bool one_digit = digits == 1;
  if (digits <= 3) {
    while (thousands_group_at(text, end)) {
      digits += 3;
      if (digits > kLongestFigureDigits) return std::nullopt;
      for (std::size_t i = end + 1; i <= end + 3; ++i) whole = whole * 10 + static_cast<long long>(text[i] - U'0');
      end += 4;
    }
  }
  double value = static_cast<double>(whole);
  if (end + 1 < text.size() && text[end] == U'.' && is_digit(text[end + 1])) {
    ++end;
    long long fraction = 0;
    long long scale = 1;
    for (std::size_t places = 0; end < text.size() && is_digit(text[end]); ++end, ++places) {
      if (places >= kDecimalPlacesRead) continue;
      fraction = fraction * 10 + static_cast<long long>(text[end] - U'0');
      scale *= 10;
    }
    return ArabicRun{value + static_cast<double>(fraction) / static_cast<double>(scale), end, false};
  }
  return ArabicRun{value, end, one_digit && end == at + 1};
}

}  // namespace

std::optional<long> chinese_digit(char32_t c) {
  constexpr std::u32string_view kDigits = U"〇一二三四五六七八九";
  constexpr std::u32string_view kUpperDigits = U"零壹贰叁肆伍陆柒捌玖";
  if (const std::size_t digit = kDigits.find(c); digit != std::u32string_view::npos) return static_cast<long>(digit);
  if (const std::size_t digit = kUpperDigits.find(c); digit != std::u32string_view::npos) {
    return static_cast<long>(digit);
  }
  if (c == U'两') return 2;
  return std::nullopt;
}

std::optional<WrittenNumber> written_number_at(std::u32string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  // Arabic digits glue to the digits and point before them, numerals also
  // to a numeral ("买一送一50元" quotes 50 yuan; "三五天" starts at 三).
  if (at > 0 && (is_digit(text[at - 1]) || text[at - 1] == U'.')) return std::nullopt;
  if (at > 0 && !is_digit(text[at]) && is_numeral(text[at - 1])) return std::nullopt;
  // A number starts with a digit or 十 ("十五元"); "百元以内" and "千万别" name none.
  if (place_of(text[at]) > 10) return std::nullopt;
  double total = 0;    // the parts closed by 万 or 亿
  double section = 0;  // the part below 万 being read
  std::optional<double> pending;  // a figure no place has taken yet
  bool pending_one_digit = false;
  double last_place = 0;   // the last place of this part
  double last_myriad = 0;  // the last 万 or 亿
  bool zero_gap = false;   // 零 holds a place: "一千零五" is 1005
  bool started = false;
  std::size_t i = at;
  std::size_t end = at;
  while (i < text.size()) {
    const char32_t c = text[i];
    if (const double place = place_of(c)) {
      if (last_place != 0 && place >= last_place) break;
      section += pending.value_or(1) * place;
      pending.reset();
      last_place = place;
      zero_gap = false;
    } else if (const double myriad = myriad_of(c)) {
      if (!started || (last_myriad != 0 && myriad >= last_myriad)) break;
      if (pending) section += pending_one_digit && !zero_gap && last_place >= 100 ? *pending * last_place / 10 : *pending;
      total += section * myriad;
      section = 0;
      pending.reset();
      last_place = 0;
      last_myriad = myriad;
      zero_gap = false;
    } else if (const auto digit = chinese_digit(c)) {
      if (pending) break;
      if (*digit == 0 && (last_place != 0 || last_myriad != 0)) {
        zero_gap = true;
      } else {
        pending = static_cast<double>(*digit);
        pending_one_digit = true;
      }
    } else if (is_digit(c)) {
      if (pending) break;
      const auto run = arabic_run_at(text, i);
      if (!run) return std::nullopt;
      pending = run->value;
      pending_one_digit = run->one_digit;
      started = true;
      i = end = run->end;
      // "12.345 万元": spaces may stand before the place word.
      if (const std::size_t next = skip_spaces(text, i); next < text.size() && myriad_of(text[next]) != 0) i = next;
      continue;
    } else {
      break;
    }
    started = true;
    end = ++i;
  }
  if (!started) return std::nullopt;
  if (pending) {
    // A last digit after its place is the next place: "一百五" is 150,
    // "3千5" 3500, "一万五" 15000.
    const bool next_place = pending_one_digit && !zero_gap;
    if (next_place && last_place >= 100) {
      section += *pending * last_place / 10;
    } else if (next_place && last_place == 0 && last_myriad != 0) {
      section += *pending * last_myriad / 10;
    } else {
      section += *pending;
    }
  }
  total += section;
  if (total > kLargestFigure) return std::nullopt;
  return WrittenNumber{total, end};
}

std::optional<NumberBefore> written_number_before(std::u32string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && (is_digit(text[start - 1]) || is_numeral(text[start - 1]) || text[start - 1] == U'.' ||
                       text[start - 1] == U',')) {
    --start;
  }
  for (; start < end; ++start) {
    if (const auto number = written_number_at(text, start); number && number->end == end) {
      return NumberBefore{number->value, start};
    }
  }
  return std::nullopt;
}

std::size_t skip_spaces(std::u32string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == U' ' || text[at] == U'\t')) ++at;
  return at;
}

bool figures_named_by(std::string_view reply, std::span<const std::string_view> sources,
                      std::vector<long> (*extractor)(std::string_view)) {
  const std::vector<long> named = extractor(reply);
  if (named.empty()) return true;
  std::vector<long> given;
  for (std::string_view source : sources) {
    const std::vector<long> figures = extractor(source);
    given.insert(given.end(), figures.begin(), figures.end());
  }
  return std::ranges::all_of(named, [&](long value) { return std::ranges::find(given, value) != given.end(); });
}

}  // namespace lumora::pipeline
