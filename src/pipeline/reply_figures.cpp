#include "pipeline/reply_figures.h"

#include <algorithm>

namespace lumora::pipeline {

std::optional<long> chinese_digit(char32_t c) {
  constexpr std::u32string_view kDigits = U"〇一二三四五六七八九";
  if (const std::size_t digit = kDigits.find(c); digit != std::u32string_view::npos) return static_cast<long>(digit);
  if (c == U'零') return 0;
  if (c == U'两') return 2;
  if (c == U'十') return 10;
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
