// Rule matching, replacement application and store scopes on their own:
// which rule a buyer text hits, what a replacement list makes of a text in
// each direction, and how a saved scope is normalised and checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/replacement.h"
#include "pipeline/rule_matcher.h"
#include "pipeline/store_scope.h"
#include "support/schema_database.h"

namespace lumora::pipeline {
namespace {

using Strings = std::vector<std::string>;

ReplyRule make_rule(std::string id, MatchType kind, std::string pattern, bool enabled = true) {
  ReplyRule rule;
  rule.id = std::move(id);
  rule.match_kind = kind;
  rule.pattern = std::move(pattern);
  rule.enabled = enabled;
  return rule;
}

TEST(RuleMatching, FirstHittingRuleInListOrder) {
  struct Case {
    std::vector<ReplyRule> rules;
    std::string text;
    std::string hit;  // "" for none
  };
  const std::vector<Case> cases = {
      // exact: one trimmed, lower-cased alternative equals the trimmed, lower-cased text
      {{make_rule("e", MatchType::kExact, " 你好 | HELLO |")}, "  Hello\u3000", "e"},
      {{make_rule("e", MatchType::kExact, "你好|hello")}, "hello there", ""},
      {{make_rule("e", MatchType::kExact, " | ")}, "", ""},
      // contains, with full Unicode lower-casing of both sides
      {{make_rule("c", MatchType::kContains, "ÄNDERN|退款")}, "bitte ändern", "c"},
      {{make_rule("c", MatchType::kContains, "退款")}, "我要退货", ""},
      // regex: the pattern as stored, case as written, anywhere in the text
      {{make_rule("r", MatchType::kRegex, "退.{0,3}款")}, "能退个款吗", "r"},
      {{make_rule("r", MatchType::kRegex, "ABC")}, "abc", ""},
      {{make_rule("bad", MatchType::kRegex, "("), make_rule("f", MatchType::kFallback, "")}, "(", "f"},
      // fallback hits with or without a pattern; blank patterns hit only as fallback
      {{make_rule("blank", MatchType::kContains, "  "), make_rule("f", MatchType::kFallback, "x")}, "任何", "f"},
      {{make_rule("off", MatchType::kFallback, "", false)}, "任何", ""},
      // list order decides between two hits
      {{make_rule("first", MatchType::kContains, "发货"), make_rule("second", MatchType::kExact, "发货")}, "发货",
       "first"},
  };
  for (const Case& c : cases) {
    const CompiledRules rules(c.rules);
    const ReplyRule* hit = rules.first_hit(c.text);
    EXPECT_EQ(hit == nullptr ? "" : hit->id, c.hit) << "text: " << c.text;
  }
}

TEST(RuleMatching, RegexErrorsComeFromTheSameEngine) {
  EXPECT_FALSE(regex_pattern_error("退.*款").has_value());
  const auto error = regex_pattern_error("(");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  // Backreferences are outside the linear-time engine: refused at save.
  EXPECT_TRUE(regex_pattern_error(R"((a)\1)").has_value());
}

TEST(RuleMatching, NestedRepetitionOnALongTextDoesNotStall) {
  // A backtracking engine takes exponential time here; the check only
  // guards against a hang (the suite's time-out), it measures nothing.
  const CompiledRules rules({make_rule("nested", MatchType::kRegex, "^(a+)+$")});
  const std::string text = std::string(100000, 'a') + "!";
  EXPECT_EQ(rules.first_hit(text), nullptr);
}

TEST(ReplacementApplication, EachDirectionTakesItsOwnAndTheSharedOnes) {
  auto make = [](std::string source, std::string target, ReplacementScope scope, bool enabled = true) {
    return Replacement{.id = source, .source = std::move(source), .target = std::move(target), .scope = scope,
                       .enabled = enabled};
  };
  const std::vector<Replacement> list = {
      make("亲", "您", ReplacementScope::kBoth),
      make("您", "您好", ReplacementScope::kBoth),  // works on the previous result
      make("微信", "站内信", ReplacementScope::kIncoming),
      make("包邮", "", ReplacementScope::kOutgoing),  // an empty target deletes
      make("", "x", ReplacementScope::kBoth),
      make("好", "坏", ReplacementScope::kBoth, false),
      make("aa", "b", ReplacementScope::kBoth),  // non-overlapping, left to right
  };
  struct Case {
    std::string text;
    ReplacementScope direction;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"亲，加微信包邮aaa", ReplacementScope::kIncoming, "您好，加站内信包邮ba"},
           {"亲，加微信包邮aaa", ReplacementScope::kOutgoing, "您好，加微信ba"},
           {"", ReplacementScope::kIncoming, ""},
       }) {
    EXPECT_EQ(apply_replacements(c.text, list, c.direction), c.expected) << c.text;
  }
}

