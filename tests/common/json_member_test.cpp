// The string member reader: a member counts only when it holds a text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/json/member.h"
#include "common/json/value.h"

namespace lumora::json {
namespace {

TEST(JsonMember, OnlyAStringMemberOfAnObjectGivesItsText) {
  const Value object = Value::object({{"text", Value("你好")},
                                      {"empty", Value("")},
                                      {"number", Value(7)},
                                      {"null", Value(nullptr)},
                                      {"nested", Value::object({{"text", Value("inner")}})}});
  struct Case {
    std::string_view key;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"text", "你好"}, {"empty", ""}, {"number", std::nullopt}, {"null", std::nullopt},
      {"nested", std::nullopt}, {"missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(string_member(object, c.key), c.expected) << c.key;

  // A value that is no object has no members.
  EXPECT_EQ(string_member(Value("text"), "text"), std::nullopt);
  EXPECT_EQ(string_member(Value(Array{Value("text")}), "0"), std::nullopt);
}

}  // namespace
}  // namespace lumora::json
