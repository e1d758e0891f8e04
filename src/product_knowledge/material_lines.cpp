#include "product_knowledge/material_lines.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "common/page_markup.h"
#include "common/text.h"

namespace lumora::product_knowledge {
namespace {

constexpr std::string_view kFullWidthSemicolon = "\xEF\xBC\x9B";  // U+FF1B
constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";      // U+FF1A
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";      // U+FEFF

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The first ASCII colon that parts a key from its value. One between two
// digits belongs to a time or a ratio ("9:00-21:00", "1:50"), one before
// "//" to a web address: a sheet's "客服在线 9:00-21:00" is one value, not
// the key "客服在线 9" and the value "00-21:00".
std::size_t first_ascii_separator(std::string_view segment) {
  for (std::size_t at = segment.find(':'); at != std::string_view::npos; at = segment.find(':', at + 1)) {
    const bool in_number = at > 0 && at + 1 < segment.size() && is_ascii_digit(segment[at - 1]) &&
                           is_ascii_digit(segment[at + 1]);
    if (!in_number && !segment.substr(at + 1).starts_with("//")) return at;
  }
  return std::string_view::npos;
}

// The segments between line feeds, ";" and "；", separators dropped; the
// segments are not trimmed. A byte-order mark opening the text is dropped.
std::vector<std::string_view> material_segments(std::string_view text) {
  // Text read from a file saved with a byte-order mark keeps it; left in
  // place it would stick to the first key ("\uFEFF价格规则").
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t separator_length = 0;
    if (text[at] == '\n' || text[at] == ';') {
      separator_length = 1;
    } else if (text.substr(at).starts_with(kFullWidthSemicolon)) {
      separator_length = kFullWidthSemicolon.size();
    }
    if (separator_length == 0) {
      ++at;
      continue;
    }
    segments.push_back(text.substr(start, at - start));
    at += separator_length;
    start = at;
  }
  segments.push_back(text.substr(start));
  return segments;
}

}  // namespace

MaterialLine split_material_line(std::string_view segment) {
  std::size_t colon = segment.find(kFullWidthColon);
  std::size_t colon_length = kFullWidthColon.size();
  if (colon == std::string_view::npos) {
    colon = first_ascii_separator(segment);
    colon_length = 1;
  }
  // Cells copied from a spreadsheet arrive as a row of cells with a tab
  // between them: "保温多久<TAB>12小时" is a question and its answer, and
  // kept whole it would be sent to the buyer as their own question read
  // back before the answer.
  bool at_tab = false;
  if (colon == std::string_view::npos) {
    colon = segment.find('\t');
    at_tab = true;
  }
  if (colon == std::string_view::npos) return {std::string_view(), trim(segment), false, false};
  return {trim(segment.substr(0, colon)), trim(segment.substr(colon + colon_length)), true, at_tab};
}

namespace {

// The heading row a seller's question-and-answer sheet opens with: its
// question column's heading, a tab, its answer column's heading.
bool is_heading_row(const MaterialLine& line) {
  static constexpr std::string_view kQuestionHeadings[] = {
      "问题", "问", "提问", "客户问题", "买家问题", "顾客问题", "常见问题", "关键词", "question", "q"};
  static constexpr std::string_view kAnswerHeadings[] = {
      "答案", "答", "回答", "回复", "答复", "解答", "标准答案", "参考答案", "客服回复", "话术", "answer", "a", "reply"};
  if (!line.parted_at_tab) return false;
  const std::string key = to_lower(line.key);
  const std::string value = to_lower(line.value);
  return std::ranges::find(kQuestionHeadings, key) != std::end(kQuestionHeadings) &&
         std::ranges::find(kAnswerHeadings, value) != std::end(kAnswerHeadings);
}

}  // namespace

MaterialLines valued_material_lines(std::string_view text) {
  auto shown = std::make_unique<const std::string>(
      without_character_references(without_markup(text, MarkupBlocks::kOwnLines)));
  std::vector<MaterialLine> lines;
  for (std::string_view raw_segment : material_segments(*shown)) {
    const std::string_view segment = trim(raw_segment);
    if (segment.empty()) continue;
    MaterialLine line = split_material_line(segment);
    if (line.value.empty()) continue;
    // A spreadsheet row whose last cell is empty ends in its tab: "能装热茶吗<TAB>"
    // is a question not answered yet, which as a fact was read back to the
    // buyer who asked it. The heading row as a fact was "答案" under the
    // topic "问题": a buyer writing "我有个问题" was answered "答案".
    const std::size_t segment_end = static_cast<std::size_t>(segment.data() - raw_segment.data()) + segment.size();
    line.no_fact = is_heading_row(line) ||
                   (!line.has_separator && raw_segment.substr(segment_end).find('\t') != std::string_view::npos);
    lines.push_back(line);
  }
  return MaterialLines(std::move(shown), std::move(lines));
}

namespace {

// Where the quoted cell opening at `open` (a '"') ends, just past its
// closing quote, and its content; nothing when it is no quoted cell.
std::optional<std::pair<std::size_t, std::string>> quoted_cell(std::string_view text, std::size_t open) {
  std::string content;
  for (std::size_t at = open + 1; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      if (at + 1 < text.size() && text[at + 1] == '"') {
        content.push_back('"');
        ++at;
        continue;
      }
      const std::size_t after = at + 1;
      const bool cell_ends = after == text.size() || text[after] == '\t' || text[after] == '\n' ||
                             text[after] == '\r';
      if (!cell_ends) return std::nullopt;
      return std::pair(after, std::move(content));
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      content.push_back(' ');
      continue;
    }
    content.push_back(c);
  }
  return std::nullopt;
}

}  // namespace

std::string without_cell_quoting(std::string_view text) {
  if (text.find('"') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool cell_start = true;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (cell_start && c == '"') {
      if (auto cell = quoted_cell(text, at)) {
        out.append(cell->second);
        at = cell->first;
        cell_start = false;
        continue;
      }
    }
    out.push_back(c);
    cell_start = c == '\t' || c == '\n';
    ++at;
  }
  return out;
}

bool is_formula_cell(std::string_view value) {
  if (!value.starts_with('=')) return false;
  value.remove_prefix(1);
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::size_t at = 0;
  while (at < value.size() && value[at] == ' ') ++at;
  if (at == value.size() || !is_letter(value[at])) return false;
  // A name: letters, digits, "_" and "." ("T.DIST("), or a sheet's name
  // before "!"; then a call's "(" or a reference's row digits.
  std::size_t letters_end = at;
  while (letters_end < value.size() && is_letter(value[letters_end])) ++letters_end;
  if (letters_end < value.size() && is_ascii_digit(value[letters_end])) return true;  // =B2
  std::size_t name_end = letters_end;
  while (name_end < value.size() &&
         (is_letter(value[name_end]) || is_ascii_digit(value[name_end]) || value[name_end] == '_' ||
          value[name_end] == '.')) {
    ++name_end;
  }
  if (name_end < value.size() && value[name_end] == '!') return true;  // =Sheet1!A1
  while (name_end < value.size() && value[name_end] == ' ') ++name_end;
  return name_end < value.size() && value[name_end] == '(';
}

}  // namespace lumora::product_knowledge
