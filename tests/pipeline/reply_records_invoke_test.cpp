// The rule, knowledge and replacement commands through the real command
// layer: argument reading, the checks of each save, store scopes, audit
// events and the snapshot each answers with, and what the reply pipeline
// reads back right after a save.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conversations/running_store.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/replacement.h"
#include "pipeline/reply_rule.h"
#include "pipeline/rule_matcher.h"
#include "pipeline/store_scope.h"
#include "stores/invoked_home.h"

namespace lumora::pipeline {
namespace {

// Each test drives commands through the inherited invoke helpers and reads tables back through
// rows, which prints columns joined by "|" and ends each row with a newline. Expected strings
// therefore carry a trailing "\n".
class ReplyRecordCommands : public stores::InvokedHome {
 protected:
  // Knowledge the home seeds ("kb-..." ids) and the per-store copies that
  // start-up makes of entries without a store ("...__store__<id>") are left
  // out of what these tests read back.
  void SetUp() override {
    // The base set-up has to come first, since exec needs the database it prepares.
    InvokedHome::SetUp();
    // Only stores 1 and 3 are added. Tests rely on ids such as 2 and 9 being absent when they
    // expect a store error or an empty result, so adding those stores here would break them.
    exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES "
         "('1', 'meituan', '一号店', 't', 't'), ('3', 'meituan', '三号店', 't', 't')");
  }

  // Builds a whole upsert_rule argument. The blanks around pattern and response let a test see
  // trimming. The id and name are pasted in unescaped, so they must not need JSON escaping. The
  // extra text goes after auto_send and must begin with a comma. It may repeat an earlier key:
  // with priority 90 and then 95 in one object, the later value is the one stored.
  static std::string rule_input(std::string_view id, std::string_view name, std::string_view extra = "") {
    return std::string(R"({"input":{"id":")") + std::string(id) + R"(","name":")" + std::string(name) +
           R"(","match_kind":"contains","pattern":" 发货 ","response":" 24 小时内发出 ","priority":90,)"
           R"("enabled":true,"auto_send":false)" + std::string(extra) + "}}";
  }

  // Gives one "action|details" line for each event of the entity, oldest first by event id, so a
  // create followed by an update reads in that order.
  std::string audit_trail(std::string_view entity_id) {
    return rows("SELECT action, detail_json FROM audit_events WHERE entity_id = ?1 ORDER BY id", {entity_id});
  }
};

// Saves one id twice to tell the insert path from the update path, then loads rules from the same
// database to show that matching needs no restart or refresh.
TEST_F(ReplyRecordCommands, RuleSavedTwiceIsCreatedThenUpdatedAndMatchesAtOnce) {
  invoke("upsert_rule", rule_input("rule-1", " 发货时效 "));
  // Plants values that no save would write, so the next check can tell whether an update keeps the
  // counter and the creation time or resets them.
  exec("UPDATE rules SET hit_count = 7, created_at = 'first' WHERE id = 'rule-1'");
  // The extra text repeats the priority key, so this save asks for 95 instead of the 90 already in
  // the helper's object.
  json::Value snapshot = invoke("upsert_rule", rule_input("rule-1", "发货时间", R"(,"priority":95)"));

  // Name, pattern and priority come from the second save, while 7 and "first" survive from the
  // manual update. The empty list goes with a rule that applies to all stores.
  EXPECT_EQ(rows("SELECT name, pattern, response, priority, hit_count, created_at, store_ids_json FROM rules"),
            "发货时间|发货|24 小时内发出|95|7|first|[]\n");
  // Details hold the trimmed texts, with keys in alphabetical order. The match is on the exact
  // JSON text, so a new or renamed key in the audit details must be added here too.
  EXPECT_EQ(audit_trail("rule-1"),
            "rule.created|{\"appliesToAllStores\":true,\"autoSend\":false,\"enabled\":true,\"matchKind\":"
            "\"contains\",\"name\":\"发货时效\",\"pattern\":\"发货\",\"priority\":90,\"storeIds\":[]}\n"
            "rule.updated|{\"appliesToAllStores\":true,\"autoSend\":false,\"enabled\":true,\"matchKind\":"
            "\"contains\",\"name\":\"发货时间\",\"pattern\":\"发货\",\"priority\":95,\"storeIds\":[]}\n");
  // The returned snapshot must already carry the updated row, including the kept hit count, so a
  // caller need not ask for the list again.
  const json::Value* rule = item_with_id(*snapshot.find("rules"), "rule-1");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->find("hit_count")->int_if(), 7);
  // Index 0 is the newest audit event. The delete test reads its own summary from the same place.
  EXPECT_EQ(snapshot.find("audit")->as_array()[0].find("summary")->string_if(), "自动回复规则已保存");

  // What the reply pipeline reads right after the save already holds it.
  invoke("upsert_rule", R"({"input":{"id":"rule-2","name":"退款","match_kind":"regex","pattern":"退.{0,3}款",)"
                        R"("response":"请稍等","priority":95,"enabled":true,"auto_send":false,)"
                        R"("applies_to_all_stores":false,"store_ids":["3"]}})");
  // Both rules have priority 95 but differ in scope: rule-1 serves all stores and rule-2 only
  // store 3. Loading for store 1 must leave rule-2 out.
  auto for_store_1 = load_enabled_rules(db_, "1");
  ASSERT_TRUE(for_store_1) << for_store_1.error();
  const CompiledRules rules(*for_store_1);
  // The assertion stops the test on a null hit, because the next line dereferences the pointer.
  ASSERT_NE(rules.first_hit("什么时候发货？"), nullptr);
  EXPECT_EQ(rules.first_hit("什么时候发货？")->id, "rule-1");
  // The text fits rule-2's regex, with one character between 退 and 款 where up to three are
  // allowed. It gives no hit here only because that rule is not loaded for store 1.
  EXPECT_EQ(rules.first_hit("我要退个款"), nullptr);
  auto for_store_3 = load_enabled_rules(db_, "3");
  ASSERT_TRUE(for_store_3) << for_store_3.error();
  // For store 3 the same text does hit. The compiled rules are a temporary, so the returned
  // pointer is used within the same expression and not kept.
  ASSERT_NE(CompiledRules(*for_store_3).first_hit("我要退个款"), nullptr);
  EXPECT_EQ(CompiledRules(*for_store_3).first_hit("我要退个款")->id, "rule-2");
}

