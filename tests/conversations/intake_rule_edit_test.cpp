// A seller who saves a rule, a text replacement or knowledge while a buyer's
// message is answered on the rules path: the reply that is stored and sent
// is the one of what the seller saved last. The seller's command runs in a
// lumora-invoke process of its own at the moment the message's commit
// begins, after its reply was planned from the material read before.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "command/app_state.h"
#include "conversations/incoming_message.h"
#include "conversations/running_store.h"
#include "fakes/fake_openai_server.h"
#include "support/db_probe.h"
#include "support/opened_home.h"
#include "support/run_process.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kShipRule = R"sql(
  INSERT INTO rules (id, name, match_type, pattern, response, priority, enabled, auto_send,
                     applies_to_all_stores, store_ids_json, created_at, updated_at) VALUES
    ('r-ship', '快递', 'contains', '发什么快递', '默认发中通快递。', 10, 1, 1, 1, '[]', 't', 't');
)sql";

// The seller's commands, run in order on the first "BEGIN IMMEDIATE" the
// message's connection starts (its commit), or on every one.
class SellerAtCommit {
 public:
  SellerAtCommit(db::DbConnection& connection, std::string home) : connection_(connection), home_(std::move(home)) {
    sqlite3_trace_v2(connection_.handle(), SQLITE_TRACE_STMT, &SellerAtCommit::on_statement, this);
  }
  ~SellerAtCommit() { sqlite3_trace_v2(connection_.handle(), 0, nullptr, nullptr); }
  SellerAtCommit(const SellerAtCommit&) = delete;
  SellerAtCommit& operator=(const SellerAtCommit&) = delete;

  void arm(std::vector<std::pair<std::string, std::string>> commands, bool every_commit = false) {
    commands_ = std::move(commands);
    every_commit_ = every_commit;
    errors_.clear();
    ran_ = false;
    times_ = 0;
  }
  bool ran() const { return ran_; }
  int times() const { return times_; }
  const std::string& errors() const { return errors_; }

 private:
  static int on_statement(unsigned, void* context, void*, void* text) {
    auto* self = static_cast<SellerAtCommit*>(context);
    if ((self->ran_ && !self->every_commit_) || std::string_view(static_cast<const char*>(text)) != "BEGIN IMMEDIATE") {
      return 0;
    }
    self->ran_ = true;
    ++self->times_;
    for (const auto& [command, arguments] : self->commands_) {
      const auto done = testing::run_process({LUMORA_INVOKE_PATH, "--home", self->home_, command, arguments});
      if (done.exit_code != 0) self->errors_ += command + ": " + done.err + "\n";
    }
    return 0;
  }

  db::DbConnection& connection_;
  std::string home_;
  std::vector<std::pair<std::string, std::string>> commands_;
  std::string errors_;
  bool every_commit_ = false;
  bool ran_ = false;
  int times_ = 0;
};

class IntakeRuleEditTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    OpenedHomeTest::SetUp();
    exec(kRunningStore);
    auto connection = db::open_database(state().db_path());
    ASSERT_TRUE(connection) << connection.error();
    producer_ = std::move(*connection);
  }

  std::string rows(std::string_view sql, std::initializer_list<db::SqlValue> params = {}) {
    return testing::dump_joined_rows(connection_, sql, params);
  }

  // The text model as the seller's source.
  void use_model() {
    server_.on("POST", "/chat/completions", testing::FakeAnswer::chat("我们一般发邮政快递。", 40, 12));
    exec("UPDATE settings SET ai_provider = 'openai_compatible', ai_model = 'fake-model', gateway_enabled = 1, "
         "ai_base_url = '" + server_.base_url("/v1") + "'");
    auto saved =
        command::apply_key_change(state(), command::ApiKeyKind::kModel, command::KeyChange{.new_key = "sk-intake"});
    ASSERT_TRUE(saved) << saved.error();
  }

  db::DbConnection producer_;
  testing::FakeOpenAiServer server_;
};

// A test message asking what the rule answers.
SimulateIncomingInput message(std::string conversation_id, std::string customer) {
  SimulateIncomingInput input;
  input.store_id = "s1";
  input.conversation_id = std::move(conversation_id);
  input.customer_name = std::move(customer);
  input.text = "发什么快递";
  return input;
}

std::string rule_input(std::string_view pattern, std::string_view response, bool enabled) {
  return std::string(R"({"input":{"id":"r-ship","name":"快递","match_kind":"contains","pattern":")") +
         std::string(pattern) + R"(","response":")" + std::string(response) + R"(","priority":10,"enabled":)" +
         (enabled ? "true" : "false") + R"(,"auto_send":true}})";
}

constexpr const char* kShipKnowledge =
    R"({"input":{"store_id":"s1","knowledge_type":"FREEFORM","title":"快递","category":"物流",)"
    R"("question":"发什么快递","answer":"我们统一发韵达快递。","keywords":"发什么快递,快递","approved":true}})";

