/*
 * Turns version text into numbers and identifier strings, prints it back and ranks two versions.
 * Parsing cuts the optional parts off from the right, checks their identifiers, then requires
 * three plain numbers in what is left. Comparison splits the stored pre-release text again and
 * relies on the parser having refused leading zeros in numeric identifiers.
 */
#include "context/semantic_version.h"

#include <charconv>
#include <vector>

namespace lumora::context {
namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty parts are kept, so "" gives one empty part and "1..2" gives three, which lets the callers
// refuse them. The parts point into the text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool valid_identifiers(std::string_view text, bool numbers_without_leading_zero) {
  for (const auto part : split_dots(text)) {
    if (part.empty()) return false;
    for (const char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    if (numbers_without_leading_zero && is_numeric(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return false;
  // Digits alone can still exceed 64 bits; from_chars then reports an error and the number is
  // refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    // The longer number is the larger, so 9 ranks below 10, and numbers too long for 64 bits still
    // compare.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string SemanticVersion::to_text() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build_metadata.empty()) text += "+" + build_metadata;
  return text;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // False orders before true, so 1.0.0-rc (false) ranks below 1.0.0 (true), and two empty ones
    // are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto left = split_dots(a.pre_release);
  const auto right = split_dots(b.pre_release);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (auto c = compare_identifier(left[i], right[i]); c != 0) return c;
  }
  // The shared identifiers are all equal here, so the longer list ranks higher: alpha is below
  // alpha.1.
  return left.size() <=> right.size();
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto invalid = [&] { return fail("invalid semantic version: \"" + std::string(text) + "\""); };
  SemanticVersion version;
  std::string_view rest = text;
  // The build part is cut off first because it may hold dashes: in 1.2.3+a-b, a search for the
  // dash would otherwise split the metadata.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (!valid_identifiers(version.build_metadata, false)) return invalid();
  }
  // Only the first dash separates, so 1.0.0-x-y keeps x-y as its pre-release.
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (!valid_identifiers(version.pre_release, true)) return invalid();
  }
  const auto numbers = split_dots(rest);
  if (numbers.size() != 3 || !parse_number(numbers[0], version.major) || !parse_number(numbers[1], version.minor) ||
      !parse_number(numbers[2], version.patch)) {
    return invalid();
  }
  return version;
}

}  // namespace lumora::context
