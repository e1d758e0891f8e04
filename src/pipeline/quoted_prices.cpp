#include "pipeline/quoted_prices.h"

#include <algorithm>
#include <optional>
#include <string>

#include "pipeline/outgoing_text_form.h"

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

// The plain numerals left once the positional ones were read as digits
// ("五十九" is "59" by then): a single one, "五元", "两块".
std::optional<long> chinese_digit(char32_t c) {
  constexpr std::u32string_view kDigits = U"〇一二三四五六七八九";
  if (const std::size_t digit = kDigits.find(c); digit != std::u32string_view::npos) return static_cast<long>(digit);
  if (c == U'零') return 0;
  if (c == U'两') return 2;
  if (c == U'十') return 10;
  return std::nullopt;
}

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

std::size_t skip_spaces(std::u32string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == U' ' || text[at] == U'\t')) ++at;
  return at;
}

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
  const std::vector<long> quoted = quoted_prices_fen(reply);
  if (quoted.empty()) return true;
  std::vector<long> given;
  for (std::string_view source : sources) {
    const std::vector<long> fen = quoted_prices_fen(source);
    given.insert(given.end(), fen.begin(), fen.end());
  }
  return std::ranges::all_of(quoted, [&](long fen) { return std::ranges::find(given, fen) != given.end(); });
}

}  // namespace lumora::pipeline
