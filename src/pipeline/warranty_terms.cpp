#include "pipeline/warranty_terms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "pipeline/outgoing_text_form.h"
#include "pipeline/reply_figures.h"
#include "pipeline/simplified_characters.h"

namespace lumora::pipeline {
namespace {

// How far before or after its word a term is read.
constexpr std::size_t kTermReach = 8;

constexpr std::array<std::u32string_view, 3> kWarrantyWords = {U"保修", U"质保", U"保固"};

bool ends_clause(char32_t c) {
  return c == U',' || c == U'、' || c == U'。' || c == U'!' || c == U'?' || c == U';' || c == U':' || c == U'\n';
}

// The days of a term unit at `at`, if one starts there.
std::optional<double> unit_days_at(std::u32string_view text, std::size_t at) {
  if (text.substr(at, 2) == U"个月") return 30;
  if (at >= text.size()) return std::nullopt;
  switch (text[at]) {
    case U'年':
      return 365;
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
    if (const auto days = unit_days_at(text, skip_spaces(text, figure->end)); days && figure->value > 0) {
      terms.push_back(std::lround(figure->value * *days));
    }
    i = figure->end - 1;
  }
}

}  // namespace

std::vector<long> warranty_terms_days(std::string_view text) {
  // Folding costs more than the search: a text without the words, as
  // written or in traditional characters, gives no term.
  constexpr std::string_view kWrittenWords[] = {"保修", "质保", "質保", "保固"};
  if (std::ranges::none_of(kWrittenWords, [&](std::string_view word) { return text.find(word) != std::string_view::npos; })) {
    return {};
  }
  const std::u32string folded = code_points_of(simplified_characters(fold_outgoing_text(text)));
  const std::u32string_view view(folded);
  std::vector<long> terms;
  for (std::size_t at = 0; at < view.size(); ++at) {
    const auto word = std::ranges::find_if(kWarrantyWords, [&](std::u32string_view w) { return view.substr(at, w.size()) == w; });
    if (word == kWarrantyWords.end()) continue;
    std::size_t from = at;
    while (from > 0 && at - from < kTermReach && !ends_clause(view[from - 1])) --from;
    std::size_t to = at + word->size();
    while (to < view.size() && to - at < kTermReach && !ends_clause(view[to])) ++to;
    read_terms(view, from, to, terms);
    at = to - 1;
  }
  std::ranges::sort(terms);
  terms.erase(std::ranges::unique(terms).begin(), terms.end());
  return terms;
}

bool warranty_terms_named_by(std::string_view reply, std::span<const std::string_view> sources) {
  return figures_named_by(reply, sources, warranty_terms_days);
}

}  // namespace lumora::pipeline