TEST_F(IntakeRuleEditTest, TheReplyStoredIsTheOneOfWhatTheSellerSavedDuringItsPlanning) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> during;
    std::string reply;      // the reply stored, "" when none may be the rule's
    std::string rule_hits;  // the rule's hit count afterwards, "" when it is gone
    bool every_commit = false;  // the seller saves again at each commit
    std::string waits_because{};  // why the conversation waits for a person, "" when it need not
    // The text model is the seller's source, and the buyer asks for a way
    // to talk off the platform, which is answered without asking it.
    bool model_source = false;
  };
  const Case cases[] = {
      {"rule edited", {{"upsert_rule", rule_input("发什么快递", "默认发顺丰快递。", true)}}, "默认发顺丰快递。", "1\n"},
      {"rule disabled", {{"upsert_rule", rule_input("发什么快递", "默认发中通快递。", false)}}, "", "0\n"},
      {"rule deleted", {{"delete_rule", R"({"ruleId":"r-ship"})"}}, "", ""},
      {"pattern no longer met", {{"upsert_rule", rule_input("退货地址", "默认发中通快递。", true)}}, "", "0\n"},
      {"outgoing replacement added",
       {{"upsert_replacement", R"({"input":{"source":"中通","target":"圆通","scope":"outgoing","enabled":true}})"}},
       "默认发圆通快递。", "1\n"},
      {"knowledge answering it added", {{"upsert_knowledge", kShipKnowledge}},
       "我们统一发韵达快递。", "0\n"},
      {"another rule saved", {{"upsert_rule", R"({"input":{"name":"尺码","match_kind":"contains","pattern":"尺码",)"
                                              R"("response":"看详情页尺码表。","priority":1,"enabled":true,"auto_send":true}})"}},
       "默认发中通快递。", "1\n"},
      {"rule saved at every commit",
       {{"upsert_rule", rule_input("发什么快递", "默认发顺丰快递。", true)}},
       "默认发顺丰快递。",
       "1\n",
       true,
       "回复依据的规则或资料在生成期间已被修改，已转人工审核"},
      {"outgoing replacement added with the model as source",
       {{"upsert_replacement", R"({"input":{"source":"平台规则","target":"店铺约定","scope":"outgoing","enabled":true}})"}},
       "店铺约定规定，仅支持本平台交流[待办事项:买家要求联系]",
       "0\n",
       false,
       "",
       true},
  };
  SellerAtCommit seller(producer_, home_.path().string());
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM rules; DELETE FROM replacements; DELETE FROM knowledge;");
    exec(kShipRule);
    seller.arm({});
    if (c.model_source) {
      ASSERT_NO_FATAL_FAILURE(use_model());
    }
    // A message before: the material is kept as the seller left it.
    ASSERT_TRUE(process_incoming_message(state(), producer_, message("warm" + std::to_string(++number), "小张"),
                                         /*from_platform=*/false));
    exec("UPDATE rules SET hit_count = 0");

    seller.arm(c.during, c.every_commit);
    const std::string conversation = "c" + std::to_string(number);
    SimulateIncomingInput asked = message(conversation, "小王");
    if (c.model_source) asked.text = "加我微信聊吧";
    auto outcome = process_incoming_message(state(), producer_, std::move(asked), /*from_platform=*/false);
    ASSERT_TRUE(seller.ran());
    ASSERT_EQ(seller.errors(), "");
    ASSERT_TRUE(outcome) << outcome.error();

    const std::string replies = rows(
        "SELECT text || '|' || source FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND'",
        {db::SqlValue(conversation)});
    if (c.reply.empty()) {
      EXPECT_EQ(replies.find("中通"), std::string::npos) << replies;
      EXPECT_EQ(replies.find("RULE:r-ship"), std::string::npos) << replies;
    } else {
      EXPECT_EQ(replies.substr(0, replies.find('|')), c.reply) << replies;
    }
    EXPECT_EQ(rows("SELECT hit_count FROM rules WHERE id = 'r-ship'"), c.rule_hits);
    const std::string waits = rows("SELECT decision_source FROM conversations WHERE id = ?1", {db::SqlValue(conversation)});
    if (c.waits_because.empty()) {
      EXPECT_EQ(waits.find("人工审核"), std::string::npos) << waits;
    } else {
      EXPECT_EQ(waits, c.waits_because + "\n");
      EXPECT_EQ(rows("SELECT count(*) FROM messages WHERE conversation_id = ?1 AND direction = 'OUTBOUND' AND "
                     "status <> 'DRAFT'",
                     {db::SqlValue(conversation)}),
                "0\n");
    }
  }
}

}  // namespace
}  // namespace lumora::conversations
