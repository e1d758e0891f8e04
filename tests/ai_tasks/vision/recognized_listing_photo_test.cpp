// Reading the recognised product: every key optional, strict types, both
// forms, and the text reader's own rules (a repeated key, and nothing but
// white space after the record).
#include <gtest/gtest.h>

#include "ai_tasks/vision/recognized_listing_photo.h"
#include "common/json/json.h"

namespace lumora::ai_tasks {
namespace {

// One input with the outcome of both readers: straight from text, and from an already parsed JSON
// value.
struct Case {
  std::string input;
  std::string from_text;
  std::string from_value;  // "-": the text is not one JSON value
};

// Turns a result into one string, so that success and failure fit in the same table column.
std::string text_outcome(std::string_view text) {
  auto read = json::from_text<RecognizedListingPhoto>(text);
  return read ? "ok" : read.error().text();
}

// Parses first and converts second. The conversion no longer knows where a value stood in the
// text, which is why its messages carry no line and column.
std::string value_outcome(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return "-";
  auto read = json::from_value<RecognizedListingPhoto>(*value);
  return read ? "ok" : read.error().text();
}

TEST(RecognizedListingPhotoReading, TextAndValueReaders) {
  std::string nineteen = "[";
  // Builds 19 elements for a record of 18 fields. Positions 0 to 9 and 13 are texts and the others
  // lists, matching the field order, so that only the surplus element can be at fault. It opens at
  // column 56: 54 characters for the bracket and 18 elements, then a comma.
  for (int i = 0; i < 19; ++i) nineteen += i == 0 ? "\"\"" : (i >= 10 && i != 13 ? ",[]" : ",\"\"");
  nineteen += "]";
  // In the array form values go by position, and missing trailing ones keep their defaults, so
  // "[]" is accepted. Keys are case-sensitive: "Brand" is unknown, and its number is skipped
  // without a type check.
  const std::vector<Case> cases = {
      {"{}", "ok", "ok"},
      {"[]", "ok", "ok"},
      {R"(["a","b","c"])", "ok", "ok"},
      {"{}\n", "ok", "ok"},
      {" \t{}\r\n ", "ok", "ok"},
      {"{} x", "trailing characters at line 1 column 4", "-"},
      {"{}//", "trailing characters at line 1 column 3", "-"},
      {nineteen, "trailing characters at line 1 column 56", "invalid length 19, expected fewer elements in array"},
      {R"(["","","","","","","","","","","x"])", "invalid type: string \"x\", expected a sequence at line 1 column 34",
       "invalid type: string \"x\", expected a sequence"},
      {R"(["","","","","","","",[]])", "invalid type: sequence, expected a string at line 1 column 23",
       "invalid type: sequence, expected a string"},
      {R"({"brand":null})", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string"},
      {R"({"functions":[1]})", "invalid type: integer `1`, expected a string at line 1 column 15",
       "invalid type: integer `1`, expected a string"},
      {R"({"brand":"a","brand":"b"})", "duplicate field `brand` at line 1 column 21", "ok"},
      {R"({"Brand":1,"x":{"a":[[[{"b":[]}]]]}})", "ok", "ok"},
      {"\"p\"", "invalid type: string \"p\", expected struct RecognizedListingPhoto at line 1 column 3",
       "invalid type: string \"p\", expected struct RecognizedListingPhoto"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_outcome(c.input), c.from_text) << c.input;
    EXPECT_EQ(value_outcome(c.input), c.from_value) << c.input;
  }

  // The text reader refuses this same input. After parsing, only the last value of the repeated
  // key is left to read.
  auto later_wins = json::from_value<RecognizedListingPhoto>(*json::parse(R"({"brand":"a","brand":"b"})"));
  ASSERT_TRUE(later_wins);
  EXPECT_EQ(later_wins->brand, "b");
  // Reading does not tidy up: spaces around a text and repeated list entries stay as they are.
  auto kept = json::from_text<RecognizedListingPhoto>(R"({"brand":" a ","components":["x","x"]})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->brand, " a ");
  EXPECT_EQ(kept->components, (std::vector<std::string>{"x", "x"}));
}

}  // namespace
}  // namespace lumora::ai_tasks