// Pins the reader's error texts, which name the argument and the command before the reason.
// Callers see these strings, so a change of wording shows up here.
TEST_F(ReplyRecordCommands, ReaderErrorsNameTheArgumentAndTheField) {
  const std::string rule_prefix = "invalid args `input` for command `upsert_rule`: ";
  // Leaves out match_kind and priority so that each case can supply its own faulty value for one
  // of them while the rest of the record stays valid.
  const std::string rule_base =
      R"("name":"n","pattern":"p","response":"r","enabled":true,"auto_send":false)";
  struct Case {
    std::string command;
    std::string arguments;
    std::string error;  // exact, or the leading text when `prefix_only`
    // Set for cases whose message goes on with a description of the value found. Only the leading
    // part is compared for those.
    bool prefix_only = false;
  };
  // The near misses matter most. Variant names are case-sensitive, so "Regex" is unknown. Priority
  // 9223372036854775808 is one above the signed 64-bit maximum and gives an invalid value, while
  // 1.5 and the string "10" give an invalid type. A null store_ids is refused although the key may
  // be left out. In the first case several fields are absent and name is the one reported. Delete
  // arguments are camelCase, so rule_id counts as absent.
  const std::vector<Case> cases = {
      {"upsert_rule", R"({"input":{"match_kind":"contains","pattern":"p"}})", rule_prefix + "missing field `name`"},
      {"upsert_rule", R"({"input":{"name":5,"match_kind":"contains"}})", rule_prefix + "invalid type: ", true},
      {"upsert_rule", R"({"input":{)" + rule_base + R"(,"match_kind":"Regex","priority":1}})",
       rule_prefix + "unknown variant `Regex`, expected one of `exact`, `contains`, `regex`, `fallback`"},
      {"upsert_rule", R"({"input":{)" + rule_base + R"(,"match_kind":{"regex":1},"priority":1}})",
       rule_prefix + "invalid type: ", true},
      {"upsert_rule", R"({"input":{)" + rule_base + R"(,"match_kind":{},"priority":1}})",
       rule_prefix + "invalid value: ", true},
      {"upsert_rule", R"({"input":{)" + rule_base + R"(,"match_kind":"exact","priority":1.5}})",
       rule_prefix + "invalid type: ", true},
      {"upsert_rule", R"({"input":{)" + rule_base + R"(,"match_kind":"exact","priority":"10"}})",
       rule_prefix + "invalid type: ", true},
      {"upsert_rule", R"({"input":{)" + rule_base + R"(,"match_kind":"exact","priority":9223372036854775808}})",
       rule_prefix + "invalid value: ", true},
      {"upsert_rule", R"({"input":{)" + rule_base + R"(,"match_kind":"exact","priority":1,"store_ids":null}})",
       rule_prefix + "invalid type: null", true},
      {"upsert_rule", R"({"input":{)" + rule_base + R"(,"match_kind":"exact","priority":1,"store_ids":["a",1]}})",
       rule_prefix + "invalid type: ", true},
      {"upsert_rule", R"({"input":"abc"})", rule_prefix + "invalid type: ", true},
      {"upsert_rule", R"({})", rule_prefix + "command upsert_rule missing required key input"},
      {"upsert_knowledge",
       R"({"input":{"store_id":"","knowledge_type":"","title":"t","category":"","question":"","answer":"a","approved":true}})",
       "invalid args `input` for command `upsert_knowledge`: missing field `keywords`"},
      {"upsert_replacement", R"({"input":{"source":"a","target":"b","scope":"inbound","enabled":true}})",
       "invalid args `input` for command `upsert_replacement`: unknown variant `inbound`, expected one of "
       "`incoming`, `outgoing`, `both`"},
      {"delete_knowledge", R"({})",
       "invalid args `knowledgeId` for command `delete_knowledge`: command delete_knowledge missing required key "
       "knowledgeId"},
      {"delete_knowledge", R"({"knowledgeId":7})",
       "invalid args `knowledgeId` for command `delete_knowledge`: invalid type: ", true},
      {"delete_rule", R"({"rule_id":"rule-1"})",
       "invalid args `ruleId` for command `delete_rule`: command delete_rule missing required key ruleId"},
  };
  for (const Case& c : cases) {
    // Goes through the whole command, so the text compared is what a caller receives, prefix
    // included.
    const std::string error = invoke_error(c.command, c.arguments);
    if (c.prefix_only) {
      EXPECT_TRUE(error.starts_with(c.error)) << c.arguments << "\n  gave: " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.arguments;
    }
  }
  // The record names itself when the argument is no object or array.
  EXPECT_NE(invoke_error("upsert_rule", R"({"input":"abc"})").find("struct UpsertRuleInput"), std::string::npos);
  // None of the refused upserts may leave a rule behind, not even one whose other fields were
  // valid.
  EXPECT_EQ(rows("SELECT count(*) FROM rules"), "0\n");
}

