#include "pipeline/quoted_prices.h"

#include <cmath>
#include <string>

#include "pipeline/outgoing_text_form.h"
#include "pipeline/reply_figures.h"

namespace lumora::pipeline {
namespace {

constexpr double kFenPerYuan = 100;

// A currency mark before a figure ("¥", "rmb" as folded, "人民币") and where it ends.
std::size_t currency_mark_end(std::u32string_view text, std::size_t at) {
  if (text[at] == U'¥') return at + 1;
  for (const std::u32string_view mark : {std::u32string_view(U"rmb"), std::u32string_view(U"人民币")}) {
    if (text.substr(at, mark.size()) == mark) return at + mark.size();
  }
  return at;
}

bool is_currency_unit_at(std::u32string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const char32_t c = text[at];
  return c == U'元' || c == U'块' || c == U'圆' || text.substr(at, 3) == U"rmb";
}

bool is_range_mark(char32_t c) {
  return c == U'-' || c == U'~' || c == U'到' || c == U'至' || c == U'—' || c == U'–' || c == U'～';
}

// A reduction's figures are money without 元 after them: "立减20" and both
// of "满300减50"; not a figure another unit follows ("满2件减10": pieces).
bool reduction_figure(std::u32string_view text, std::size_t start, std::size_t end) {
  const std::size_t after = skip_spaces(text, end);
  if (const FigureUnit unit = figure_unit_at(text, after); unit != FigureUnit::kNone && unit != FigureUnit::kMoney) {
    return false;
  }
  std::size_t before = start;
  while (before > 0 && (text[before - 1] == U' ' || text[before - 1] == U'\t')) --before;
  if (before == 0) return false;
  return text[before - 1] == U'减' || (text[before - 1] == U'满' && after < text.size() && text[after] == U'减');
}

long fen_of(double yuan) { return std::lround(yuan * kFenPerYuan); }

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
  const std::u32string folded = code_points_of(fold_outgoing_text(list_commas_kept(text)));
  const std::u32string_view view(folded);
  std::vector<long> prices;
  for (std::size_t i = 0; i < view.size();) {
    const std::size_t mark_end = currency_mark_end(view, i);
    const bool marked = mark_end != i;
    const auto figure = written_number_at(view, marked ? skip_spaces(view, mark_end) : i);
    if (!figure) {
      ++i;
      continue;
    }
    // A range ("99-129元", "¥99~¥129") quotes both of its ends.
    std::vector<long> fen{fen_of(figure->value)};
    std::size_t end = figure->end;
    if (const std::size_t range = skip_spaces(view, end); range < view.size() && is_range_mark(view[range])) {
      const std::size_t next = skip_spaces(view, range + 1);
      const std::size_t next_mark = currency_mark_end(view, next);
      if (const auto second = written_number_at(view, skip_spaces(view, next_mark))) {
        fen.push_back(fen_of(second->value));
        end = second->end;
      }
    }
    if (marked || is_currency_unit_at(view, skip_spaces(view, end)) || reduction_figure(view, i, end)) {
      prices.insert(prices.end(), fen.begin(), fen.end());
      i = end;
    } else {
      i = figure->end;
    }
  }
  return prices;
}

bool quoted_prices_named_by(std::string_view reply, std::span<const std::string_view> sources) {
  return figures_named_by(reply, sources, quoted_prices_fen);
}

}  // namespace lumora::pipeline
