#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace lumora::json {
namespace {

TEST(JsonWriter, FloatsUseTheShortestRoundTripForm) {
  struct Case {
    double number;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.85, "0.85"},
      {12.25, "12.25"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e20, "1e+20"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.number), c.text) << c.text;
  EXPECT_EQ(format_float(0.25f), "0.25");
  EXPECT_EQ(format_float(1.0f), "1.0");
  EXPECT_EQ(format_float(0.1f), "0.1");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  std::string out;
  write_string(out, "a\"b\\c\nd\te\rf\bg\fh\x01i\x1bj/k\x7f中文");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\nd\\te\\rf\\bg\\fh\\u0001i\\u001bj/k\x7f中文\"");
}

TEST(JsonWriter, ACharacterToEscapeIsFoundAnywhereInALongPlainText) {
  // Plain ASCII is passed several bytes at a time: each character that is
  // not copied as it is must be found at every place within such a run.
  struct Case {
    std::string character;
    std::string written;
  };
  const Case cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\n", "\\n"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xc3", "\xEF\xBF\xBD"},
      {"中", "中"},
      {"\x7f", "\x7f"},
      {" ", " "},
  };
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= 17; ++at) {
      SCOPED_TRACE(::testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(c.character[0]))
                                        << " at " << at);
      const std::string before(at, 'a');
      const std::string after(17 - at, 'b');
      std::string out;
      write_string(out, before + c.character + after);
      EXPECT_EQ(out, "\"" + before + c.written + after + "\"");
    }
  }
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  std::string out;
  write_string(out, std::string("ok\xff\xc3", 4));
  EXPECT_EQ(out, "\"ok\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_TRUE(parse(out).has_value());

  // Each bad byte of a broken sequence is replaced alone; what follows it is
  // read afresh. "R" stands for U+FFFD in the expected texts.
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},                  // 中, three bytes
      {"a\xE4\xB8", "aRR"},                           // cut short at the end
      {"\xE4\xB8" "a", "RRa"},                       // cut short before an ASCII letter
      {"\xE4\x41\xAD", "RAR"},                       // second byte no continuation
      {"\xE0\x80\x80", "RRR"},                       // overlong
      {"\xED\xA0\x80", "RRR"},                       // a surrogate
      {"\xEF\xBF\xBF\xC2\xA9\xF0\x9F\x98\x80", "\xEF\xBF\xBF\xC2\xA9\xF0\x9F\x98\x80"},  // U+FFFF, ©, an emoji
      {"\xF4\x90\x80\x80", "RRRR"},                 // above U+10FFFF
  };
  for (const Case& c : cases) {
    std::string expected = "\"";
    for (char ch : c.written) expected += ch == 'R' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
    expected += '"';
    std::string written;
    write_string(written, c.text);
    EXPECT_EQ(written, expected) << c.written;
    EXPECT_TRUE(parse(written).has_value()) << c.written;
  }
}

TEST(JsonWriter, FreeFormObjectsSortKeysByBytesAtEveryLevel) {
  Value detail = Value::object({{"b", 1}, {"a", Value::object({{"d", true}, {"c", nullptr}})}, {"中", "文"}, {"B", -1}});
  EXPECT_EQ(to_text(detail), R"({"B":-1,"a":{"c":null,"d":true},"b":1,"中":"文"})");
  EXPECT_EQ(to_text(Value::object({{"storage", "LOCAL_SQLITE"}})), R"({"storage":"LOCAL_SQLITE"})");
}

TEST(JsonWriter, ValuesRoundTripThroughText) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,"x",null,true,false,{}],"b":{"c":[]}})",
      R"([18446744073709551615,-9223372036854775808,1e+300])",
      R"("\u0000")",
  };
  for (const char* text : texts) {
    auto value = parse(text);
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(to_text(*value), text);
  }
}

// A record written member by member is stored where the same detail built as
// a value was: every kind of member gives to_text's bytes, escapes, invalid
// UTF-8 and a float that is no number included.
TEST(JsonWriter, AnObjectWrittenMemberByMemberIsTheValuesText) {
  const std::string awkward = "引号\" 反斜杠\\ 换行\n \x01 \xff";
  const std::vector<std::string> codes = {"repeated_recent_reply", awkward};
  const Value usage = Value::object({{"cost", 0.25}, {"tokens", 12}});
  const std::optional<std::string> none;
  const std::optional<std::string> key = "bench-1";
  std::string written;
  ObjectWriter(written)
      .number("confidence", 0.98)
      .integer("count", -3)
      .texts("empty", std::vector<std::string>{})
      .boolean("flag", false)
      .text_or_null("key", key)
      .value("modelUsage", usage)
      .number("notANumber", std::nan(""))
      .null("nothing")
      .texts("replyQualityIssues", codes)
      .text_or_null("riskKeyword", none)
      .text("text", awkward)
      .text("中文", "值")
      .finish();
  const Value same = Value::object({{"confidence", 0.98},
                                    {"count", -3},
                                    {"empty", Value::array()},
                                    {"flag", false},
                                    {"key", "bench-1"},
                                    {"modelUsage", usage},
                                    {"nothing", nullptr},
                                    {"notANumber", std::nan("")},
                                    {"replyQualityIssues", Value::array({"repeated_recent_reply", awkward})},
                                    {"riskKeyword", nullptr},
                                    {"text", awkward},
                                    {"中文", "值"}});
  EXPECT_EQ(written, to_text(same));
  std::string empty;
  ObjectWriter(empty).finish();
  EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace lumora::json
