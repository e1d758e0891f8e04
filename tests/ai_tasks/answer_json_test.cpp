/*
 * Checks how the text of a model's answer becomes JSON, mostly through tables of answers and
 * expected results. extract_json_object rescues a cut answer by dropping its unfinished tail,
 * while plain_json_text takes the span between braces without closing anything, and
 * read_plain_json_record reads such a span strictly into a typed record. shorten_answer_value
 * changes a parsed value in place, so one test runs it after an extraction. Values are compared as
 * compact text, in which object keys come out sorted, and failures by their message.
 */
#include <gtest/gtest.h>

#include <string>

#include "ai_tasks/platform_selector_suggestion.h"
#include "ai_tasks/task_frame.h"
#include "common/json/json.h"
#include "support/repeated_text.h"

namespace lumora::ai_tasks {
namespace {

using lumora::testing::repeat;

// The leading 测试 is the label these tests pass to extract_json_object, so the text fits only calls
// made with that label.
constexpr std::string_view kRepairFailed = "测试模型返回的 JSON 不完整，已尝试修复但仍无法解析";

struct ExtractionCase {
  std::string name;
  std::string answer;
  std::string expected;  // compact JSON of the result, or the error text
  bool ok;
};

TEST(ExtractJsonObject, ParsesWholeAnswersAndRepairsCutOnes) {
  // The repair goes back to the last text value or closed item that a separator follows. In
  // {"tags":["a","b","c the last such text is "b", so the cut falls there and "]}" is added. The
  // same rule costs data that was complete: with 备注 after {"a":"x","n":5}, the member n is lost
  // because the last text is "x". With numbers alone there is no place to cut, and the call fails.
  const ExtractionCase cases[] = {
      {"whole object", R"({"b":1,"a":"x"})", R"({"a":"x","b":1})", true},
      {"whole object with trailing blanks", "  {\"a\":[1,2]}\n ", R"({"a":[1,2]})", true},
      // The remark after the object makes the first parse fail; the repair
      // cuts after the last text value and closes the object.
      {"prose around, last member a text", "好的，结果如下：{\"a\":1,\"b\":\"y\"} 以上。", R"({"a":1,"b":"y"})", true},
      {"code fence", "```json\n{\"title\":\"t\",\"tags\":[\"a\"]}\n```", R"({"tags":["a"],"title":"t"})", true},
      {"remark after, last member a number", R"({"a":"x","n":5} 备注)", R"({"a":"x"})", true},
      {"cut mid-string in an item of an array",
       R"({"items":[{"kind":"main","goal":"买家为什么)", R"({"items":[{"kind":"main"}]})", true},
      {"cut mid-array of strings", R"({"tags":["a","b","c)", R"({"tags":["a","b"]})", true},
      {"cut after a closed item", R"({"items":[{"a":"x"},{"a":"y)", R"({"items":[{"a":"x"}]})", true},
      // A "]" that closes back to the object (not to the outermost level)
      // is no safe cut, and no text value before it is followed by a separator.
      {"cut after an inner array", R"({"a":[1,2],"b":)", std::string(kRepairFailed), false},
      {"escaped quote does not end the text", R"({"a":"he said \"hi\", ok","b":1)",
       R"({"a":"he said \"hi\", ok"})", true},
      // The brackets open at the last cut are not those open at the end.
      {"brackets closed and opened again after the last cut", R"({"a":["x","y"],"b":{"c":[)",
       R"({"a":["x","y"]})", true},
      {"cut right after a number", R"({"a":1,"b":2)", std::string(kRepairFailed), false},
      {"no object at all", "抱歉，无法识别", "测试模型没有返回 JSON 对象", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = extract_json_object(c.answer, "测试");
    if (c.ok) {
      // A failed ASSERT leaves the whole test, so the value is not read after an error, but the
      // later cases do not run either.
      ASSERT_TRUE(value) << value.error();
      EXPECT_EQ(json::to_text(*value), c.expected);
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error(), c.expected);
    }
  }
}

TEST(ExtractJsonObject, RepairedAnswerOfAPlanIsShortenedAfterwards) {
  std::string long_claim(100, 'x');
  // Cycling through the alphabet avoids runs of equal letters. A claim of 100 times 'x' would
  // shrink to 8 characters and never reach the length limit checked below.
  for (std::size_t i = 0; i < long_claim.size(); ++i) long_claim[i] = static_cast<char>('a' + i % 26);
  std::string answer = "{\"items\":[";
  for (int i = 1; i <= 20; ++i) {
    answer += "{\"index\":" + std::to_string(i) + ",\"claim\":\"" + long_claim + "\"},";
  }
  // Item 21 ends inside its only text value, so the last usable cut lies behind item 20 and the
  // whole item goes.
  answer += "{\"index\":21,\"claim\":\"cut here";
  auto value = extract_json_object(answer, "测试");
  ASSERT_TRUE(value) << value.error();
  // Checked before shortening, to keep the two limits apart: the repair yields 20 items, and
  // shortening then keeps the first 12.
  ASSERT_EQ(value->find("items")->size(), 20u);
  shorten_answer_value(*value);
  const auto& items = value->find("items")->as_array();
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[11].find("index")->as_unsigned(), 12u);
  EXPECT_EQ(items[0].find("claim")->as_string(), long_claim.substr(0, 80) + "…");
}

