#include "pipeline/quoted_prices.h"

#include <optional>
#include <string>

#include "pipeline/outgoing_text_form.h"
#include "pipeline/reply_figures.h"

namespace lumora::pipeline {
namespace {

constexpr long kFenPerYuan = 100;
// Past this a run of digits is no price (an order number, a phone number).
constexpr std::size_t kLongestYuanDigits = 9;

struct Figure {
  long fen = 0;
  std::size_t end = 0;
};

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A figure starting at `at`, none glued to a digit or a decimal point before it.
std::optional<Figure> figure_at(std::u32string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  if (at > 0 && (is_digit(text[at - 1]) || text[at - 1] == U'.')) return std::nullopt;
  if (!is_digit(text[at])) {
    if (at > 0 && chinese_digit(text[at - 1])) return std::nullopt;
    if (const auto digit = chinese_digit(text[at])) return Figure{*digit * kFenPerYuan, at + 1};
    return std::nullopt;
  }
  std::size_t end = at;
  long yuan = 0;
  while (end < text.size() && is_digit(text[end])) {
    if (end - at >= kLongestYuanDigits) return std::nullopt;
    yuan = yuan * 10 + static_cast<long>(text[end] - U'0');
    ++end;
  }
  long fen = yuan * kFenPerYuan;
  if (end + 1 < text.size() && text[end] == U'.' && is_digit(text[end + 1])) {
    long scale = kFenPerYuan / 10;
    ++end;
    for (; end < text.size() && is_digit(text[end]); ++end) {
      fen += scale * static_cast<long>(text[end] - U'0');
      scale /= 10;
    }
  }
  return Figure{fen, end};
}

bool is_currency_unit(char32_t c) { return c == U'元' || c == U'块' || c == U'圆'; }

}  // namespace

std::vector<long> quoted_prices_fen(std::string_view text) {
  // NFKC makes "４９" and "￥" the plain "49" and "¥".
  std::u32string folded = code_points_of(fold_outgoing_text(text));
  read_positional_numerals(folded);
  const std::u32string_view view(folded);
  std::vector<long> prices;
  for (std::size_t i = 0; i < view.size();) {
    const bool marked = view[i] == U'¥';
    const std::size_t start = marked ? skip_spaces(view, i + 1) : i;
    const auto figure = figure_at(view, start);
    if (!figure) {
      ++i;
      continue;
    }
    const std::size_t after = skip_spaces(view, figure->end);
    if (marked || (after < view.size() && is_currency_unit(view[after]))) prices.push_back(figure->fen);
    i = figure->end;
  }
  return prices;
}

bool quoted_prices_named_by(std::string_view reply, std::span<const std::string_view> sources) {
  return figures_named_by(reply, sources, quoted_prices_fen);
}

}  // namespace lumora::pipeline