// Covers the looser input forms that are accepted: a record as an array, an enum as a one-key
// object, a null id, and keys the record does not know.
TEST_F(ReplyRecordCommands, ReaderTakesPositionalAndOneKeyFormsAndSkipsUnknownKeys) {
  // Array items follow the field order: id, name, match kind, pattern, response, priority,
  // enabled, auto_send. The store scope fields at the end are left off and fall back to all
  // stores. The priority is the largest signed 64-bit value, one below the number refused in the
  // previous test.
  invoke("upsert_rule",
         R"({"input":["rule-a","正则",{"regex":null},"a+","r",9223372036854775807,true,false]})");
  // For knowledge, enabled and hit_count are unknown keys. If enabled were read, the row would be
  // stored as off. The check further down expects 1, which follows approved instead.
  invoke("upsert_knowledge",
         R"({"input":{"store_id":"","knowledge_type":"","title":"t","category":"","question":"","answer":"a",)"
         R"("keywords":"","approved":true,"enabled":false,"hit_count":3,"applies_to_all_stores":true}})");
  // A fallback rule may have a blank pattern and a blank response. Both are trimmed to empty, the
  // ideographic space U+3000 included, and the null id makes the system create one.
  invoke("upsert_rule", R"({"input":{"id":null,"name":"兜底","match_kind":"fallback","pattern":" \u3000",)"
                        R"("response":"  ","priority":-5,"enabled":true,"auto_send":true}})");
  // Sorting by priority puts the fallback rule with -5 before the regex rule. Both show scope 1
  // and an empty list, the result of leaving the scope out.
  EXPECT_EQ(rows("SELECT match_type, pattern, response, priority, applies_to_all_stores, store_ids_json FROM rules "
                 "ORDER BY priority"),
            "fallback|||-5|1|[]\nregex|a+|r|9223372036854775807|1|[]\n");
  // Ids the system makes: the kind's prefix and 32 lower-case hex digits.
  EXPECT_EQ(rows("SELECT count(*) FROM rules WHERE id GLOB 'rule-" + std::string(32, '?') +
                 "' AND lower(substr(id, 6)) = substr(id, 6) AND substr(id, 6) NOT GLOB '*[^0-9a-f]*'"),
            "1\n");
  // In GLOB each "?" stands for exactly one character, so this holds only for ids with 32
  // characters after the prefix.
  EXPECT_EQ(rows("SELECT count(*) FROM knowledge WHERE id GLOB 'knowledge-" + std::string(32, '?') + "'"), "1\n");
  // An empty type is stored as FREEFORM, and the guidance that was not sent is stored as an empty
  // text. Seeded entries and their copies are filtered out, so one row remains.
  EXPECT_EQ(rows("SELECT knowledge_type, enabled, approved, product_title, guidance FROM knowledge "
                 "WHERE id NOT LIKE 'kb-%' AND instr(id, '__store__') = 0"),
            "FREEFORM|1|1||\n");
}

