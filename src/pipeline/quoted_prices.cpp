#include "pipeline/quoted_prices.h"

#include <optional>
#include <string>

#include "pipeline/outgoing_text_form.h"
#include "pipeline/reply_figures.h"

namespace lumora::pipeline {
namespace {

constexpr long kFenPerYuan = 100;
// Fen in 万 yuan: "1.2万元" is twelve thousand yuan.
constexpr long kFenPerMyriadYuan = 10000 * kFenPerYuan;
// Past this a run of digits is no price (an order number, a phone number).
constexpr std::size_t kLongestYuanDigits = 9;
// Decimal places read after the point: a price in 万 may give four.
constexpr std::size_t kDecimalPlacesRead = 6;

struct Figure {
  long fen = 0;
  std::size_t end = 0;
};

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Whether a group of a number written in thousands (",299" of "1,299")
// starts at `comma`: a comma, exactly three digits and no fourth.
bool thousands_group_at(std::u32string_view text, std::size_t comma) {
  if (comma + 3 >= text.size() || text[comma] != U',') return false;
  for (std::size_t i = comma + 1; i <= comma + 3; ++i) {
    if (!is_digit(text[i])) return false;
  }
  return comma + 4 == text.size() || !is_digit(text[comma + 4]);
}

// A figure starting at `at`, none glued to a digit or a decimal point before
// it. Digits may be grouped in thousands ("¥1,299" is 1299 yuan, not 1) and
// followed by 万 ("1.5万元" is 15000 yuan, not a figure left unread).
std::optional<Figure> figure_at(std::u32string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  if (at > 0 && (is_digit(text[at - 1]) || text[at - 1] == U'.')) return std::nullopt;
  if (!is_digit(text[at])) {
    if (at > 0 && chinese_digit(text[at - 1])) return std::nullopt;
    if (const auto digit = chinese_digit(text[at])) return Figure{*digit * kFenPerYuan, at + 1};
    return std::nullopt;
  }
  std::size_t end = at;
  std::size_t digits = 0;
  long yuan = 0;
  while (end < text.size() && is_digit(text[end])) {
    if (++digits > kLongestYuanDigits) return std::nullopt;
    yuan = yuan * 10 + static_cast<long>(text[end] - U'0');
    ++end;
  }
  if (digits <= 3) {
    while (thousands_group_at(text, end)) {
      digits += 3;
      if (digits > kLongestYuanDigits) return std::nullopt;
      for (std::size_t i = end + 1; i <= end + 3; ++i) yuan = yuan * 10 + static_cast<long>(text[i] - U'0');
      end += 4;
    }
  }
  long fraction = 0;
  long fraction_scale = 1;
  if (end + 1 < text.size() && text[end] == U'.' && is_digit(text[end + 1])) {
    ++end;
    for (std::size_t places = 0; end < text.size() && is_digit(text[end]); ++end, ++places) {
      if (places >= kDecimalPlacesRead) continue;
      fraction = fraction * 10 + static_cast<long>(text[end] - U'0');
      fraction_scale *= 10;
    }
  }
  long unit = kFenPerYuan;
  if (const std::size_t after = skip_spaces(text, end); after < text.size() && text[after] == U'万') {
    unit = kFenPerMyriadYuan;
    end = after + 1;
  }
  return Figure{yuan * unit + fraction * unit / fraction_scale, end};
}

bool is_currency_unit(char32_t c) { return c == U'元' || c == U'块' || c == U'圆'; }

// The full-width comma of Chinese text parts a list ("三档：59，129，199元"),
// never a number's thousands, but NFKC folds it into ",": it is read as
// "、", which no fold touches. Both are three bytes in UTF-8.
std::string list_commas_kept(std::string_view text) {
  std::string kept(text);
  for (std::size_t at = kept.find("，"); at != std::string::npos; at = kept.find("，", at)) kept.replace(at, 3, "、");
  return kept;
}

}  // namespace

std::vector<long> quoted_prices_fen(std::string_view text) {
  // NFKC makes "４９" and "￥" the plain "49" and "¥".
  std::u32string folded = code_points_of(fold_outgoing_text(list_commas_kept(text)));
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
