// The customer AI acceptance run on a real database file against the fake AI
// service on 127.0.0.1: the preconditions in their order, a full replay of
// the twenty questions, a model failure that stops the replay, model answers
// the relevance guard trimmed, and the command through lumora-invoke.
#include "customer/acceptance_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "ai_model_center/customer_model_status.h"
#include "ai_model_center/model_keys.h"
#include "ai_model_center/settings_command.h"
#include "ai_model_center/profile_records.h"
#include "app/command_table.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/text.h"
#include "conversations/fake_model_settings.h"
#include "fakes/fake_openai_server.h"
#include "stores/invoked_home.h"
#include "support/db_probe.h"
#include "support/opened_home.h"

namespace lumora::customer {
namespace {

using testing::FakeAnswer;

// Store s1 sells 云雾绿茶 (p1, stored with spaces around the title) with a
// human-confirmed sheet of two usable items, one image suggestion and one
// blank item; p-off is disabled; p-img has only unusable confirmed items;
// s2 sells a product of its own. The store's knowledge holds an entry for p1
// and two that must never reach the planner: a general one and a principle,
// both without a product.
constexpr std::string_view kFixture = R"sql(
INSERT INTO stores (id, name, platform, created_at, updated_at) VALUES
  ('s1', '茶铺', 'taobao', 't', 't'), ('s2', '别家', 'taobao', 't', 't');
INSERT INTO products (id, store_id, platform_product_id, title, category, enabled, created_at, updated_at) VALUES
  ('p1', 's1', 'a', '  云雾绿茶 ', '绿茶', 1, 't', 't'),
  ('p-off', 's1', 'b', '云雾绿茶', '绿茶', 0, 't', 't'),
  ('p-img', 's1', 'c', '白茶', '白茶', 1, 't', 't'),
  ('p-s2', 's2', 'a', '云雾绿茶', '绿茶', 1, 't', 't');
INSERT INTO product_knowledge (id, product_id, name, analysis_status, human_confirmed, created_at, updated_at) VALUES
  ('k1', 'p1', '云雾绿茶', 'confirmed', 1, 't', 't'),
  ('k-off', 'p-off', '云雾绿茶', 'confirmed', 1, 't', 't'),
  ('k-img', 'p-img', '白茶', 'confirmed', 1, 't', 't'),
  ('k-s2', 'p-s2', '云雾绿茶', 'confirmed', 1, 't', 't');
INSERT INTO product_knowledge_items (id, knowledge_id, item_type, content, confidence, source) VALUES
  ('k1-1', 'k1', 'feature', '清香回甘', 1.0, 'human_confirmed'),
  ('k1-2', 'k1', 'specification', '每罐250克', 1.0, 'human_confirmed'),
  ('k1-3', 'k1', 'image_suggestion', '展示茶汤', 1.0, 'human_confirmed'),
  ('k1-4', 'k1', 'faq', '  ', 1.0, 'human_confirmed'),
  ('k-off-1', 'k-off', 'feature', '停售', 1.0, 'human_confirmed'),
  ('k-img-1', 'k-img', 'image_suggestion', '展示干茶', 1.0, 'human_confirmed'),
  ('k-img-2', 'k-img', 'feature', ' 　', 1.0, 'human_confirmed'),
  ('k-s2-1', 'k-s2', 'feature', '别家的话', 1.0, 'human_confirmed');
INSERT INTO knowledge (id, store_id, knowledge_type, product_id, title, answer, keywords_json, created_at, updated_at) VALUES
  ('kn-p1', 's1', 'PRODUCT', 'p1', '价格', '云雾绿茶到手价三十九元', '["多少钱"]', 't', '2025-03-01'),
  ('kn-general', 's1', 'FREEFORM', '', '价格', '全店通用暗号甲', '["多少钱"]', 't', '2025-02-01'),
  ('kn-principle', 's1', 'PRINCIPLE', '', '原则', '全店原则暗号乙', '[]', 't', '2025-01-01');
)sql";

constexpr std::string_view kModelKey = "sk-acceptance-test";

// The questions the seller is promised, written out here so that a changed
// question shows.
const std::vector<std::string> kQuestions = {
    "你好", "在吗", "这个多少钱？", "有没有优惠？", "现在有货吗？",
    "还有其他颜色或规格吗？", "适合日常使用吗？", "质量可靠吗？", "什么时候发货？", "我已经下单了",
    "为什么还没发货？", "可以改地址吗？", "物流到哪里了？", "我想退款", "退款什么时候能到账？",
    "收到后有问题怎么办？", "我要投诉", "请转人工处理", "可以便宜一点吗？", "谢谢，先这样"};

class AcceptanceRunTest : public app::OpenedHomeTest {
 protected:
  void SetUp() override {
    app::OpenedHomeTest::SetUp();
    exec(kFixture);
    make_ready();
    set_key(std::string(kModelKey));
  }

