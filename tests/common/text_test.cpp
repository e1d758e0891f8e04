#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/text.h"

namespace lumora {
namespace {

struct TrimCase {
  std::string_view input;
  std::string_view both;
  std::string_view start;
  std::string_view end;
};

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  const TrimCase cases[] = {
      {"  hello \t\n", "hello", "hello \t\n", "  hello"},
      {"\u3000你好\u3000", "你好", "你好\u3000", "\u3000你好"},               // ideographic space
      {"\u00a0x\u2028", "x", "x\u2028", "\u00a0x"},                         // no-break space, line separator
      {"\u0085\u2003a b\u205f\u2029", "a b", "a b\u205f\u2029", "\u0085\u2003a b"},
      {"\u200bword\u200b", "\u200bword\u200b", "\u200bword\u200b", "\u200bword\u200b"},  // zero-width space is not white space
      {"\ufeffx", "\ufeffx", "\ufeffx", "\ufeffx"},                           // nor is the byte-order mark
      {" \u3000 ", "", "", ""},
      {"", "", "", ""},
      {"inner \u3000 kept", "inner \u3000 kept", "inner \u3000 kept", "inner \u3000 kept"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.input), c.both) << c.input;
    EXPECT_EQ(trim_start(c.input), c.start) << c.input;
    EXPECT_EQ(trim_end(c.input), c.end) << c.input;
  }
}

TEST(Text, BlankMeansNothingButWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\u3000\u00a0\r\n"));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_FALSE(is_blank("\u200b"));
  EXPECT_FALSE(is_blank("\xff"));
}

TEST(Text, ControlCharactersAreFoundAndDroppedButTabAndLineEnds) {
  using namespace std::string_literals;
  const struct Case {
    std::string text;
    std::string without;
  } cases[] = {
      {"稍等\t我帮您确认。\r\n好的", "稍等\t我帮您确认。\r\n好的"},
      {"稍等"s + '\0' + "确认", "稍等确认"},
      {"\a响铃\x1b[31m红\x7f", "响铃[31m红"},
      {"\x0b竖\x0c页", "竖页"},
      {"C1\u0085\u009f止", "C1止"},
      {"边界\u00a0\u00a1字", "边界\u00a0\u00a1字"},  // no controls: U+00A0, U+00A1
      {"\xc2", "\xc2"},                                // a cut sequence is no control
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_control_characters(c.text), c.text != c.without) << c.text;
    EXPECT_EQ(without_control_characters(c.text), c.without) << c.text;
  }
}

TEST(Text, CollapsedWhiteSpaceIsOneSpaceBetweenWords) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  饭后吃\n\t 还是\u3000\u3000饭前吃？ ", "饭后吃 还是 饭前吃？"},
      {"a\u00a0b\u2028c", "a b c"},
      {"\u200bword\u200b x", "\u200bword\u200b x"},  // zero-width space is no white space
      {"bad\xff \xff-byte", "bad\xff \xff-byte"},      // invalid bytes pass through
      {" \u3000\r\n ", ""},
      {"", ""},
  };
  for (const auto& [input, collapsed] : cases) EXPECT_EQ(collapse_white_space(input), collapsed) << input;
}

TEST(Text, CaseMappingIsUnicodeAwareAndAsciiVariantsTouchOnlyAscii) {
  struct Case {
    std::string_view input;
    std::string_view lower;
    std::string_view upper;
    std::string_view ascii_lower;
    std::string_view ascii_upper;
  };
  const Case cases[] = {
      {"ÀÉ", "àé", "ÀÉ", "ÀÉ", "ÀÉ"},
      {"àé", "àé", "ÀÉ", "àé", "àé"},
      {"Hello, World 42", "hello, world 42", "HELLO, WORLD 42", "hello, world 42", "HELLO, WORLD 42"},
      {"ΑΒΓ Привет", "αβγ привет", "ΑΒΓ ПРИВЕТ", "ΑΒΓ Привет", "ΑΒΓ Привет"},
      {"ＡＢＣ客服", "ａｂｃ客服", "ＡＢＣ客服", "ＡＢＣ客服", "ＡＢＣ客服"},  // full-width letters
      {"İ", "i\u0307", "İ", "İ", "İ"},
      {"straße", "straße", "STRASSE", "straße", "STRAßE"},
      {"ﬁne ᾳ", "ﬁne ᾳ", "FINE ΑΙ", "ﬁne ᾳ", "ﬁNE ᾳ"},  // ligature and iota subscript
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.input), c.lower) << c.input;
    EXPECT_EQ(to_upper(c.input), c.upper) << c.input;
    EXPECT_EQ(ascii_lower(c.input), c.ascii_lower) << c.input;
    EXPECT_EQ(ascii_upper(c.input), c.ascii_upper) << c.input;
  }
}

