/*
 * Checks how text is broken into a limited number of lines of limited width, using a font with
 * fixed advances so that each expected break can be worked out by hand. The table covers white
 * space, breaking at characters or at words, the closing ellipsis and the evening out of two
 * lines. A separate test adds kerning to show that evening out measures the real line, not a sum
 * of advances.
 */
#include "imaging/line_wrapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/fixed_advance_font.h"
#include "support/repeated_text.h"

namespace lumora::imaging {
namespace {

using lumora::testing::repeat;

using Lines = std::vector<std::string>;

// At size 10 every Chinese character and "…" is 10 pixels wide, an ASCII
// letter 5 and a space 2.5.
struct WrapCase {
  std::string name;
  std::string text;
  // Inclusive limit in pixels: nine Chinese characters at 90 still fit on one line.
  std::uint32_t max_width;
  std::uint32_t max_lines;
  Lines expected;
};

TEST(WrapTextLines, Cases) {
  const std::string ten = "一二三四五六七八九十";
  // Cut text gives up characters until the ellipsis fits: "cc dd…" is 32.5 wide and "cc d…" 27.5,
  // so at 25 "cc …" remains with its space. "abcdefgh" alone is 40 wide, which switches the whole
  // text to character breaks. Filling lines greedily would split ten characters at 90 into nine
  // and one; evening out makes that five and five.
  const WrapCase cases[] = {
      {"empty text", "", 100, 2, {}},
      {"white space only", " \t\u3000\n", 100, 2, {}},
      {"no width", "甲乙", 0, 2, {}},
      {"no lines allowed", "甲乙", 100, 0, {}},
      {"normalised words that fit", "  甲乙 \t\u3000 丙丁\n", 100, 2, {"甲乙 丙丁"}},
      {"ten characters in nine rebalance to five and five", ten, 90, 2, {"一二三四五", "六七八九十"}},
      {"twice the width fills two lines", repeat("汉", 20), 100, 2, {repeat("汉", 10), repeat("汉", 10)}},
      {"three times the width ends in an ellipsis", repeat("汉", 30), 100, 2,
       {repeat("汉", 10), repeat("汉", 9) + "…"}},
      {"exactly full: no ellipsis", repeat("汉", 18), 90, 2, {repeat("汉", 9), repeat("汉", 9)}},
      {"one more: ellipsis", repeat("汉", 19), 90, 2, {repeat("汉", 9), repeat("汉", 8) + "…"}},
      {"one line of too much", "甲乙丙", 20, 1, {"甲…"}},
      {"too narrow for anything but the ellipsis", "甲乙丙", 5, 1, {"…"}},
      {"words break at spaces, the space disappears", "ab cd ef", 25, 2, {"ab cd", "ef"}},
      {"too many words end in an ellipsis", "aa bb cc dd ee", 25, 2, {"aa bb", "cc …"}},
      {"a word wider than the width splits every word", "ab abcdefgh", 25, 2, {"ab ab", "cde…"}},
      {"first character of a line is always taken", "甲乙", 4, 2, {"甲", "乙"}},
      {"last character spilling is rebalanced", "甲乙丙丁戊", 40, 2, {"甲乙丙", "丁戊"}},
      {"word mode does not rebalance", "甲乙丙 丁", 35, 2, {"甲乙丙", "丁"}},
  };
  const lumora::testing::FixedAdvanceFont font;
  for (const WrapCase& c : cases) {
    EXPECT_EQ(wrap_text_lines(font, 10.0F, c.text, c.max_width, c.max_lines), c.expected) << c.name;
  }
}

TEST(WrapTextLines, RebalancingStopsWhenTheSecondLineWouldOverflow) {
  // Kerning widens "c甲" beyond the width, so "c" stays on the first line.
  lumora::testing::FixedAdvanceFont font;
  // Without kerning "c甲" would measure 5 + 10 = 15, exactly the limit, and "c" could move down;
  // the added pair is what blocks the move.
  font.add_kerning(U'c', U'甲', 500.0);
  EXPECT_EQ(wrap_text_lines(font, 10.0F, "abc甲", 15, 2), (Lines{"abc", "甲"}));
}

}  // namespace
}  // namespace lumora::imaging