  // Settings pointing at the fake service through the gateway.
  void make_ready() {
    exec("UPDATE settings SET ai_provider = 'openai_compatible', ai_base_url = '" + server_.base_url("/v1") +
         "', ai_model = 'fake-model', gateway_enabled = 1, fallback_reply = '稍等，我帮您确认。' WHERE id = 1");
  }

  void set_key(std::optional<std::string> key) {
    auto stored = state().api_keys().run(command::kModelKeyLockBroken, [&](command::ApiKeys& keys) -> Status {
      keys.model_key = key;
      return {};
    });
    ASSERT_TRUE(stored) << stored.error();
  }

  CustomerAiAcceptanceReport run_acceptance(CustomerAiAcceptanceInput input = ready_input()) {
    auto report = run_customer_ai_acceptance(state(), std::move(input));
    EXPECT_TRUE(report) << report.error();
    return report ? *report : CustomerAiAcceptanceReport{};
  }

  static CustomerAiAcceptanceInput ready_input() {
    return {.store_id = " s1 ", .product_id = "p1", .product_title = "云雾绿茶　", .confirm_model_calls = true};
  }

  std::string rows(std::string_view sql) { return testing::dump_joined_rows(connection_, sql); }
  // The audit log only grows: later reads look at the events after this.
  void mark_audit() { audit_mark_ = rows("SELECT coalesce(max(rowid), 0) FROM audit_events"); }
  std::string since_mark() const { return " AND rowid > " + audit_mark_.substr(0, audit_mark_.size() - 1); }
  // The run's final events since the mark.
  std::string audit_actions() {
    return rows("SELECT action || '|' || entity_type || '|' || entity_id FROM audit_events "
                "WHERE action LIKE 'customer.ai_acceptance.%' AND action <> 'customer.ai_acceptance.gateway_called'" +
                since_mark() + " ORDER BY rowid");
  }

  // Every request body the fake service received, joined.
  std::string all_request_bodies() const {
    std::string bodies;
    for (const testing::CapturedRequest& request : server_.requests()) bodies += request.body + "\n";
    return bodies;
  }