TEST(Text, CompatibilityFoldingTurnsFullWidthFormsIntoAscii) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ＡＢＣ１２３＠ｘ．ｃｏｍ", "abc123@x.com"},
      {"微信：Ｖｘ８８　好", "微信:vx88 好"},
      {"straße ﬁ", "strasse fi"},
      {"a​b­c", "abc"},  // invisible characters go
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
      {"", ""},
  };
  for (const auto& [input, folded] : cases) EXPECT_EQ(fold_compatibility_case(input), folded) << input;
  // Bytes that are not UTF-8 are kept; the rest is lower-cased.
  EXPECT_EQ(fold_compatibility_case("\xff" "AB"), "\xff" "ab");
}

TEST(Text, CountsAndTruncatesByCharacterNotByte) {
  const std::string_view chinese = "您好，欢迎光临本店";
  EXPECT_EQ(chinese.size(), 27u);
  EXPECT_EQ(char_count(chinese), 9u);
  EXPECT_EQ(char_count("a😀b"), 3u);  // outside the basic plane: one character
  EXPECT_EQ(char_count(""), 0u);

  EXPECT_EQ(truncate_chars(chinese, 2), "您好");
  EXPECT_EQ(truncate_chars("a😀b", 2), "a😀");
  EXPECT_EQ(truncate_chars(chinese, 9), chinese);
  EXPECT_EQ(truncate_chars(chinese, 100), chinese);
  EXPECT_EQ(truncate_chars(chinese, 0), "");
}

TEST(Text, InvalidUtf8IsCountedByteByByteAndPassedThrough) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::size_t count;
  };
  const Case cases[] = {
      {"plain", true, 5},
      {"\xe4\xbd\xa0", true, 1},             // 你
      {"\xff", false, 1},
      {"a\xe4\xbd", false, 3},               // cut-off sequence: two stray bytes
      {"\xc0\x80", false, 2},                // overlong NUL
      {"\xed\xa0\x80", false, 3},            // surrogate half
      {"\xf4\x90\x80\x80", false, 4},        // above U+10FFFF
      {std::string_view("a\0b", 3), true, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(char_count(c.bytes), c.count) << ::testing::PrintToString(std::string(c.bytes));
  }

  const std::string_view mixed = " \xffÀ\xe4\xbd \u3000";
  EXPECT_EQ(trim(mixed), "\xffÀ\xe4\xbd");
  // Trailing bytes that only look like the end of a white space character
  // stay: stray continuation bytes, a cut sequence, an overlong space.
  const std::pair<std::string_view, std::string_view> ends[] = {
      {"x\u3000\x80", "x\u3000\x80"},
      {"x \xe3\x80", "x \xe3\x80"},
      {"x\xc0\xa0", "x\xc0\xa0"},
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {"x\xe3\u3000\t", "x\xe3"},
      {"\xe3\x80\x80", ""},
  };
  for (const auto& [input, kept] : ends) EXPECT_EQ(trim_end(input), kept) << ::testing::PrintToString(std::string(input));
  EXPECT_EQ(to_lower(mixed), " \xffà\xe4\xbd \u3000");
  EXPECT_EQ(to_upper("\xff\x61"), "\xff\x41");
  EXPECT_EQ(truncate_chars("\xff\xfe\xfd", 2), "\xff\xfe");
}

TEST(Text, DecodeAndEncodeRoundTrip) {
  for (const char32_t code_point : {U'a', U'é', U'中', U'😀', U'\u3000'}) {
    std::string encoded;
    append_utf8(encoded, code_point);
    const Utf8Char decoded = decode_utf8_at(encoded, 0);
    EXPECT_TRUE(decoded.valid);
    EXPECT_EQ(decoded.code_point, code_point);
    EXPECT_EQ(decoded.length, encoded.size());
  }
  const Utf8Char stray = decode_utf8_at("\x80", 0);
  EXPECT_FALSE(stray.valid);
  EXPECT_EQ(stray.code_point, U'\uFFFD');
  EXPECT_EQ(stray.length, 1u);
}

TEST(Text, EqualsIgnoringAsciiCaseFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view left;
    std::string_view right;
    bool equal;
  };
  const Case cases[] = {
      {"Running", "running", true},
      {"DongDong.EXE", "dongdong.exe", true},
      {"", "", true},
      {"run", "running", false},
      {"ÀB", "àb", false},  // letters beyond ASCII keep their case
      {"a_b", "A-B", false},
      {"@", "`", false},    // the bytes just before 'A' and 'a' are no letters
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.left, c.right), c.equal) << c.left << " / " << c.right;
    EXPECT_EQ(equals_ignoring_ascii_case(c.right, c.left), c.equal) << c.right << " / " << c.left;
  }
}

}  // namespace
}  // namespace lumora
