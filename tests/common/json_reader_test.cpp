/*
 * Exercises the JSON parser that turns text into a free Value or an error with a message and a
 * position. Tables fix the kind given to numbers and the exact wording and place of syntax errors.
 * Further tests cover escapes, the nesting limit and repeated keys. The last test feeds
 * reproducible random input and uses the writer to confirm that whatever was accepted survives a
 * round trip.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/json/json.h"

namespace lumora::json {
namespace {

// Integers without a sign are unsigned up to 18446744073709551615, and one more turns the value
// into a float. Negative ones are signed down to -9223372036854775808. A point or an exponent
// makes a float even for whole values, and so does -0, whose sign an integer would lose. 1e-400 is
// too small for a double but is still accepted.
TEST(JsonReader, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value::Kind kind;
  };
  const Case cases[] = {
      {"0", Value::Kind::kUnsigned},
      {"18446744073709551615", Value::Kind::kUnsigned},
      {"18446744073709551616", Value::Kind::kFloat},
      {"-1", Value::Kind::kSigned},
      {"-9223372036854775808", Value::Kind::kSigned},
      {"-9223372036854775809", Value::Kind::kFloat},
      {"-0", Value::Kind::kFloat},
      {"1.0", Value::Kind::kFloat},
      {"1e0", Value::Kind::kFloat},
      {"1e-400", Value::Kind::kFloat},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().text();
    EXPECT_EQ(value->kind(), c.kind) << c.text;
  }
  // The kinds differ, yet the numeric value read from them is the same.
  EXPECT_EQ(*parse("1")->number_if(), *parse("1.0")->number_if());
  EXPECT_EQ(*parse("1e0")->number_if(), 1.0);
}

// Lines count from 1, and the column is that of the last byte looked at, so empty input gives
// column 0. In "[1,\n  nul]" the count restarts after the newline: two spaces and "nul" take
// columns 1 to 5, and the bracket found instead of the second "l" is column 6.
TEST(JsonReader, SyntaxErrorsCarryLineAndColumn) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,\n  nul]", "expected ident at line 2 column 6"},
      {"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"NaN", "expected value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"'x'", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto value = parse(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error().text(), c.error) << c.text;
  }
}

TEST(JsonReader, EscapesAndUtf8AreDecoded) {
  // The raw literal hands the backslashes to the parser unchanged. The last two escapes are a
  // surrogate pair, which must become one character of four UTF-8 bytes.
  auto value = parse(R"("\"\\\/\b\f\n\r\t\u4e2d\ud83d\ude00")");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->as_string(), "\"\\/\b\f\n\r\t中\xF0\x9F\x98\x80");
  // The byte 0xFF never occurs in UTF-8, so it is refused inside a string.
  EXPECT_FALSE(parse(std::string("\"\xff\"")));
}

TEST(JsonReader, NestingBeyondTheBudgetFailsWithoutOverflow) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 levels are the deepest that pass; the next level must be refused although its brackets are
  // balanced.
  EXPECT_TRUE(parse(nested(127)));
  auto deep = parse(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // Far deeper input must still fail cleanly, for values and for skipped members.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
  EXPECT_FALSE(parse(std::string(1'000'000, '{')));
}

// Free values accept a repeated key and the later value wins, whereas reading into a record
// reports it as a duplicate field.
TEST(JsonReader, RepeatedKeysInFreeValuesKeepTheLast) {
  auto value = parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(value);
  EXPECT_EQ(to_text(*value), R"({"a":2})");
}

// Random and mutated inputs must give a value or an error, never a crash.
TEST(JsonReader, MalformedInputNeverCrashes) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(20261216);
  const std::string seeds[] = {
      R"({"name":"店铺","ids":[1,2,3.5e2,-4],"ok":true,"none":null,"nested":{"a":[{}]}})",
      R"(["\u4e2d\n",{"k":"v"},0.1,18446744073709551616])",
  };
  // Mostly characters with a meaning in JSON, plus a control character and bytes that break UTF-8,
  // so that edits hit the parser's branches often.
  const std::string alphabet = "{}[]\":,-+.eE0123456789tfnul\\ \n\tabc\x01\xff\xe4";
  int parsed = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    if (round % 2 == 0) {
      // Even rounds leave 0 or 2 after `% 4`, so the halved value switches between the two seeds.
      text = seeds[round % 4 / 2];
      int edits = 1 + static_cast<int>(random() % 4);
      // The check for empty text protects the modulo below from a division by zero after an erase.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        std::size_t at = random() % text.size();
        switch (random() % 3) {
          case 0: text[at] = alphabet[random() % alphabet.size()]; break;
          case 1: text.erase(at, 1); break;
          default: text.insert(at, 1, alphabet[random() % alphabet.size()]);
        }
      }
    } else {
      // Odd rounds use 0 to 39 bytes of any value.
      std::size_t length = random() % 40;
      for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>(random() % 256));
    }
    auto value = parse(text);
    if (value) {
      ++parsed;
      // Whatever parses writes back to text that parses to the same value.
      auto again = parse(to_text(*value));
      ASSERT_TRUE(again) << text;
      EXPECT_EQ(*again, *value) << text;
    } else {
      // A refusal must always say what went wrong and where.
      EXPECT_FALSE(value.error().message.empty());
      EXPECT_TRUE(value.error().position.has_value());
    }
  }
  // Makes sure that the round-trip branch ran at least once.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace lumora::json