// Each case mends the fault reported by the one before it and leaves later faults in place, so the
// error received shows which check runs first.
TEST_F(ReplyRecordCommands, SaveChecksFailInOrderAndWriteNothing) {
  // The remaining required fields, without which the reader would refuse the input before any of
  // the save checks ran.
  const std::string all = R"("priority":1,"enabled":true,"auto_send":false)";
  // Carries an empty store_id and no store list, so a case that adds no scope of its own has no
  // store chosen.
  const std::string knowledge = R"("store_id":"","category":"","question":"","keywords":"","approved":true)";
  struct Case {
    std::string command;
    std::string input;
    std::string error;
  };
  // The first rule case has a blank name and a blank pattern, and the name is reported. In the
  // store case 1 exists and 9 does not, so 9 is named. " Product " with blanks and mixed case
  // still counts as the product type. For replacements the source is trimmed before the
  // comparison, so " 亲 " equals the target "亲".
  const std::vector<Case> cases = {
      {"upsert_rule", R"({"name":" \u3000","match_kind":"contains","pattern":" ","response":"",)" + all + "}",
       "规则名称不能为空"},
      {"upsert_rule", R"({"name":"n","match_kind":"contains","pattern":" ","response":"",)" + all + "}",
       "匹配内容不能为空"},
      {"upsert_rule",
       R"({"name":"n","match_kind":"exact","pattern":"p","response":"","applies_to_all_stores":false,)" + all + "}",
       "请至少选择一个适用店铺，或选择全部店铺（含以后新增）"},
      {"upsert_rule",
       R"({"name":"n","match_kind":"exact","pattern":"p","response":"","applies_to_all_stores":false,)"
       R"("store_ids":["1","9"],)" + all + "}",
       "店铺 9 不存在"},
      {"upsert_knowledge", R"({"knowledge_type":"","title":" ","answer":" ",)" + knowledge + "}", "知识标题不能为空"},
      {"upsert_knowledge", R"({"knowledge_type":"","title":"t","answer":" ",)" + knowledge + "}", "知识答案不能为空"},
      // The store scope is checked before the product title.
      {"upsert_knowledge", R"({"knowledge_type":"product","title":"t","answer":"a",)" + knowledge + "}",
       "请至少选择一个适用店铺，或选择全部店铺（含以后新增）"},
      {"upsert_knowledge",
       R"({"knowledge_type":" Product ","title":"t","answer":"a","applies_to_all_stores":true,)" + knowledge + "}",
       "产品知识必须填写产品名称"},
      {"upsert_replacement", R"({"source":" ","target":"x","scope":"both","enabled":true})", "原文本不能为空"},
      {"upsert_replacement", R"({"source":" 亲 ","target":"亲","scope":"both","enabled":true})",
       "原文本与替换文本不能相同"},
  };
  for (const Case& c : cases) {
    // These messages arrive bare, without the "invalid args" prefix that reader errors carry.
    EXPECT_EQ(invoke_error(c.command, R"({"input":)" + c.input + "}"), c.error) << c.input;
  }
  // A pattern RE2 refuses is named with RE2's reason.
  const std::string refused = invoke_error(
      "upsert_rule", R"({"input":{"name":"n","match_kind":"regex","pattern":" ( ","response":"",)" + all + "}}");
  // The pattern is an unclosed parenthesis. The fixed Chinese prefix is checked exactly, but RE2's
  // own wording only for being present, so a change in the library's text does not break the test.
  EXPECT_TRUE(refused.starts_with("正则表达式无效: ")) << refused;
  EXPECT_GT(refused.size(), std::string_view("正则表达式无效: ").size());

  // Adds four counts into one number, so a single zero proves that no table got a row and no audit
  // event was written for the refused saves.
  EXPECT_EQ(rows("SELECT (SELECT count(*) FROM rules) + (SELECT count(*) FROM knowledge WHERE id NOT LIKE 'kb-%') + "
                 "(SELECT count(*) FROM replacements) + (SELECT count(*) FROM audit_events WHERE entity_type IN "
                 "('rule', 'knowledge', 'replacement'))"),
            "0\n");
}

// The audit write fails as on a full disk: each save and delete answers the
// error and leaves its table as it was, so a new entry the seller saves again
// is stored once, and a refused delete keeps serving replies.
TEST_F(ReplyRecordCommands, AFailedAuditWriteUndoesTheSaveOrDelete) {
  // One record of each kind is stored first, so the cases can cover updates and deletes as well as
  // new entries.
  invoke("upsert_rule", rule_input("rule-1", "发货"));
  invoke("upsert_knowledge", R"({"input":{"id":"k-1","store_id":"1","knowledge_type":"","title":"t","category":"",)"
                             R"("question":"q","answer":"a","keywords":"","approved":true}})");
  invoke("upsert_replacement", R"({"input":{"id":"rep-1","source":"亲","target":"您","scope":"both","enabled":true}})");
  // The trigger has to come after the saves above, as it would refuse their audit rows too. In
  // SQLite, ABORT undoes only the failing statement and leaves an open transaction standing, so
  // the record's own change disappears only if the command rolls it back.
  exec("CREATE TRIGGER refuse_record_audit BEFORE INSERT ON audit_events WHEN NEW.entity_type IN "
       "('rule', 'knowledge', 'replacement') BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  // Selects all columns, so even a changed timestamp or counter would make the comparison fail.
  const auto stored = [&] {
    return rows("SELECT * FROM rules") + rows("SELECT * FROM knowledge WHERE id NOT LIKE 'kb-%'") +
           rows("SELECT * FROM replacements");
  };
  const std::string before = stored();
  // Creates and updates both appear for rules and knowledge. The new entries have no id, so a row
  // left behind would show up as an additional one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"upsert_rule", R"({"input":{"name":"新规则","match_kind":"contains","pattern":"在吗","response":"在的",)"
                      R"("priority":1,"enabled":true,"auto_send":false}})"},
      {"upsert_rule", rule_input("rule-1", "改名")},
      {"upsert_knowledge", R"({"input":{"store_id":"1","knowledge_type":"","title":"新知识","category":"",)"
                           R"("question":"q","answer":"a","keywords":"","approved":true}})"},
      {"upsert_knowledge", R"({"input":{"id":"k-1","store_id":"1","knowledge_type":"","title":"改过","category":"",)"
                           R"("question":"q","answer":"b","keywords":"","approved":true}})"},
      {"upsert_replacement", R"({"input":{"source":"在吗","target":"在的","scope":"both","enabled":true}})"},
      {"delete_rule", R"({"ruleId":"rule-1"})"},
      {"delete_knowledge", R"({"knowledgeId":"k-1"})"},
      {"delete_replacement", R"({"replacementId":"rep-1"})"},
  };
  for (const auto& [command, arguments] : cases) {
    SCOPED_TRACE(arguments);
    EXPECT_NE(invoke_error(command, arguments).find("database or disk is full"), std::string::npos);
    // Compared after each command and not once at the end, so the trace names the command that
    // left a change.
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(ReplyRecordCommands, StoreScopeIsTrimmedSortedAndDeduplicated) {
  // The list " 3 ", "1", "3", "" is trimmed to 3, 1, 3 and an empty item. The empty one is
  // dropped, the rest is sorted and the repeated 3 removed, which leaves 1 and 3.
  invoke("upsert_rule", rule_input("rule-s", "范围", R"(,"applies_to_all_stores":false,"store_ids":[" 3 ","1","3",""])"));
  // With no scope flag the rule applies to all stores. The list is then ignored without checking
  // that "nowhere" exists, and an empty list is stored.
  invoke("upsert_rule", rule_input("rule-all", "全部", R"(,"store_ids":["nowhere"])"));
  EXPECT_EQ(rows("SELECT id, applies_to_all_stores, store_ids_json FROM rules ORDER BY id"),
            "rule-all|1|[]\nrule-s|0|[\"1\",\"3\"]\n");
  // The audit event records the cleaned list, not the one that was sent.
  EXPECT_NE(audit_trail("rule-s").find("\"storeIds\":[\"1\",\"3\"]"), std::string::npos);
  // A rule listed for store 1 does not serve " 1".
  auto padded = load_enabled_rules(db_, " 1");
  ASSERT_TRUE(padded) << padded.error();
  // The store id is compared exactly when loading, with no trimming as on a save. Only the rule
  // for all stores is left.
  ASSERT_EQ(padded->size(), 1u);
  EXPECT_EQ((*padded)[0].id, "rule-all");
}

// Follows three entries from save to loading: one given a home store, one given only a list, and
// one not approved.
TEST_F(ReplyRecordCommands, KnowledgeIsSavedForItsStoresAndReadBackPerStore) {
  // Shared fields with padded texts. It already contains approved as true, so an entry that adds
  // the key again after it relies on the later value being taken.
  const std::string base =
      R"("category":"  ","question":" 多久发货 ","answer":" 当天发 ","guidance":" g ","approved":true)";
  // Keywords are split at the ASCII comma, the full-width comma and the vertical bar. Each piece
  // is trimmed and empty pieces are dropped, so the double bar and the trailing one add nothing
  // and four words remain.
  invoke("upsert_knowledge", R"({"input":{"id":"k-home","store_id":" 3 ","knowledge_type":" coaching ","title":"t",)"
                             R"("keywords":"快递, 发货，物流|| 时效 |",)" + base + "}}");
  // No home store is sent. The list is sorted to 1 and 3, and its first id becomes store_id. The
  // unknown type "x" is stored as FREEFORM.
  invoke("upsert_knowledge", R"({"input":{"id":"k-listed","store_id":"","knowledge_type":"x","title":"t",)"
                             R"("keywords":"","store_ids":["3","1"],)" + base + "}}");
  invoke("upsert_knowledge", R"({"input":{"id":"k-off","store_id":"3","knowledge_type":"","title":"t",)"
                             R"("keywords":"",)" + base + R"(,"approved":false}})");

  // A home store sent without a list yields a list holding just that store. An entry that is not
  // approved is stored with enabled at 0 as well.
  EXPECT_EQ(rows("SELECT id, store_id, knowledge_type, category, question, answer, guidance, keywords_json, "
                 "store_ids_json, enabled, approved FROM knowledge WHERE id NOT LIKE 'kb-%' ORDER BY id"),
            "k-home|3|COACHING||多久发货|当天发|g|[\"快递\",\"发货\",\"物流\",\"时效\"]|[\"3\"]|1|1\n"
            "k-listed|1|FREEFORM||多久发货|当天发|g|[]|[\"1\",\"3\"]|1|1\n"
            "k-off|3|FREEFORM||多久发货|当天发|g|[]|[\"3\"]|0|0\n");
  // Audit texts of category and guidance are as sent.
  EXPECT_NE(audit_trail("k-home").find("\"category\":\"  \""), std::string::npos);
  // The audit event holds the keywords as the split list, not as the raw text.
  EXPECT_NE(audit_trail("k-home").find("\"keywords\":[\"快递\",\"发货\",\"物流\",\"时效\"]"), std::string::npos);

  struct Case {
    std::string store;
    std::vector<std::string> ids;
  };
  // k-listed reaches store 3 only through its stored list.
  for (const Case& c : std::vector<Case>{{"3", {"k-listed", "k-home"}}, {"1", {"k-listed"}}, {"2", {}}}) {
    // Saves made close together could share a timestamp, so the times are set by hand. With "b" on
    // k-listed it counts as the newer entry and must be loaded first.
    exec("UPDATE knowledge SET updated_at = CASE id WHEN 'k-listed' THEN 'b' ELSE 'a' END");
    auto knowledge = load_store_knowledge(db_, c.store);
    ASSERT_TRUE(knowledge) << knowledge.error();
    std::vector<std::string> ids;
    for (const auto& entry : *knowledge) {
      // Built-in entries may also serve these stores, so they are skipped and only the entries
      // saved here are compared.
      if (!entry.id.starts_with("kb-")) ids.push_back(entry.id);
    }
    // k-off belongs to store 3 but is not expected for any store, because it was saved as not
    // approved. Store 2 has no entry of its own.
    EXPECT_EQ(ids, c.ids) << "store " << c.store;
  }
}

TEST_F(ReplyRecordCommands, DeletesRemoveOneRowByTheExactId) {
  invoke("upsert_rule", rule_input("rule-1", "发货"));
  // The source is trimmed but the target is kept as sent. "亲 " with its trailing blank therefore
  // differs from "亲" and passes the check for equal texts.
  invoke("upsert_replacement", R"({"input":{"id":"rep-1","source":"亲","target":"亲 ","scope":"outgoing","enabled":true}})");
  // The same id again makes this an update, which the audit trail below tells apart from the first
  // save.
  invoke("upsert_replacement", R"({"input":{"id":"rep-1","source":"亲","target":"您","scope":"both","enabled":true}})");
  EXPECT_EQ(audit_trail("rep-1"),
            "replacement.created|{\"enabled\":true,\"scope\":\"outgoing\",\"source\":\"亲\",\"target\":\"亲 \"}\n"
            "replacement.updated|{\"enabled\":true,\"scope\":\"both\",\"source\":\"亲\",\"target\":\"您\"}\n");

  // The id is used as given. The leading blank makes it a different id, so rule-1 is not found,
  // and the message shows two blanks in a row.
  EXPECT_EQ(invoke_error("delete_rule", R"({"ruleId":" rule-1"})"), "rule  rule-1 不存在");
  EXPECT_EQ(invoke_error("delete_knowledge", R"({"knowledgeId":"k-9"})"), "knowledge k-9 不存在");

  json::Value snapshot = invoke("delete_replacement", R"({"replacementId":"rep-1"})");
  EXPECT_EQ(item_with_id(*snapshot.find("replacements"), "rep-1"), nullptr);
  EXPECT_EQ(snapshot.find("audit")->as_array()[0].find("summary")->string_if(), "文本替换规则已删除");
  // Deleting twice is an error and not a silent success.
  EXPECT_EQ(invoke_error("delete_replacement", R"({"replacementId":"rep-1"})"), "replacement rep-1 不存在");
  // Cuts the trail at its last delete event, so the two earlier save events do not have to be
  // repeated here.
  EXPECT_EQ(audit_trail("rep-1").substr(audit_trail("rep-1").rfind("replacement.deleted")),
            "replacement.deleted|{\"deleted\":true}\n");
  // The failed delete of " rule-1" must leave no audit event, and the rule itself is still there.
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'rule.deleted'"), "0\n");
  EXPECT_EQ(rows("SELECT id FROM rules"), "rule-1\n");
}

// Every invoke opens the home as a start does. The built-in entry answers
// for medicines; a shop of other goods deletes it, and the next start must
// not put it back for the model to repeat to buyers. A copy deleted in the
// second store stays deleted too.
TEST_F(ReplyRecordCommands, ADeletedBuiltInEntryStaysDeletedAfterTheNextStart) {
  // The expected seed: the entry itself belongs to store 1, and a copy with the store id in its
  // own id belongs to store 3.
  const std::string before = "kb-cold-chain-transport|1\nkb-cold-chain-transport__store__3|3\n";
  // The command itself does not matter here. It is run only because an invoke opens the home,
  // which is when the built-in entry and its copies are added.
  invoke("list_approval_policies", "{}");
  EXPECT_EQ(rows("SELECT id, store_id FROM knowledge ORDER BY id"), before);

  // The original and the copy are separate rows with their own ids, so each has to be deleted on
  // its own.
  invoke("delete_knowledge", R"({"knowledgeId":"kb-cold-chain-transport"})");
  invoke("delete_knowledge", R"({"knowledgeId":"kb-cold-chain-transport__store__3"})");
  invoke("list_approval_policies", "{}");
  // A store added after the deletes gives the next start a fresh reason to make copies. The
  // deleted entry must not come back through store 5 either.
  exec("INSERT INTO stores (id, platform, name, created_at, updated_at) VALUES ('5', 'meituan', '五号店', 'u', 'u')");
  invoke("list_approval_policies", "{}");
  // No filter on seeded ids is used here, since those rows are the ones being checked. An empty
  // result means no row at all.
  EXPECT_EQ(rows("SELECT id, store_id FROM knowledge ORDER BY id"), "");
  EXPECT_EQ(rows("SELECT action FROM audit_events WHERE entity_id LIKE 'kb-cold-chain-transport%' ORDER BY id"),
            "knowledge.deleted\nknowledge.deleted\n");
}

TEST_F(ReplyRecordCommands, SavedReplacementsApplyInTheirOwnDirection) {
  // The last entry is disabled. Had it been loaded, the 您 produced by the third entry could turn
  // into 你, so the expected texts would reveal it. The empty target is allowed and deletes the
  // source text.
  const std::vector<std::string> inputs = {
      R"({"source":" 微信 ","target":"站内信","scope":"incoming","enabled":true})",
      R"({"source":"包邮","target":"","scope":"outgoing","enabled":true})",
      R"({"source":"亲","target":"您","scope":"both","enabled":true})",
      R"({"source":"您","target":"你","scope":"both","enabled":false})",
  };
  for (const std::string& input : inputs) invoke("upsert_replacement", R"({"input":)" + input + "}");
  auto replacements = load_enabled_replacements(db_);
  ASSERT_TRUE(replacements) << replacements.error();
  // Four were saved and the disabled one is left out when loading.
  EXPECT_EQ(replacements->size(), 3u);
  // Incoming text gets 亲 to 您 from the entry for both directions and 微信 to 站内信. 包邮 stays, as its
  // entry is for outgoing text only.
  EXPECT_EQ(apply_replacements("亲，加微信包邮吗", *replacements, ReplacementScope::kIncoming), "您，加站内信包邮吗");
  // For outgoing text it is the other way round: 包邮 is removed and 微信 stays.
  EXPECT_EQ(apply_replacements("亲，加微信包邮吗", *replacements, ReplacementScope::kOutgoing), "您，加微信吗");
}

// The seller's outgoing replacements may leave a rule's reply with nothing
// a buyer would see: it waits for the seller as an emptied one does,
// instead of going out as a blank bubble recorded as sent.
TEST_F(ReplyRecordCommands, AReplyTheReplacementsLeaveBlankWaitsForTheSeller) {
  exec(conversations::running_store_sql("taobao"));
  exec("UPDATE settings SET default_mode = 'auto'");
  // The rule may send by itself and the mode is automatic, so without the replacement nothing
  // would hold this reply back for the seller.
  invoke("upsert_rule", R"({"input":{"id":"r-ship","name":"发货","match_kind":"contains","pattern":"发货",)"
                        R"("response":"付款后48小时内发货。","priority":10,"enabled":true,"auto_send":true}})");
  // An empty text, then characters with no visible shape. The backslashes are doubled so that the
  // JSON reader, not the C++ compiler, turns the escapes into characters. A plain whitespace trim
  // would not recognise all of them as blank.
  const std::vector<std::string> blanks = {"", "\\u200b\\u202e", "\\u3164", "\\u2800 \\ufe0f"};
  for (std::size_t at = 0; at < blanks.size(); ++at) {
    SCOPED_TRACE(blanks[at]);
    // The fixed id makes each round overwrite the same replacement. Its source is the rule's whole
    // response, so the outgoing text becomes exactly the blank under test.
    invoke("upsert_replacement", R"({"input":{"id":"rp","source":"付款后48小时内发货。","target":")" + blanks[at] +
                                     R"(","scope":"outgoing","enabled":true}})");
    // A new conversation per round, so the waiting state left by one round cannot make the next
    // one pass.
    const std::string conversation = "c-" + std::to_string(at);
    invoke("simulate_incoming", R"({"input":{"store_id":"s1","conversation_id":")" + conversation +
                                    R"(","customer_name":"小王","text":"什么时候发货"}})");
    // The conversation must have been handed to a person and be waiting, not just lack a reply.
    EXPECT_EQ(rows("SELECT mode || ' ' || status FROM conversations WHERE id = ?1", {conversation}),
              "HUMAN WAITING\n");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM messages WHERE conversation_id = ?1 AND status = 'SENT'", {conversation}),
              "0\n");
  }
}

