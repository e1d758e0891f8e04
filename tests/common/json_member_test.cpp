// The member readers: a member counts only when it holds the kind asked for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/json/member.h"
#include "common/json/value.h"

namespace lumora::json {
namespace {

// An empty string is a real result and differs from no result. A missing member and one of another
// kind both give nullopt, so the caller cannot tell these two apart.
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
  // An array is not searched by index, so "0" finds nothing although the first element is a
  // string.
  EXPECT_EQ(string_member(Value(Array{Value("text")}), "0"), std::nullopt);
}

// The two readers are not opposites. For a missing member, a null, a number or a text both answer
// false, so a negated true_member() does not mean that the member holds false.
TEST(JsonMember, OnlyABooleanMemberIsTrueOrFalse) {
  const Value object = Value::object({{"yes", Value(true)},
                                      {"no", Value(false)},
                                      {"text", Value("true")},
                                      {"one", Value(1)},
                                      {"zero", Value(0)},
                                      {"null", Value(nullptr)}});
  struct Case {
    std::string_view key;
    bool is_true;
    bool is_false;
  };
  const Case cases[] = {
      {"yes", true, false},  {"no", false, true},    {"text", false, false}, {"one", false, false},
      {"zero", false, false}, {"null", false, false}, {"missing", false, false},
  };
  // Nothing is converted: 1 and "true" do not count as true, nor 0 as false.
  for (const Case& c : cases) {
    EXPECT_EQ(true_member(object, c.key), c.is_true) << c.key;
    EXPECT_EQ(false_member(object, c.key), c.is_false) << c.key;
  }
  // The value is itself true, but it is no object and so has no member to read.
  EXPECT_FALSE(true_member(Value(true), "yes"));
}

}  // namespace
}  // namespace lumora::json