  testing::FakeOpenAiServer server_;
  std::string audit_mark_ = "0\n";
};

TEST_F(AcceptanceRunTest, BlankInputFailsBeforeAnythingIsRead) {
  struct Case {
    CustomerAiAcceptanceInput input;
    std::string error;
  };
  const Case cases[] = {
      {{.store_id = " \t　", .product_id = "", .product_title = "", .confirm_model_calls = true}, "店铺不能为空"},
      {{.store_id = "s1", .product_id = "\n", .product_title = "", .confirm_model_calls = true}, "商品 ID不能为空"},
      {{.store_id = "s1", .product_id = "p1", .product_title = "　", .confirm_model_calls = true}, "商品不能为空"},
  };
  for (const Case& c : cases) {
    auto report = run_customer_ai_acceptance(state(), c.input);
    ASSERT_FALSE(report) << c.error;
    EXPECT_EQ(report.error(), c.error);
  }
  EXPECT_EQ(audit_actions(), "");
}

TEST_F(AcceptanceRunTest, FirstFailingPreconditionDecidesAndNothingIsCalled) {
  struct Case {
    std::string name;
    std::string change_sql;
    CustomerAiAcceptanceInput input;
    bool drop_key;
    AcceptanceStatus status;
    std::string reason;
    std::uint64_t confirmed;
  };
  const CustomerAiAcceptanceInput ready = ready_input();
  CustomerAiAcceptanceInput unconfirmed = ready;
  unconfirmed.confirm_model_calls = false;
  auto for_product = [&](std::string id, std::string title) {
    CustomerAiAcceptanceInput input = ready;
    input.product_id = std::move(id);
    input.product_title = std::move(title);
    return input;
  };
  const Case cases[] = {
      {"rules mode is blocked even without a model name or confirmation",
       "UPDATE settings SET ai_provider = 'rules', ai_model = '  ', gateway_enabled = 0", unconfirmed, true,
       AcceptanceStatus::kBlocked, "当前为 rules 规则模式，不会调用真实文字模型", 2},
      {"blank model name", "UPDATE settings SET ai_model = ' '", ready, false, AcceptanceStatus::kWaiting,
       "请先配置文字模型地址和模型名称", 2},
      {"blank address before the gateway", "UPDATE settings SET ai_base_url = '', gateway_enabled = 0", ready, false,
       AcceptanceStatus::kWaiting, "请先配置文字模型地址和模型名称", 2},
      {"gateway off before the product and the confirmation", "UPDATE settings SET gateway_enabled = 0",
       for_product("p-off", "云雾绿茶"), false, AcceptanceStatus::kWaiting, "请先在 AI 模型中心开启现有 Gateway 测试模式",
       0},
      {"title differs", "", for_product("p1", "云雾红茶"), false, AcceptanceStatus::kWaiting,
       "尚未找到同店铺精确关联的商品", 0},
      {"disabled product", "", for_product("p-off", "云雾绿茶"), false, AcceptanceStatus::kWaiting,
       "尚未找到同店铺精确关联的商品", 0},
      {"another store's product", "", for_product("p-s2", "云雾绿茶"), false, AcceptanceStatus::kWaiting,
       "尚未找到同店铺精确关联的商品", 0},
      {"only image suggestions and blank items", "", for_product("p-img", "白茶"), false, AcceptanceStatus::kWaiting,
       "商品知识尚未人工确认，不能进入客服验收", 0},
      {"sheet not confirmed by a person", "UPDATE product_knowledge SET human_confirmed = 0 WHERE id = 'k1'", ready,
       false, AcceptanceStatus::kWaiting, "商品知识尚未人工确认，不能进入客服验收", 0},
      {"confirmation asked last", "", unconfirmed, true, AcceptanceStatus::kWaiting,
       "等待管理员确认本次最多 20 次模型调用", 2},
      {"cloud source without a key", "", ready, true, AcceptanceStatus::kWaiting, "当前 Provider 需要 API Key，尚未配置",
       2},
      {"deepseek without a key", "UPDATE settings SET ai_provider = 'deepseek'", ready, true, AcceptanceStatus::kWaiting,
       "当前 Provider 需要 API Key，尚未配置", 2},
  };
  // Several cases block with the same detail, and each looks for its own
  // row: no repeat is counted in place of one.
  exec("UPDATE settings SET audit_repeat_window_minutes = 0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("UPDATE product_knowledge SET human_confirmed = 1");
    mark_audit();
    make_ready();
    set_key(std::string(kModelKey));
    if (!c.change_sql.empty()) exec(c.change_sql);
    if (c.drop_key) set_key(std::nullopt);

    const CustomerAiAcceptanceReport report = run_acceptance(c.input);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.failure_reason, c.reason);
    EXPECT_EQ(report.confirmed_knowledge_count, c.confirmed);
    EXPECT_EQ(report.store_id, "s1");
    EXPECT_EQ(report.product_title, trim(c.input.product_title));
    EXPECT_TRUE(report.rounds.empty());
    EXPECT_FALSE(report.real_model_called);
    EXPECT_EQ(report.model_call_count + report.model_success_count + report.safety_block_count, 0u);
    EXPECT_EQ(audit_actions(), "customer.ai_acceptance.blocked|store|s1\n");
    const std::string detail =
        rows("SELECT detail_json FROM audit_events WHERE action = 'customer.ai_acceptance.blocked'" + since_mark());
    EXPECT_NE(detail.find(R"("rounds":[])"), std::string::npos) << detail;
    EXPECT_NE(detail.find(R"("status":")" + std::string(json::enum_text(c.status)) + "\""), std::string::npos)
        << detail;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM ai_model_call_records"), "0\n");
  EXPECT_EQ(server_.request_count(), 0u);