// A store whose last account is removed leaves the lists of the entries and
// rules that served it and another store as they were. The editor shows only
// the stores still there, so the removed one cannot be unticked: saving such
// a record again drops it, where every save used to fail "店铺 … 不存在".
TEST_F(ReplyRecordCommands, ARecordThatServedARemovedStoreCanStillBeSaved) {
  for (std::string_view name : {"甲店", "乙店"}) {
    invoke("add_store", R"({"input":{"name":")" + std::string(name) +
                            R"(","platform":"taobao","account_label":"号","mode":"auto"}})");
  }
  // Reads a single value by cutting the newline that rows adds. It suits only queries that give
  // one row with one column.
  const auto column = [&](std::string_view sql) {
    std::string value = rows(sql);
    return value.substr(0, value.size() - 1);
  };
  // The system creates the ids of added stores, so they are looked up by name before one of the
  // stores disappears.
  const std::string gone = column("SELECT id FROM stores WHERE name = '甲店'");
  const std::string kept = column("SELECT id FROM stores WHERE name = '乙店'");
  const std::string both = R"(["1",")" + gone + R"(",")" + kept + R"("])";
  const auto knowledge = [&](std::string_view answer, std::string_view approved) {
    return R"({"input":{"id":"k-both","store_id":")" + kept + R"(","store_ids":)" + both +
           R"(,"knowledge_type":"FREEFORM","title":"保修","category":"售后","question":"保修多久","answer":")" +
           std::string(answer) + R"(","keywords":"保修","approved":)" + std::string(approved) + "}}";
  };
  // Takes the store list as finished JSON text and the flag as the bare word true or false, so
  // callers must pass valid JSON fragments.
  const auto rule = [&](std::string_view id, std::string_view stores, std::string_view enabled) {
    return R"({"input":{"id":")" + std::string(id) + R"(","name":"保修","match_kind":"contains","pattern":"保修",)"
           R"("response":"保修一年。","priority":1,"enabled":)" + std::string(enabled) +
           R"(,"auto_send":true,"applies_to_all_stores":false,"store_ids":)" + std::string(stores) + "}}";
  };
  // These saves must happen while both stores exist. Afterwards the lists on record contain the id
  // that is about to go away.
  invoke("upsert_knowledge", knowledge("保修一年。", "true"));
  invoke("upsert_rule", rule("r-both", both, "true"));
  invoke("upsert_rule", rule("r-gone", R"([")" + gone + R"("])", "true"));
  invoke("remove_platform_account",
         R"({"accountId":")" + column("SELECT primary_account_id FROM stores WHERE name = '甲店'") + R"("})");
  // An assertion and not an expectation, because the rest of the test means nothing if the store
  // row is still there.
  ASSERT_EQ(rows("SELECT COUNT(*) FROM stores WHERE id = ?1", {gone}), "0\n");

  // The editor sends the lists back as it read them.
  invoke("upsert_knowledge", knowledge("保修两年。", "false"));
  // The list still names the removed store. It is accepted because the stored record already lists
  // that id, and the id is then dropped.
  invoke("upsert_rule", rule("r-both", both, "false"));
  const std::string left = R"([")" + kept + R"(","1"])";  // byte order: "00…" before "1"
  EXPECT_EQ(rows("SELECT answer, approved, store_ids_json FROM knowledge WHERE id = 'k-both'"),
            "保修两年。|0|" + left + "\n");
  // The update took effect, with the rule now off, and the two remaining stores are kept in sorted
  // order.
  EXPECT_EQ(rows("SELECT enabled, store_ids_json FROM rules WHERE id = 'r-both'"), "0|" + left + "\n");

  // A rule that served the removed store alone serves none: the seller
  // chooses again, and nothing changes until then.
  EXPECT_EQ(invoke_error("upsert_rule", rule("r-gone", R"([")" + gone + R"("])", "false")), kNoStoreChosenText);
  // The refused save asked for the rule to be off, so a stored 1 proves that nothing of it was
  // written.
  EXPECT_EQ(rows("SELECT enabled FROM rules WHERE id = 'r-gone'"), "1\n");
  // A store the record did not list is still checked.
  EXPECT_EQ(invoke_error("upsert_rule", rule("r-new", R"([")" + gone + R"("])", "true")), "店铺 " + gone + " 不存在");
  // The rule exists, but store 2 is not in its stored list. Being an update does not excuse an
  // unknown id that the record did not hold before.
  EXPECT_EQ(invoke_error("upsert_rule", rule("r-both", R"(["2",")" + kept + R"("])", "true")), "店铺 2 不存在");
}

