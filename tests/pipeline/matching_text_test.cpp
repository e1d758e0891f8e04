// The matching form of a text (punctuation, case and one leading greeting
// removed) and its term set.
#include <gtest/gtest.h>

#include "pipeline/matching_text.h"

namespace lumora::pipeline {
namespace {

using Terms = std::set<std::string>;

TEST(MatchingText, StripsWhiteSpaceAndEveryListedPunctuationAnywhere) {
  // ASCII punctuation, the 20 CJK marks and Unicode white space (U+3000, U+00A0) go;
  // letters, digits, other symbols (＃, ￥) and full-width letters stay.
  EXPECT_EQ(strip_cjk_punctuation(" a!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~b "), "ab");
  EXPECT_EQ(strip_cjk_punctuation("，。！？、；：～·…（）【】《》“”‘’"), "");
  EXPECT_EQ(strip_cjk_punctuation("多\u3000少\u00A0钱＃￥Ａ9"), "多少钱＃￥Ａ9");
}

TEST(MatchingText, NormalizeRemovesOneLeadingGreetingAfterPunctuation) {
  struct Case {
    std::string_view text;
    std::string_view form;
  };
  const Case cases[] = {
      {"您好老板，这个多少钱", "这个多少钱"},
      {"你好你好", "你好"},
      {" 你好呀！在吗 ", "在吗"},
      {"Hi, ABC-12 尺码?", "abc12尺码"},
      {"hello", ""},
      {"亲亲", "亲"},
      {"这个你好用吗", "这个你好用吗"},
      {"ÀB 你好", "àb你好"},
      // Traditional characters read as simplified ones, a leading greeting too.
      {"這款多久發貨？", "这款多久发货"},
      {"您好，顏色還有嗎", "颜色还有吗"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_for_matching(c.text), c.form) << c.text;
}

TEST(MatchingText, TermsAreAsciiRunsAndNeighbourPairs) {
  struct Case {
    std::string_view text;
    Terms terms;
  };
  const Case cases[] = {
      {"abc", {"abc", "ab", "bc"}},
      {"杯", {}},
      {"a", {}},
      {"保温杯", {"保温", "温杯"}},
      // White space and ASCII punctuation are dropped before pairing, so pairs
      // bridge them; the ASCII runs are cut by them.
      {"AB-1 杯", {"ab", "AB", "B1", "1杯"}},
      {"杯，盖", {"杯，", "，盖"}},
  };
  for (const Case& c : cases) EXPECT_EQ(text_terms(c.text), c.terms) << c.text;
}

}  // namespace
}  // namespace lumora::pipeline
