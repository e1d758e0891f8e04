#include "pipeline/warranty_terms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>

#include "pipeline/denied_offers.h"
#include "pipeline/outgoing_text_form.h"
#include "pipeline/reply_figures.h"
#include "pipeline/simplified_characters.h"

namespace lumora::pipeline {
namespace {

// How far before or after its word a term is read.
constexpr std::size_t kTermReach = 8;

constexpr std::array<std::u32string_view, 3> kWarrantyWords = {U"保修", U"质保", U"保固"};
// How long the goods keep: "保质期18个月", "12个月保质期", "保鲜期7天".
constexpr std::array<std::u32string_view, 3> kShelfLifeWords = {U"保质期", U"保质", U"保鲜期"};
// A window to send the goods back in, its term right before the word: "7天无理由", "15天包换".
constexpr std::array<std::u32string_view, 3> kReturnWindowWords = {U"无理由", U"包退", U"包换"};

// A year is twelve months of 30 days, so that "一年" and "12个月" are one
// term; a count of days that is whole years of 365 ("365天") is those years.
constexpr long kDaysPerYear = 360;
constexpr long kCalendarYearDays = 365;

long term_days(double figure, double unit_days) {
  long days = std::lround(figure * unit_days);
  if (unit_days == 1 && days > 0 && days % kCalendarYearDays == 0) days = days / kCalendarYearDays * kDaysPerYear;
  return days;
}

bool ends_clause(char32_t c) {
  return c == U',' || c == U'、' || c == U'。' || c == U'!' || c == U'?' || c == U';' || c == U':' || c == U'\n';
}

// The days of a term unit at `at`, if one starts there.
std::optional<double> unit_days_at(std::u32string_view text, std::size_t at) {
  if (text.substr(at, 2) == U"个月") return 30;
  if (at >= text.size()) return std::nullopt;
  switch (text[at]) {
    case U'年':
      return kDaysPerYear;
    case U'月':
      return 30;
    case U'天':
    case U'日':
      return 1;
    default:
      return std::nullopt;
  }
}

// The terms in text[from, to).
void read_terms(std::u32string_view text, std::size_t from, std::size_t to, std::vector<long>& terms) {
  for (std::size_t i = from; i < to; ++i) {
    if (text.substr(i, 2) == U"终身") {
      terms.push_back(kLifetimeWarrantyDays);
      ++i;
      continue;
    }
    const auto figure = written_number_at(text, i);
    if (!figure) continue;
    const std::size_t unit_at = skip_spaces(text, figure->end);
    if (const auto days = unit_days_at(text, unit_at); days && figure->value > 0) {
      // "一年半" is a year and a half: eighteen months.
      const bool and_a_half = text[unit_at] == U'年' && unit_at + 1 < to && text[unit_at + 1] == U'半';
      terms.push_back(term_days(figure->value + (and_a_half ? 0.5 : 0), *days));
    }
    i = figure->end - 1;
  }
}

// The folded text, or none when it holds none of `written` (folding costs
// more than the search).
std::optional<std::u32string> folded_with_any(std::string_view text, std::span<const std::string_view> written) {
  if (std::ranges::none_of(written, [&](std::string_view word) { return text.find(word) != std::string_view::npos; })) {
    return std::nullopt;
  }
  return code_points_of(simplified_characters(fold_outgoing_text(text)));
}

// The terms in the stretch of a clause right before or after each of `words`.
std::vector<long> terms_around(std::u32string_view view, std::span<const std::u32string_view> words) {
  std::vector<long> terms;
  for (std::size_t at = 0; at < view.size(); ++at) {
    const auto word = std::ranges::find_if(words, [&](std::u32string_view w) { return view.substr(at, w.size()) == w; });
    if (word == words.end()) continue;
    std::size_t from = at;
    while (from > 0 && at - from < kTermReach && !ends_clause(view[from - 1])) --from;
    std::size_t to = at + word->size();
    while (to < view.size() && to - at < kTermReach && !ends_clause(view[to])) ++to;
    read_terms(view, from, to, terms);
    at = to - 1;
  }
  return terms;
}

std::vector<long> sorted_unique(std::vector<long> terms) {
  std::ranges::sort(terms);
  terms.erase(std::ranges::unique(terms).begin(), terms.end());
  return terms;
}

// The terms of the shelf life a text gives.
std::vector<long> shelf_life_days(std::string_view text) {
  constexpr std::string_view kWritten[] = {"保质", "保質", "保鲜", "保鮮"};
  const auto folded = folded_with_any(text, kWritten);
  if (!folded) return {};
  return sorted_unique(terms_around(*folded, kShelfLifeWords));
}

// The return windows a text gives: the term written right before 无理由,
// 包退 or 包换 ("30天无理由退货", "七天无理由", "15天包换"), unless refused.
std::vector<long> return_window_days(std::string_view text) {
  constexpr std::string_view kWritten[] = {"无理由", "無理由", "包退", "包换", "包換"};
  const auto folded = folded_with_any(text, kWritten);
  if (!folded) return {};
  const std::u32string_view view(*folded);
  std::vector<long> terms;
  for (std::u32string_view word : kReturnWindowWords) {
    for (std::size_t at = view.find(word); at != std::u32string_view::npos; at = view.find(word, at + 1)) {
      std::size_t unit_end = at;
      while (unit_end > 0 && (view[unit_end - 1] == U' ' || view[unit_end - 1] == U'\t')) --unit_end;
      const std::size_t unit_size = unit_end >= 2 && view.substr(unit_end - 2, 2) == U"个月" ? 2 : 1;
      if (unit_end < unit_size) continue;
      const std::size_t unit_start = unit_end - unit_size;
      const auto days = unit_days_at(view, unit_start);
      const auto figure = written_number_before(view.substr(0, unit_start), unit_start);
      // A window refused ("不支持七天无理由") is none the reply gives.
      if (days && figure && figure->value > 0 && !negated_at(view, figure->start)) {
        terms.push_back(term_days(figure->value, *days));
      }
    }
  }
  return sorted_unique(std::move(terms));
}

}  // namespace

std::vector<long> warranty_terms_days(std::string_view text) {
  constexpr std::string_view kWrittenWords[] = {"保修", "质保", "質保", "保固"};
  const auto folded = folded_with_any(text, kWrittenWords);
  if (!folded) return {};
  return sorted_unique(terms_around(*folded, kWarrantyWords));
}

bool warranty_terms_named_by(std::string_view reply, std::span<const std::string_view> sources) {
  return figures_named_by(reply, sources, warranty_terms_days) && figures_named_by(reply, sources, shelf_life_days) &&
         figures_named_by(reply, sources, return_window_days);
}

}  // namespace lumora::pipeline