TEST_F(ReplyRecordCommands, AnEntryTaughtFromAConversationRecordsItsFeedback) {
  // A reply task's id is "task-reply-" followed by the message id, which is how feedback for
  // message m1 finds this row.
  exec("INSERT INTO tasks (id, tenant_id, device_id, task_type, source, created_at, updated_at) "
       "VALUES ('task-reply-m1', 'local', 'device', 'reply', 'platform', 't', 't')");
  // Saves an entry that names the message it was taught from and the reply that was wrong. Either
  // may be empty, and the pair decides whether feedback is written and of which type.
  auto teach = [&](std::string_view id, std::string_view source_message, std::string_view incorrect) {
    invoke("upsert_knowledge", std::string(R"({"input":{"id":")") + std::string(id) +
                                   R"(","store_id":"3","knowledge_type":"correction","title":"t","category":"","guidance":"",)"
                                   R"("question":" 多久发货 ","answer":" 当天发 ","keywords":"","approved":true,)"
                                   R"("source_message_id":")" + std::string(source_message) +
                                   R"(","incorrect_reply":")" + std::string(incorrect) + R"("}})");
  };
  teach("k-fixed", " m1 ", " 三天发 ");   // the reply task exists
  teach("k-orphan", "m2", "三天发");      // no task of that message
  teach("k-approved", "m1", " ");         // nothing was wrong
  teach("k-plain", "", "");               // not taught from a conversation: no feedback
  teach("k-fixed", "m1", "五天发");       // saved again: its one row is replaced

  // Five saves leave three rows. A row's id is "feedback-" plus the entry's id, so saving k-fixed
  // again replaces 三天发 with 五天发 instead of adding a row. A blank wrong reply gives "approved", and
  // an absent task is kept as NULL while the feedback is still stored.
  EXPECT_EQ(rows("SELECT id, COALESCE(task_id, 'NULL'), original_question, ai_reply, human_reply, feedback_type "
                 "FROM customer_feedback ORDER BY id"),
            "feedback-k-approved|task-reply-m1|多久发货||当天发|approved\n"
            "feedback-k-fixed|task-reply-m1|多久发货|五天发|当天发|corrected\n"
            "feedback-k-orphan|NULL|多久发货|三天发|当天发|corrected\n");
}

