/*
 * Pins the JSON form of the selector suggestion in both directions: field order and number format
 * when written, and which fields may be absent when read.
 */
#include <gtest/gtest.h>

#include "ai_tasks/platform_selector_suggestion.h"
#include "common/json/json.h"

namespace lumora::ai_tasks {
namespace {

TEST(PlatformSelectorSuggestion, WritesFieldsInOrderAndReadsTheModelAnswer) {
  // Confidence is set from the integer 1 but is a floating-point field, so it is written as 1.0.
  PlatformSelectorSuggestion suggestion{"#send", {}, "唯一按钮", 1};
  EXPECT_EQ(json::to_text(suggestion),
            R"({"selector":"#send","fallback_selectors":[],"reason":"唯一按钮","confidence":1.0})");
  auto answer = json::from_text<PlatformSelectorSuggestion>(
      R"({"confidence":0.8,"reason":"r","fallback_selectors":["a","b"],"selector":"button.send","extra":1})");
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(json::to_text(*answer),
            R"({"selector":"button.send","fallback_selectors":["a","b"],"reason":"r","confidence":0.8})");

  // Only the selector is required of the model.
  auto bare = json::from_text<PlatformSelectorSuggestion>(R"({"selector":"#send"})");
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(json::to_text(*bare), R"({"selector":"#send","fallback_selectors":[],"reason":"","confidence":0.0})");
  // A missing selector is an error. A missing reason becomes empty text, as shown above, but an
  // explicit null is refused.
  EXPECT_FALSE(json::from_text<PlatformSelectorSuggestion>(R"({"reason":"r"})"));
  EXPECT_FALSE(json::from_text<PlatformSelectorSuggestion>(R"({"selector":"#send","reason":null})"));
}

}  // namespace
}  // namespace lumora::ai_tasks