struct PlainCase {
  std::string answer;
  // Selects the wording of the error: for {"a":1 after a stray brace, the text family says 测试返回的
  // JSON 不完整 and vision says 测试 JSON 不完整.
  TaskFamily family;
  std::string expected;
  bool ok;
};

TEST(PlainJsonText, TakesFirstOpeningToLastClosingBrace) {
  // A last closing brace that stands before the first opening one counts as incomplete JSON, not
  // as a missing object.
  const PlainCase cases[] = {
      {"看这里 {\"a\":{\"b\":1}} 完毕", TaskFamily::kTextOrPlanning, R"({"a":{"b":1}})", true},
      {"```json\n{\"a\":1}\n```", TaskFamily::kVision, R"({"a":1})", true},
      {"没有对象", TaskFamily::kTextOrPlanning, "测试没有返回 JSON 对象", false},
      {"} 然后 {\"a\":1", TaskFamily::kTextOrPlanning, "测试返回的 JSON 不完整", false},
      {"} 然后 {\"a\":1", TaskFamily::kVision, "测试 JSON 不完整", false},
      {"{\"a\":1", TaskFamily::kVision, "测试 JSON 不完整", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto text = plain_json_text(c.answer, "测试", c.family);
    if (c.ok) {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(*text, c.expected);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), c.expected);
    }
  }
}

TEST(PlainJsonText, RecordReadIsStrictAboutRepeatedKeysAndTypes) {
  using ai_tasks::PlatformSelectorSuggestion;
  auto good = read_plain_json_record<PlatformSelectorSuggestion>(
      R"(答案：{"selector":"#a","fallback_selectors":[],"reason":"","confidence":1} 谢谢)", "测试",
      TaskFamily::kTextOrPlanning);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->selector, "#a");

  auto repeated = read_plain_json_record<PlatformSelectorSuggestion>(
      R"({"selector":"#a","selector":"#b","fallback_selectors":[],"reason":"","confidence":1})", "测试",
      TaskFamily::kTextOrPlanning);
  ASSERT_FALSE(repeated);
  // Only the start is compared, which leaves the rest of the parser's message free to change.
  EXPECT_TRUE(repeated.error().starts_with("测试 JSON 无法解析: duplicate field `selector`")) << repeated.error();

  // Something other than white space between the object and the last brace
  // (two objects) fails the strict read.
  auto two = read_plain_json_record<PlatformSelectorSuggestion>(
      R"({"selector":"#a","fallback_selectors":[],"reason":"","confidence":1} {"x":1})", "测试",
      TaskFamily::kTextOrPlanning);
  ASSERT_FALSE(two);
  EXPECT_TRUE(two.error().starts_with("测试 JSON 无法解析: ")) << two.error();
}

struct ShortenCase {
  std::string name;
  json::Value input;
  json::Value expected;
};

// Neighbouring letters differ, but letters recur after 26: index 80 gives 'c' again, as 80 % 26 is
// 2. The texts therefore test length without triggering the rule for runs.
std::string distinct_letters(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('a' + i % 26));
  return out;
}

TEST(ShortenAnswerValue, BoundsTextsRunsAndArrays) {
  json::Array twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(i);
  json::Array first_twelve(twenty.begin(), twenty.begin() + 12);
  // Runs are cut to 8 before the length is judged, so 100 equal characters end as 8 with no
  // ellipsis. The length limit already applies at exactly 80 characters, where nothing is removed
  // yet "…" is added; 79 stay untouched. Characters count, not bytes: 80 Chinese characters are
  // 240 bytes in UTF-8 and are kept whole.
  const ShortenCase cases[] = {
      {"100 equal characters", repeat("a", 100), repeat("a", 8)},
      {"run inside a text", "好" + repeat("!", 10) + "吗", "好" + repeat("!", 8) + "吗"},
      {"equal Chinese characters", repeat("哈", 9), repeat("哈", 8)},
      {"81 different characters", distinct_letters(81), distinct_letters(80) + "…"},
      {"exactly 80 characters", distinct_letters(80), distinct_letters(80) + "…"},
      {"79 characters stay", distinct_letters(79), distinct_letters(79)},
      {"80 Chinese characters", repeat("一二三四五六七八九十", 8), repeat("一二三四五六七八九十", 8) + "…"},
      {"array of 20 items", json::Value(twenty), json::Value(first_twelve)},
      {"nested values", json::Value::object({{"a", json::Value::array({repeat("z", 20), 1.5, nullptr, true})}}),
       json::Value::object({{"a", json::Value::array({repeat("z", 8), 1.5, nullptr, true})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shortening works in place and the cases are const, so each one is copied first.
    json::Value value = c.input;
    shorten_answer_value(value);
    EXPECT_EQ(json::to_text(value), json::to_text(c.expected));
  }
}

}  // namespace
}  // namespace lumora::ai_tasks