  // The model name is reported trimmed, and ollama needs no key.
  make_ready();
  exec("UPDATE settings SET ai_provider = 'ollama', ai_model = ' fake-model ', gateway_enabled = 0");
  set_key(std::nullopt);
  const CustomerAiAcceptanceReport ollama = run_acceptance();
  EXPECT_EQ(ollama.provider, "ollama");
  EXPECT_EQ(ollama.model, "fake-model");
  EXPECT_EQ(ollama.failure_reason, "请先在 AI 模型中心开启现有 Gateway 测试模式");
}

TEST_F(AcceptanceRunTest, FullReplayAsksTwentyQuestionsAsOneConversation) {
  std::atomic<int> answered = 0;
  server_.on_request([&](const testing::CapturedRequest&) -> std::optional<FakeAnswer> {
    const int n = ++answered;
    return FakeAnswer::chat("好的，这是第" + std::to_string(n) + "条回复，我按您的问题来说。", 20, 5);
  });

  const CustomerAiAcceptanceReport report = run_acceptance();
  ASSERT_EQ(report.status, AcceptanceStatus::kCompleted) << json::to_text(report);
  EXPECT_EQ(report.failure_reason, std::nullopt);
  EXPECT_EQ(report.provider, "openai_compatible");
  EXPECT_EQ(report.model, "fake-model");
  EXPECT_EQ(report.confirmed_knowledge_count, 2u);
  EXPECT_TRUE(report.real_model_called);
  // Every question reaches the model; a rewrite is a second call of its turn.
  const std::uint64_t requests = server_.request_count();
  EXPECT_GE(requests, 20u);
  EXPECT_EQ(report.model_call_count, requests);
  EXPECT_EQ(report.model_success_count, requests);

  ASSERT_EQ(report.rounds.size(), 20u);
  std::uint64_t safety_blocked = 0;
  for (std::size_t i = 0; i < report.rounds.size(); ++i) {
    const CustomerAiAcceptanceRound& round = report.rounds[i];
    EXPECT_EQ(round.turn, i + 1);
    EXPECT_EQ(round.customer_message, kQuestions[i]);
    EXPECT_TRUE(round.model_attempted && round.model_succeeded) << round.turn;
    EXPECT_EQ(round.failure_reason, std::nullopt);
    for (const std::string& id : round.knowledge_ids) EXPECT_TRUE(id == "kn-p1" || id.starts_with("product-knowledge:k1-")) << id;
    if (round.safety_blocked) ++safety_blocked;
  }
  EXPECT_EQ(report.safety_block_count, safety_blocked);
  // Refund, complaint and hand-over requests need a person.
  EXPECT_TRUE(report.rounds[13].safety_blocked && report.rounds[16].safety_blocked && report.rounds[17].safety_blocked);
  EXPECT_FALSE(report.rounds[0].safety_blocked);
  // The price question draws on the product's own entry only.
  EXPECT_NE(std::ranges::find(report.rounds[2].knowledge_ids, "kn-p1"), report.rounds[2].knowledge_ids.end());
  const std::string bodies = all_request_bodies();
  EXPECT_EQ(bodies.find("全店通用暗号甲"), std::string::npos);
  EXPECT_EQ(bodies.find("全店原则暗号乙"), std::string::npos);

  // The conversation grows: the second question is asked after the first
  // question and its reply.
  bool second_seen = false;
  for (const testing::CapturedRequest& request : server_.requests()) {
    const std::optional<json::Value> body = request.json();
    const json::Value* messages = body ? body->find("messages") : nullptr;
    ASSERT_NE(messages, nullptr);
    const json::Array& list = messages->as_array();
    if (list.back().find("content")->string_if() != "在吗") continue;
    second_seen = true;
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[list.size() - 3].find("content")->string_if(), "你好");
    EXPECT_EQ(list[list.size() - 2].find("role")->string_if(), "assistant");
    EXPECT_EQ(list[list.size() - 2].find("content")->string_if(), report.rounds[0].reply);
  }
  EXPECT_TRUE(second_seen);

  // One call record and one gateway event per turn; ids end in the turn.
  EXPECT_EQ(rows("SELECT count(*) FROM ai_model_call_records WHERE operation = 'customer_ai_acceptance' "
                  "AND status = 'success' AND provider = 'openai_compatible' AND model = 'fake-model' "
                  "AND error_kind IS NULL AND elapsed_ms = 0 AND prompt_tokens >= 20"),
            "20\n");
  EXPECT_EQ(rows("SELECT count(*) FROM ai_model_call_records WHERE id GLOB "
                  "'customer-acceptance-call-[0-9a-f]*-12' AND length(id) = length('customer-acceptance-call-') + 35 "
                  "AND request_id GLOB 'customer-acceptance-[0-9a-f]*'"),
            "1\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'customer.ai_acceptance.gateway_called' "
                  "AND entity_type = 'store' AND entity_id = 's1'"),
            "20\n");
  EXPECT_EQ(audit_actions(), "customer.ai_acceptance.completed|store|s1\n");
  const std::string detail =
      rows("SELECT detail_json FROM audit_events WHERE action = 'customer.ai_acceptance.completed'");
  EXPECT_NE(detail.find(R"("failureReason":null,"model":"fake-model","modelCallCount":)"), std::string::npos) << detail;

  // A second run makes new ids.
  run_acceptance();
  EXPECT_EQ(rows("SELECT count(DISTINCT id) FROM ai_model_call_records"), "40\n");
}