class StoreScope : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
                   "('1', 'p', 'a', 't', 't'), ('3', 'p', 'b', 't', 't'), ('7', 'p', 'c', 't', 't'), "
                   "('9', 'p', 'd', 't', 't'), ('10', 'p', 'e', 't', 't')");
  }
  testing::SchemaDatabase database_;
};

TEST_F(StoreScope, ListsAreTrimmedSortedAsTextAndChecked) {
  struct Case {
    bool all_stores;
    Strings ids;
    std::optional<std::string_view> fallback;
    Strings expected;
    std::string error;
  };
  const std::vector<Case> cases = {
      {true, {"nowhere"}, std::nullopt, {}, ""},
      {false, {" 3 ", "1", "3", ""}, std::nullopt, {"1", "3"}, ""},
      {false, {"9", "10"}, std::nullopt, {"10", "9"}, ""},
      {false, {}, " 7\u3000", {"7"}, ""},
      {false, {"3"}, "7", {"3"}, ""},
      {false, {" "}, " ", {}, std::string(kNoStoreChosenText)},
      {false, {"1", "5", "6"}, std::nullopt, {}, "店铺 5 不存在"},
  };
  for (const Case& c : cases) {
    auto scope = resolve_store_scope(database_.connection(), c.all_stores, c.ids, c.fallback);
    if (c.error.empty()) {
      ASSERT_TRUE(scope) << scope.error();
      EXPECT_EQ(*scope, c.expected);
    } else {
      ASSERT_FALSE(scope);
      EXPECT_EQ(scope.error(), c.error);
    }
  }
}

TEST(StoreScopeText, ListsAreCompactEscapedJson) {
  EXPECT_EQ(string_list_to_json({}), "[]");
  EXPECT_EQ(string_list_to_json({"1", "a\"b", "店"}), R"(["1","a\"b","店"])");
}

TEST_F(StoreScope, EnabledRulesOfAStoreKeepPriorityThenRecencyOrder) {
  database_.exec(R"sql(
    INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, applies_to_all_stores,
                       store_ids_json, created_at, updated_at) VALUES
      ('low', 'n', 'contains', 'p', 'r', 30, 1, 1, '[]', 't', '2025-01-03'),
      ('old', 'n', 'contains', 'p', 'r', 90, 1, 0, '["2"]', 't', '2025-01-01'),
      ('new', 'n', 'contains', 'p', 'r', 90, 1, 0, '["1","2"]', 't', '2025-01-02'),
      ('other', 'n', 'contains', 'p', 'r', 99, 1, 0, '["3"]', 't', '2025-01-02'),
      ('off', 'n', 'contains', 'p', 'r', 99, 0, 1, '[]', 't', '2025-01-02');
  )sql");
  auto rules = load_enabled_rules(database_.connection(), "2");
  ASSERT_TRUE(rules) << rules.error();
  Strings ids;
  for (const ReplyRule& rule : *rules) ids.push_back(rule.id);
  EXPECT_EQ(ids, (Strings{"new", "old", "low"}));
}

}  // namespace
}  // namespace lumora::pipeline
