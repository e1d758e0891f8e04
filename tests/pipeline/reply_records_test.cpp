// Rules, knowledge entries and replacements read back from their rows: the
// JSON forms, the lenient enumerations, the keyword join and the store list
// fall-backs, and the list orders and filters.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/replacement.h"
#include "pipeline/reply_rule.h"
#include "support/schema_database.h"

namespace lumora::pipeline {
namespace {

using Strings = std::vector<std::string>;

class ReplyRecordRows : public ::testing::Test {
 protected:
  // A knowledge row; only the columns the test varies are given.
  void add_knowledge(std::string_view id, std::string_view store_id, std::string_view keywords_json,
                     std::string_view store_ids_json, std::string_view updated_at, int enabled = 1,
                     int approved = 1, int all_stores = 0) {
    // The array order fixes the parameter numbers. updated_at is ?5 and fills created_at too, so
    // in the VALUES list the flags ?6 to ?8 stand before it; a new parameter goes at the end or
    // the numbers in the SQL must change with it.
    db::SqlValue params[] = {id, store_id, keywords_json, store_ids_json, updated_at, enabled, approved, all_stores};
    database_.exec(
        "INSERT INTO knowledge (id, store_id, title, answer, keywords_json, store_ids_json, enabled, approved, "
        "applies_to_all_stores, created_at, updated_at) VALUES (?1, ?2, '标题', '答案', ?3, ?4, ?6, ?7, ?8, ?5, ?5)",
        params);
  }

  testing::SchemaDatabase database_;
};

// r2 and r3 tie at priority 10, so the later updated_at puts r3 first; r1 with -5 comes last
// although it was inserted first.
TEST_F(ReplyRecordRows, RulesListHighestPriorityFirstWithLenientFields) {
  database_.exec(R"sql(
    INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send,
                       applies_to_all_stores, store_ids_json, hit_count, created_at, updated_at) VALUES
      ('r1', '退款', 'REGEX', '退.*款', '请稍等', -5, 0, 1, 1, '["12","13"]', 4, 't', '2025-01-01'),
      ('r2', '问候', ' exact', '你好', '您好', 10, 1, 0, 0, 'not json', 0, 't', '2025-01-01'),
      ('r3', '兜底', 'Fallback', '', '稍后回复', 10, 1, 0, 1, '[12]', 0, 't', '2025-01-02');
  )sql");
  auto rules = load_rules(database_.connection());
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0].id, "r3");
  EXPECT_EQ((*rules)[1].id, "r2");
  // Comparing the whole text pins the key names and their order as well as the values, so adding
  // or moving a field of the rule's JSON form means changing this string.
  EXPECT_EQ(json::to_text((*rules)[2]),
            R"({"id":"r1","name":"退款","match_kind":"regex","pattern":"退.*款","response":"请稍等",)"
            R"("priority":-5,"enabled":false,"auto_send":true,"applies_to_all_stores":true,)"
            R"("store_ids":["12","13"],"hit_count":4,"updated_at":"2025-01-01"})");
  // Case is ignored but spaces are not: 'REGEX' and 'Fallback' are recognised, while ' exact' with
  // its leading space is unknown and is read as contains.
  EXPECT_EQ((*rules)[1].match_kind, MatchType::kContains);
  EXPECT_TRUE((*rules)[1].store_ids.empty());
  EXPECT_EQ((*rules)[0].match_kind, MatchType::kFallback);
  // A list of numbers counts as no list of store ids: '[12]' gives an empty list, just as the
  // unparsable 'not json' does for r2.
  EXPECT_TRUE((*rules)[0].store_ids.empty());

  auto enabled = load_enabled_rules(database_.connection());
  ASSERT_TRUE(enabled) << enabled.error();
  // Called without a store, the function filters on the enabled flag alone: r1 drops out, while r2
  // stays though it applies to no store.
  EXPECT_EQ(enabled->size(), 2u);
}