// The model that answers buyers is the model centre's tested one, whatever
// the settings row says: the run replays against it, with its own key, and
// the report names it.
// The seller saves another key while the run waits for its first answer:
// every call of the run went out with the key it read at its start, so none
// is the new key's last call.
TEST_F(AcceptanceRunTest, AKeySavedDuringTheRunLeavesNoLastCallOfTheNewKey) {
  auto saved = ai_model_center::save_settings(
      state(), conversations::fake_model_settings(server_.base_url("/v1"), std::string(kModelKey)));
  ASSERT_TRUE(saved) << saved.error();
  std::atomic<bool> first = true;
  server_.on_request([&](const testing::CapturedRequest&) -> std::optional<FakeAnswer> {
    if (first.exchange(false)) {
      saved = ai_model_center::save_settings(
          state(), conversations::fake_model_settings(server_.base_url("/v1"), "sk-acceptance-new"));
    }
    return FakeAnswer::chat("好的，我按您的问题来说。", 10, 3);
  });

  const CustomerAiAcceptanceReport report = run_acceptance();
  ASSERT_EQ(report.status, AcceptanceStatus::kCompleted) << json::to_text(report);
  ASSERT_TRUE(saved) << saved.error();
  auto status = ai_model_center::get_customer_ai_model_status(state());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->last_call_status, std::nullopt);
  EXPECT_EQ(status->last_call_at, std::nullopt);
}

