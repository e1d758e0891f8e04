#include "pipeline/discount_rates.h"

#include <optional>
#include <string>

#include "pipeline/outgoing_text_form.h"
#include "pipeline/reply_figures.h"

namespace lumora::pipeline {
namespace {

// A digit of a rate: Arabic or a plain Chinese numeral, lower or upper case.
std::optional<long> rate_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<long>(c - U'0');
  return chinese_digit(c);
}

bool is_point(char32_t c) { return c == U'.' || c == U'点'; }

// Words in which 折 is no discount.
bool folding_word_at(std::u32string_view text, std::size_t at) {
  return at + 1 < text.size() && (text[at + 1] == U'叠' || text[at + 1] == U'旧' || text[at + 1] == U'断');
}

}  // namespace

std::vector<long> discount_rates_percent(std::string_view text) {
  const std::u32string folded = code_points_of(fold_outgoing_text(text));
  const std::u32string_view view(folded);
  std::vector<long> rates;
  for (std::size_t i = 0; i < view.size(); ++i) {
    const auto first = rate_digit(view[i]);
    // A digit glued to a figure before it belongs to that figure.
    if (!first || (i > 0 && (rate_digit(view[i - 1]) || is_point(view[i - 1])))) continue;
    std::size_t end = i + 1;
    std::optional<long> second;
    const std::size_t after_point = end < view.size() && is_point(view[end]) ? end + 1 : end;
    if (after_point < view.size()) {
      if (const auto digit = rate_digit(view[after_point])) {
        second = digit;
        end = after_point + 1;
      }
    }
    // A third digit makes a number, not a rate.
    if (end < view.size() && rate_digit(view[end])) {
      i = end;
      continue;
    }
    const std::size_t mark = skip_spaces(view, end);
    if (mark < view.size() && view[mark] == U'折' && !folding_word_at(view, mark) && (*first > 0 || second)) {
      rates.push_back(*first * 10 + second.value_or(0));
    }
    i = end - 1;
  }
  return rates;
}

bool discount_rates_named_by(std::string_view reply, std::span<const std::string_view> sources) {
  return figures_named_by(reply, sources, discount_rates_percent);
}

}  // namespace lumora::pipeline
