/*
 * Turns a text into display lines by measuring ever longer candidate strings against a pixel
 * width. wrap_text_lines collapses the white space, then picks one of two greedy fillers:
 * wrap_words, or wrap_characters for a single word, a word too wide for a line, or text that
 * already fits whole. Both ask the same Fitter about each candidate and hand a cut-off last line
 * to apply_ellipsis.
 */
#include "imaging/line_wrapping.h"

#include "common/text.h"
#include "imaging/text_drawing.h"

namespace lumora::imaging {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The text as its characters, each one UTF-8 piece.
std::vector<std::string> characters_of(std::string_view text) {
  std::vector<std::string> characters;
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char character = decode_utf8_at(text, offset);
    characters.emplace_back(text.substr(offset, character.length));
    offset += character.length;
  }
  return characters;
}

// UTF-8 pieces vary in length, so the start of the last one is found by walking from the front.
// For "a…" the starts are 0 and 1, and the three bytes from 1 on are erased.
void drop_last_character(std::string& line) {
  std::size_t start = 0;
  std::size_t last = 0;
  while (start < line.size()) {
    last = start;
    start += decode_utf8_at(line, start).length;
  }
  line.erase(last);
}

// Holds the font by reference, so a Fitter must not outlive it. A width equal to the limit fits.
class Fitter {
 public:
  Fitter(const ListingFont& font, float size, std::uint32_t max_width)
      : font_(font), size_(size), max_width_(max_width) {}
  bool fits(std::string_view text) const { return measure_text_run(font_, size_, text).width <= max_width_; }

 private:
  const ListingFont& font_;
  float size_;
  std::uint32_t max_width_;
};

void apply_ellipsis(std::string& line, const Fitter& fitter) {
  while (!line.empty() && !fitter.fits(line + std::string(kEllipsis))) drop_last_character(line);
  line += kEllipsis;
}

// Needs words that each fit alone, which wrap_text_lines checks first; otherwise a too-wide first
// word could store an empty line.
std::vector<std::string> wrap_words(const std::vector<std::string>& words, const Fitter& fitter,
                                    std::uint32_t max_lines) {
  std::vector<std::string> lines;
  std::string current;
  bool stopped = false;
  for (const std::string& word : words) {
    std::string candidate = current.empty() ? word : current + " " + word;
    if (fitter.fits(candidate)) {
      current = std::move(candidate);
      continue;
    }
    // The line being filled is already the last one allowed. With max_lines 2 and one line stored,
    // 1 + 1 >= 2 stops here, and current becomes line two.
    if (lines.size() + 1 >= max_lines) {
      stopped = true;
      break;
    }
    lines.push_back(std::move(current));
    current = word;
  }
  if (!current.empty() && lines.size() < max_lines) lines.push_back(std::move(current));
  if (stopped && !lines.empty()) apply_ellipsis(lines.back(), fitter);
  return lines;
}

// Moves characters from the end of the first line to the front of the second: 7 and 1 become 6 and
// 2, 5 and 3, then 4 and 4. Each pass shortens the first line, so the loop ends.
void rebalance(std::vector<std::string>& lines, const Fitter& fitter) {
  std::string first = lines[0];
  std::string second = lines[1];
  while (!first.empty() && char_count(first) > char_count(second) + 1) {
    const std::string moved(last_utf8_character(first));
    std::string shortened = first;
    drop_last_character(shortened);
    std::string candidate(trim(moved + second));
    if (!fitter.fits(candidate)) break;
    first = std::string(trim_end(shortened));
    second = std::move(candidate);
  }
  lines[0] = std::string(trim(first));
  lines[1] = std::string(trim(second));
}

std::vector<std::string> wrap_characters(const std::string& text, const Fitter& fitter, std::uint32_t max_lines) {
  std::vector<std::string> lines;
  std::string current;
  const std::vector<std::string> characters = characters_of(text);
  for (const std::string& character : characters) {
    std::string candidate = current + character;
    // The empty check gives a character wider than the limit its own line instead of storing an
    // empty line before it.
    if (!current.empty() && !fitter.fits(candidate)) {
      lines.push_back(std::move(current));
      current = character;
      if (lines.size() >= max_lines) break;
      continue;
    }
    current = std::move(candidate);
  }
  if (lines.size() < max_lines && !current.empty()) lines.push_back(std::move(current));
  // Full lines alone do not mean a cut: with two lines of four, ten characters keep 8 and get the
  // ellipsis, while eight keep all and do not.
  if (lines.size() == max_lines) {
    std::size_t kept = 0;
    for (const std::string& line : lines) kept += char_count(line);
    if (kept < characters.size()) apply_ellipsis(lines.back(), fitter);
  }
  if (lines.size() == 2 && char_count(lines[1]) == 1) rebalance(lines, fitter);
  return lines;
}

std::vector<std::string> split_at_spaces(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t space = text.find(' ', start);
    const std::size_t end = space == std::string::npos ? text.size() : space;
    words.push_back(text.substr(start, end - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return words;
}

}  // namespace

std::vector<std::string> wrap_text_lines(const ListingFont& font, float size, std::string_view text,
                                         std::uint32_t max_width, std::uint32_t max_lines) {
  const std::string normalised = collapse_white_space(text);
  // With max_lines 0, wrap_characters could call back() on an empty list.
  if (max_width == 0 || max_lines == 0 || normalised.empty()) return {};
  const Fitter fitter(font, size, max_width);
  const std::vector<std::string> words = split_at_spaces(normalised);
  bool word_mode = words.size() >= 2 && !fitter.fits(normalised);
  for (std::size_t i = 0; word_mode && i < words.size(); ++i) word_mode = fitter.fits(words[i]);
  return word_mode ? wrap_words(words, fitter, max_lines) : wrap_characters(normalised, fitter, max_lines);
}

}  // namespace lumora::imaging