// "纠正回复" on a reply sends that reply's id as the source: the feedback
// goes to the task of the buyer message the reply answered (not a later
// one of the same conversation), and only that task's quality row counts
// as reviewed.
TEST_F(ReplyRecordCommands, ACorrectionOnAReplyLandsOnTheQuestionItAnswered) {
  exec(conversations::running_store_sql("taobao"));
  const auto buyer_says = [&](std::string_view text) {
    return invoke("simulate_incoming", std::string(R"({"input":{"store_id":"s1","customer_name":"小王","text":")") +
                                           std::string(text) + R"("}})");
  };
  buyer_says("这个多少钱？");
  buyer_says("什么时候发货");
  // Each buyer message must have been answered before the next steps, since those pick messages by
  // position. The rowid settles the order of messages with equal times.
  ASSERT_EQ(rows("SELECT direction FROM messages ORDER BY created_at, rowid"), "INBOUND\nOUTBOUND\nINBOUND\nOUTBOUND\n");
  // Positions count from zero in time order: 0 and 2 are the buyer's questions, 1 and 3 the
  // replies.
  const auto message_at = [&](int place) {
    const std::string id = rows("SELECT id FROM messages ORDER BY created_at, rowid LIMIT 1 OFFSET ?1", {place});
    return id.substr(0, id.size() - 1);
  };
  const std::string question = message_at(0);
  const std::string reply = message_at(1);
  const std::string later_question = message_at(2);

  const auto correct = [&](std::string_view id, std::string_view source_message) {
    invoke("upsert_knowledge",
           std::string(R"({"input":{"id":")") + std::string(id) +
               R"(","store_id":"s1","store_ids":["s1"],"applies_to_all_stores":false,"knowledge_type":"COACHING",)"
               R"("title":"报价","category":"人工培训","question":"这个多少钱？","answer":"直接报页面价",)"
               R"("guidance":"直接报页面价","keywords":"","approved":true,"incorrect_reply":"先不报价",)"
               R"("source_message_id":")" + std::string(source_message) + R"("}})");
  };
  // The source is the reply at position 1, yet the feedback is expected on the task of the
  // question at position 0.
  correct("k-on-reply", reply);
  // A source id that matches no message still stores the entry and its feedback, but with no task.
  correct("k-unknown", "message-none");

  EXPECT_EQ(rows("SELECT id, COALESCE(task_id, 'NULL') FROM customer_feedback ORDER BY id"),
            "feedback-k-on-reply|task-reply-" + question + "\nfeedback-k-unknown|NULL\n");
  // Both questions have a quality row. Only the first is marked as reviewed, so marking by
  // conversation instead of by task would fail here.
  EXPECT_EQ(rows("SELECT task_id, human_reviewed FROM customer_reply_quality ORDER BY created_at"),
            "task-reply-" + question + "|1\ntask-reply-" + later_question + "|0\n");
}