// The four dates descend from k1 to k4, so the indexes below follow the order of insertion. k1 has
// an empty store list and gets its own store_id "12" instead.
TEST_F(ReplyRecordRows, KnowledgeJoinsKeywordsAndFallsBackToItsOwnStore) {
  add_knowledge("k1", "12", R"(["退款","投诉"])", "[]", "2025-01-03");
  add_knowledge("k2", "12", "[]", R"(["13"])", "2025-01-02");
  add_knowledge("k3", "", "退款，投诉", "[]", "2025-01-01", /*enabled=*/0, /*approved=*/0);
  add_knowledge("k4", " 12 ", R"([1])", "bad", "2025-01-00");
  auto knowledge = load_knowledge(database_.connection());
  ASSERT_TRUE(knowledge) << knowledge.error();
  ASSERT_EQ(knowledge->size(), 4u);
  EXPECT_EQ(json::to_text((*knowledge)[0]),
            R"({"id":"k1","store_id":"12","knowledge_type":"FREEFORM","product_id":"","product_title":"",)"
            R"("title":"标题","category":"通用","question":"","answer":"答案","guidance":"","source_message_id":"",)"
            R"("incorrect_reply":"","keywords":"退款,投诉","approved":true,"applies_to_all_stores":false,)"
            R"("store_ids":["12"],"updated_at":"2025-01-03"})");
  // An empty JSON list joins to an empty string, whereas text that is not a list of strings is
  // kept as stored, as k3 and k4 show.
  EXPECT_EQ((*knowledge)[1].keywords, "");
  EXPECT_EQ((*knowledge)[1].store_ids, (Strings{"13"}));
  EXPECT_EQ((*knowledge)[2].keywords, "退款，投诉");
  // With no store_id to fall back on, the list stays empty instead of holding one empty id.
  EXPECT_TRUE((*knowledge)[2].store_ids.empty());
  EXPECT_FALSE((*knowledge)[2].approved);
  EXPECT_EQ((*knowledge)[3].keywords, "[1]");
  // The fall-back copies store_id untrimmed, so the spaces of " 12 " survive.
  EXPECT_EQ((*knowledge)[3].store_ids, (Strings{" 12 "}));
}

TEST_F(ReplyRecordRows, StoreKnowledgeKeepsEnabledApprovedEntriesThatApply) {
  add_knowledge("own", "12", "[]", "[]", "2025-01-05");
  add_knowledge("listed", "", "[]", R"(["11","12"])", "2025-01-04");
  add_knowledge("all", "", "[]", "[]", "2025-01-03", 1, 1, /*all_stores=*/1);
  add_knowledge("other", "13", "[]", R"(["13"])", "2025-01-02");
  add_knowledge("number", "", "[]", "[12]", "2025-01-02");
  add_knowledge("broken", "", "[]", "12", "2025-01-02");
  add_knowledge("unapproved", "12", "[]", "[]", "2025-01-01", 1, /*approved=*/0);
  add_knowledge("disabled", "12", "[]", "[]", "2025-01-01", /*enabled=*/0);
  auto knowledge = load_store_knowledge(database_.connection(), "12");
  ASSERT_TRUE(knowledge) << knowledge.error();
  Strings ids;
  for (const auto& entry : *knowledge) ids.push_back(entry.id);
  // "number" holds 12 as a number and "broken" holds no list at all; neither has a store_id to
  // fall back on, so they apply to no store. "all" gets in by its flag alone, with an empty list.
  EXPECT_EQ(ids, (Strings{"own", "listed", "all"}));

  auto approved = load_enabled_approved_knowledge(database_.connection());
  ASSERT_TRUE(approved) << approved.error();
  // Without a store only the two flags count: of the eight rows, "unapproved" and "disabled" drop
  // out and six remain, including the three that do not apply to store 12.
  EXPECT_EQ(approved->size(), 6u);
}

TEST_F(ReplyRecordRows, ReplacementsReadScopeLeniently) {
  database_.exec(R"sql(
    INSERT INTO replacements (id, source, target, scope, enabled, created_at, updated_at) VALUES
      ('p1', ' 亲 ', '您', 'Inbound', 1, 't', '3'),
      ('p2', 'a', 'b', 'OUTBOUND', 0, 't', '2'),
      ('p3', 'c', 'd', 'out', 1, 't', '1');
  )sql");
  auto replacements = load_replacements(database_.connection());
  ASSERT_TRUE(replacements) << replacements.error();
  // 'Inbound' and 'OUTBOUND' are matched without regard to case, while the unknown 'out' becomes
  // both. The source keeps its outer spaces, so they are part of what has to match.
  EXPECT_EQ(json::to_text(*replacements),
            R"([{"id":"p1","source":" 亲 ","target":"您","scope":"incoming","enabled":true},)"
            R"({"id":"p2","source":"a","target":"b","scope":"outgoing","enabled":false},)"
            R"({"id":"p3","source":"c","target":"d","scope":"both","enabled":true}])");
  auto enabled = load_enabled_replacements(database_.connection());
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ(enabled->size(), 2u);
}

TEST_F(ReplyRecordRows, WronglyTypedColumnFailsTheList) {
  database_.exec(R"sql(
    INSERT INTO rules (id, name, match_type, pattern, response, hit_count, created_at, updated_at)
    VALUES ('r1', 'n', 'exact', 'p', 'r', 'lots', 't', 't');
  )sql");
  auto rules = load_rules(database_.connection());
  ASSERT_FALSE(rules);
  // The text 'lots' makes the load return an error, not a rule with a zero count. The index counts
  // from zero, so hit_count is the eleventh column read; inserting a column before it in the query
  // changes this message.
  EXPECT_EQ(rules.error(), "Invalid column type Text at index: 10, name: hit_count");
}

}  // namespace
}  // namespace lumora::pipeline