TEST_F(AcceptanceRunTest, ReplaysAgainstTheModelCentresRouteWhileTheSettingsSayRules) {
  exec("UPDATE settings SET ai_provider = 'rules', gateway_enabled = 0 WHERE id = 1");
  set_key(std::nullopt);
  const CustomerAiAcceptanceReport rules = run_acceptance();
  EXPECT_EQ(rules.status, AcceptanceStatus::kBlocked);
  EXPECT_EQ(server_.request_count(), 0u);

  exec("INSERT INTO ai_provider_profiles (id, display_name, protocol, base_url, description, created_at, updated_at) "
       "VALUES ('own-service', '自有服务', 'openai_compatible', '" +
       server_.base_url("/v1") + "', '" +
       ai_model_center::build_provider_description("", AiProviderKind::kDirect, std::nullopt) +
       "', 'x', 'x');"
       "INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, capabilities_json, health_state, "
       "created_at, updated_at) VALUES ('model-route', 'own-service', 'route-model', '客服模型', "
       "'{\"modelType\":\"text\",\"capabilities\":[\"text\"],\"callScopes\":[\"customer_reply\"]}', "
       "'healthy', 'x', 'x')");
  ASSERT_TRUE(ai_model_center::update_model_keys(state(), [](ai_model_center::ModelKeyContainer& keys) -> Status {
    keys["ai-provider:own-service"] = "sk-route-key";
    return {};
  }));
  server_.on("POST", "/chat/completions", FakeAnswer::chat("好的，我按您的问题来说。", 10, 3));

  const CustomerAiAcceptanceReport report = run_acceptance();
  ASSERT_EQ(report.status, AcceptanceStatus::kCompleted) << json::to_text(report);
  EXPECT_EQ(report.provider, "openai_compatible");
  EXPECT_EQ(report.model, "route-model");
  ASSERT_GE(server_.request_count(), 20u);
  EXPECT_EQ(server_.last_request().header("Authorization"), "Bearer sk-route-key");
  EXPECT_NE(server_.last_request().body.find(R"("model":"route-model")"), std::string::npos);
  EXPECT_EQ(rows("SELECT DISTINCT provider || '|' || model FROM ai_model_call_records "
                 "WHERE operation = 'customer_ai_acceptance'"),
            "openai_compatible|route-model\n");
}

TEST_F(AcceptanceRunTest, ModelErrorAtTheThirdQuestionStopsTheReplay) {
  server_.on("POST", "/chat/completions", FakeAnswer::chat("好的，我在，您请说。", 12, 4));
  server_.on_body("/chat/completions", "这个多少钱", FakeAnswer::error(401, "invalid api key"));

  const CustomerAiAcceptanceReport report = run_acceptance();
  ASSERT_EQ(report.status, AcceptanceStatus::kFailed) << json::to_text(report);
  ASSERT_EQ(report.rounds.size(), 3u);
  const CustomerAiAcceptanceRound& third = report.rounds[2];
  ASSERT_TRUE(third.failure_reason.has_value());
  EXPECT_EQ(report.failure_reason, third.failure_reason);
  EXPECT_TRUE(third.model_attempted);
  EXPECT_FALSE(third.model_succeeded);
  EXPECT_EQ(report.rounds[0].failure_reason, std::nullopt);
  EXPECT_EQ(report.rounds[1].failure_reason, std::nullopt);
  // The failing turn still answers (the store's fallback or a knowledge
  // answer) and the question of turn 4 is never asked.
  EXPECT_FALSE(third.reply.empty());
  EXPECT_EQ(all_request_bodies().find("有没有优惠"), std::string::npos);
  EXPECT_EQ(report.model_call_count, server_.request_count());
  EXPECT_EQ(report.model_success_count, report.model_call_count - 1);
  EXPECT_TRUE(report.real_model_called);

  EXPECT_EQ(rows("SELECT substr(id, -2) || '|' || status || '|' || coalesce(error_kind, '-') FROM "
                 "ai_model_call_records ORDER BY rowid"),
            "-1|success|-\n-2|success|-\n-3|failed|key_invalid\n");
  EXPECT_EQ(audit_actions(), "customer.ai_acceptance.failed|store|s1\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'customer.ai_acceptance.gateway_called'"), "3\n");
}