// A candidate confirmed twice (a second click, or two windows on one home
// at once) sends the same new entry twice: it is stored once.
TEST_F(ReplyRecordCommands, TheSameNewEntrySentTwiceIsStoredOnce) {
  // The input has no id, so a repeat cannot be recognised by one. The source message and the
  // answer can be varied to make an entry that is the same or different.
  auto confirm = [](std::string_view source_message, std::string_view answer = "可以开电子发票") {
    return std::string(R"({"input":{"store_id":"1","store_ids":["1"],"applies_to_all_stores":false,)"
                       R"("knowledge_type":"COACHING","title":"能开发票吗","category":"AI 培训",)"
                       R"("question":"能开发票吗","keywords":"","approved":true,"incorrect_reply":"不能开",)"
                       R"("answer":")") +
           std::string(answer) + R"(","guidance":")" + std::string(answer) + R"(","source_message_id":")" +
           std::string(source_message) + R"("}})";
  };
  invoke("upsert_knowledge", confirm("m1"));
  json::Value snapshot = invoke("upsert_knowledge", confirm("m1"));
  // Two callers send the same new entry for m2 at once. Both must succeed: the one that comes
  // second gets a normal answer and not an error.
  std::thread other([&] { EXPECT_EQ(run("upsert_knowledge", confirm("m2")).exit_code, 0); });
  EXPECT_EQ(run("upsert_knowledge", confirm("m2")).exit_code, 0);
  // Waits for the other call, so the counts below are read after both saves are finished.
  other.join();

  EXPECT_EQ(rows("SELECT source_message_id, COUNT(*) FROM knowledge WHERE source_message_id <> '' "
                 "GROUP BY source_message_id ORDER BY 1"),
            "m1|1\nm2|1\n");
  // Two events for four saves, both of them creations: a repeated save is recorded neither as a
  // new entry nor as an update.
  EXPECT_EQ(rows("SELECT action, COUNT(*) FROM audit_events WHERE entity_type = 'knowledge' GROUP BY action"),
            "knowledge.created|2\n");
  // One feedback row for each stored entry, so the repeats did not add feedback either.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM customer_feedback"), "2\n");
  // The snapshot is the answer to the repeated save of m1. It must list the stored entry exactly
  // once, neither twice nor not at all.
  std::size_t listed = 0;
  for (const json::Value& entry : snapshot.find("knowledge")->as_array()) {
    if (entry.find("source_message_id")->string_if() == "m1") ++listed;
  }
  EXPECT_EQ(listed, 1U);

  // Taught again from the same message with other words, it is a second
  // entry: nothing the seller wrote is dropped.
  invoke("upsert_knowledge", confirm("m1", "需要先提供税号"));
  // The source message and question are the same and only the answer and guidance differ. That is
  // enough to count as a separate entry, so the check for repeats must compare more than the
  // source message.
  EXPECT_EQ(rows("SELECT answer FROM knowledge WHERE source_message_id = 'm1' ORDER BY answer"),
            "可以开电子发票\n需要先提供税号\n");
}

}  // namespace
}  // namespace lumora::pipeline
