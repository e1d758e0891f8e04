// Punycode decoding: published sample strings, and labels crafted to push
// the decoder's counters past their largest value.
#include "net/punycode.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::net {
namespace {

TEST(Punycode, DecodesSampleStrings) {
  struct Case {
    std::u32string text;
    std::string punycode;
  };
  const Case cases[] = {
      {U"他们为什么不说中文", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"例子", "fsqu00a"},
      {U"\U0010FFFF", "dn32g"},
      {U"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(punycode_decode(c.punycode), c.text) << c.punycode;
  }
  // Digits are read in either letter case.
  EXPECT_EQ(punycode_decode("FSQU00A"), U"例子");
}

TEST(Punycode, RefusesWhatIsNoPunycodeOrWouldOverflow) {
  const std::string_view refused[] = {
      "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",  // one number that never ends: w overflows
      "9999999999",   // digit * w overflows
      "l0902716a",    // i = 2^32: i + digit * w overflows
      "k0902716a",    // i = 2^32 - 1: n + i overflows
      "ww902716a",    // n = 2^32 - 1: far above U+10FFFF
      "en32g",        // U+110000
      "ib9b",         // U+D800, a surrogate
      "zy0c",         // U+DFFF
      "zz",           // ends in the middle of a number
      "ab_c",         // not a digit
      "abc-d\xC3\xA9",
      "\xC3\xA9-abc",  // the copied part must be ASCII
  };
  for (const std::string_view text : refused) EXPECT_EQ(punycode_decode(text), std::nullopt) << text;

  // Just below each limit still decodes.
  EXPECT_EQ(punycode_decode("0y0c"), U"\uE000");
  EXPECT_EQ(punycode_decode(std::string(kMaxPunycodeLabel, 'a')), std::u32string(kMaxPunycodeLabel, U'\u0080'));
  EXPECT_EQ(punycode_decode(std::string(kMaxPunycodeLabel + 1, 'a')), std::nullopt);
}

}  // namespace
}  // namespace lumora::net