TEST_F(AcceptanceRunTest, ModelAnswersTrimmedByTheRelevanceGuardStillCount) {
  // Nobody asks about invoices, so every answer loses its second sentence.
  server_.on("POST", "/chat/completions", FakeAnswer::chat("您好，很高兴为您服务。需要发票的话可以开票。", 15, 6));

  const CustomerAiAcceptanceReport report = run_acceptance();
  ASSERT_EQ(report.status, AcceptanceStatus::kCompleted) << json::to_text(report);
  ASSERT_EQ(report.rounds.size(), 20u);
  for (const CustomerAiAcceptanceRound& round : report.rounds) {
    EXPECT_TRUE(round.model_attempted) << round.turn;
    EXPECT_EQ(round.reply.find("发票"), std::string::npos) << round.turn << " " << round.reply;
  }
  EXPECT_EQ(report.rounds[0].reply, "您好，很高兴为您服务。");
  EXPECT_EQ(report.model_call_count, server_.request_count());
  EXPECT_EQ(rows("SELECT count(*) FROM ai_model_call_records"), "20\n");
}

TEST_F(AcceptanceRunTest, RewriteCountsTwoCallsUnderOneRecord) {
  // The first answer is too long, so the planner asks again; that second
  // call fails and ends the replay at the first question.
  server_.enqueue("POST", "/chat/completions", FakeAnswer::chat(std::string(130, 'a'), 40, 30));
  server_.enqueue("POST", "/chat/completions", FakeAnswer::error(500, "upstream down"));

  const CustomerAiAcceptanceReport report = run_acceptance();
  ASSERT_EQ(report.status, AcceptanceStatus::kFailed) << json::to_text(report);
  ASSERT_EQ(report.rounds.size(), 1u);
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(report.model_call_count, 2u);
  // The first of the two calls did answer.
  EXPECT_EQ(report.model_success_count, 1u);
  EXPECT_EQ(rows("SELECT substr(id, -2) || '|' || status || '|' || error_kind || '|' || total_tokens FROM "
                 "ai_model_call_records"),
            "-1|failed|provider_error|70\n");
  EXPECT_EQ(rows("SELECT count(*) FROM audit_events WHERE action = 'customer.ai_acceptance.gateway_called'"), "1\n");
}

// Through the real command layer in a separate process.
class AcceptanceRunInvoke : public stores::InvokedHome {
 protected:
  testing::FakeOpenAiServer server_;
};

TEST_F(AcceptanceRunInvoke, CommandRunsOffTheUiThreadAndAnswersTheReport) {
  const command::CommandEntry* spec = nullptr;
  for (const command::CommandEntry& candidate : app::command_table()) {
    if (candidate.name == "run_customer_ai_acceptance") spec = &candidate;
  }
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(command::lane_of(*spec), command::Lane::kOutside);

  const std::string error = invoke_error(
      "run_customer_ai_acceptance", R"({"input":{"storeId":"s1","productId":"p1","productTitle":"云雾绿茶"}})");
  EXPECT_TRUE(error.starts_with("invalid args `input` for command `run_customer_ai_acceptance`: ")) << error;
  EXPECT_NE(error.find("missing field `confirmModelCalls`"), std::string::npos) << error;

  exec(kFixture);
  ai_model_center::SaveSettingsInput settings =
      conversations::fake_model_settings(server_.base_url("/v1"), "sk-acceptance-invoke");
  settings.default_mode = "draft";
  ASSERT_EQ(run("save_settings", conversations::save_settings_arguments(settings)).exit_code, 0);
  server_.on("POST", "/chat/completions", FakeAnswer::chat("好的，我按您的问题来说。", 10, 3));

  auto result = run("run_customer_ai_acceptance", R"({"input":["s1","p1"," 云雾绿茶",true]})");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with(R"({"status":"COMPLETED","storeId":"s1","productTitle":"云雾绿茶",)"
                                     R"("provider":"openai_compatible","model":"fake-model","realModelCalled":true,)"
                                     R"("modelCallCount":)"))
      << result.out;
  EXPECT_NE(result.out.find(R"("confirmedKnowledgeCount":2,)"), std::string::npos);
  EXPECT_NE(result.out.find(R"("failureReason":null,"rounds":[{"turn":1,"customerMessage":"你好","reply":)"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(server_.last_request().header("Authorization"), "Bearer sk-acceptance-invoke");
  EXPECT_EQ(rows("SELECT count(*) FROM ai_model_call_records"), "20\n");
}

}  // namespace
}  // namespace lumora::customer
