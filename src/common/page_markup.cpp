#include "common/page_markup.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "common/text.h"

namespace lumora {
namespace {

// The page elements a model writes when it answers as a web page, and those
// of a product page's description; "<" before anything else ("<3",
// "<200元") is left alone.
constexpr std::array<std::string_view, 33> kMarkupTags = {
    "a",  "b",  "blockquote", "br",  "center", "div",   "em",    "font",  "h1", "h2", "h3",
    "h4", "h5", "h6",         "hr",  "i",      "img",   "li",    "ol",    "p",  "pre", "section",
    "small", "span", "strong", "table", "tbody", "td",  "th",    "thead", "tr", "u",  "ul"};
// Elements whose whole content is code, never words.
constexpr std::array<std::string_view, 2> kCodeTags = {"script", "style"};
// Elements that stand on lines of their own, and the cells of a row.
constexpr std::array<std::string_view, 18> kBlockTags = {"blockquote", "br", "div", "h1", "h2",      "h3",
                                                         "h4",         "h5", "h6",  "hr", "li",      "ol",
                                                         "p",          "pre", "section", "table", "tr", "ul"};
constexpr std::array<std::string_view, 2> kCellTags = {"td", "th"};

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// The tag name of an element mark starting at `at` ("<p>", "</div>",
// "<br/>", "<a href=…>") and the mark's end, when it is one. `closing` is
// the first ">" found so far: the marks are read front to back, so it is
// searched again only once a mark starts past it, and the text is searched
// once however many marks open without closing ("<p " again and again).
std::optional<std::pair<std::string, std::size_t>> markup_at(std::string_view lowered, std::size_t at,
                                                             std::size_t& closing) {
  std::size_t i = at + 1;
  if (i < lowered.size() && lowered[i] == '/') ++i;
  const std::size_t name_start = i;
  while (i < lowered.size() && ((lowered[i] >= 'a' && lowered[i] <= 'z') || (lowered[i] >= '0' && lowered[i] <= '9'))) {
    ++i;
  }
  const std::string name(lowered.substr(name_start, i - name_start));
  if (i >= lowered.size() || (lowered[i] != '>' && lowered[i] != ' ' && lowered[i] != '/')) return std::nullopt;
  if (!is_one_of(name, kMarkupTags) && !is_one_of(name, kCodeTags)) return std::nullopt;
  if (closing != std::string_view::npos && closing < i) closing = lowered.find('>', i);
  const std::size_t end = closing;
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{name, end + 1};
}

// Whether the line a text ends on holds anything but blanks, given whether
// it did before `appended` was added to it.
bool line_has_text(bool before, std::string_view appended) {
  const std::size_t line_end = appended.find_last_of('\n');
  if (line_end == std::string_view::npos) return before || !trim(appended).empty();
  return !trim(appended.substr(line_end + 1)).empty();
}

struct NamedReference {
  std::string_view name;
  char32_t code_point;
};
constexpr std::array<NamedReference, 8> kNamedReferences = {{{"nbsp", U' '},
                                                             {"ensp", U' '},
                                                             {"emsp", U' '},
                                                             {"amp", U'&'},
                                                             {"lt", U'<'},
                                                             {"gt", U'>'},
                                                             {"quot", U'"'},
                                                             {"apos", U'\''}}};
// "#x10FFFF" is the longest reference read.
constexpr std::size_t kLongestReference = 8;

// The character of the reference whose name or number `body` is (the text
// between "&" and ";"), when it names a printable one.
std::optional<char32_t> referenced_character(std::string_view body) {
  for (const NamedReference& named : kNamedReferences) {
    if (body == named.name) return named.code_point;
  }
  if (body.size() < 2 || body.front() != '#') return std::nullopt;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 7) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
  }
  if (value < 0x20 || (value >= 0x7F && value < 0xA0) || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return std::nullopt;
  }
  return static_cast<char32_t>(value);
}

}  // namespace

std::string without_markup(std::string_view text, MarkupBlocks blocks) {
  if (text.find('<') == std::string_view::npos) return std::string(text);
  const std::string lowered = ascii_lower(text);
  std::string out;
  std::size_t start = 0;
  std::size_t closing = lowered.find('>');
  bool line_text = false;
  for (std::size_t at = lowered.find('<'); at != std::string::npos; at = lowered.find('<', at + 1)) {
    if (at < start) continue;
    const auto mark = markup_at(lowered, at, closing);
    if (!mark) continue;
    const std::string_view kept = text.substr(start, at - start);
    out.append(kept);
    line_text = line_has_text(line_text, kept);
    start = mark->second;
    const bool opening = lowered[at + 1] != '/';
    if (is_one_of(mark->first, kCodeTags) && opening) {
      const std::size_t close = lowered.find("</" + mark->first, start);
      const std::size_t close_end = close == std::string::npos ? close : lowered.find('>', close);
      start = close_end == std::string::npos ? text.size() : close_end + 1;
    }
    if (blocks != MarkupBlocks::kOwnLines) continue;
    if (is_one_of(mark->first, kBlockTags)) {
      out.push_back('\n');
      line_text = false;
    } else if (is_one_of(mark->first, kCellTags) && opening && line_text) {
      out.push_back('\t');
    }
  }
  out.append(text, std::min(start, text.size()), std::string::npos);
  return out;
}

std::string without_character_references(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    if (at < start) continue;
    // Only as far as the longest reference: a text of many "&" and few ";"
    // is read once, not once for each "&".
    const std::string_view body = text.substr(at + 1, kLongestReference + 1);
    const std::size_t length = body.find(';');
    if (length == std::string_view::npos) continue;
    const std::optional<char32_t> character = referenced_character(body.substr(0, length));
    if (!character) continue;
    out.append(text, start, at - start);
    append_utf8(out, *character);
    start = at + 1 + length + 1;
  }
  out.append(text, start, std::string_view::npos);
  return out;
}

}  // namespace lumora
