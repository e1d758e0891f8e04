// The billing view: usage totals from the audit log (today by the local
// date), the explanation of each text AI source, and the DeepSeek balance
// read from the fake server.
#include <gtest/gtest.h>

#include <string>

#include "ai_model_center/billing.h"
#include "common/clock.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "connection_tests_invoke.h"
#include "fakes/fake_openai_server.h"
#include "model_center_app.h"
#include "scoped_time_zone.h"

namespace lumora::ai_model_center {
namespace {

using testing::FakeAnswer;

// Tests look for this key bare in the Authorization header and masked in failure texts, so it must
// stay distinct from the wording of the fake answers.
constexpr std::string_view kKey = "sk-balance-7a21";

// GoogleTest builds a fresh fixture for each test, so the request counts checked below start at
// zero and a settings change does not reach the next test.
class Billing : public testing::ModelCenterApp {
 protected:
  // Built on demand from the running fake's address, with short time-outs so that a hanging call
  // ends the test within seconds.
  BalanceService service() const {
    return BalanceService{.balance_url = server_.url("/user/balance"),
                          .timeouts = {std::chrono::milliseconds(2000), std::chrono::milliseconds(5000)}};
  }
  // Writes the column directly, past the settings command and its checks. The UPDATE has no WHERE,
  // so it relies on the settings row being there already.
  void use_source(std::string_view provider) {
    testing::exec_statement(connection(), "UPDATE settings SET ai_provider = ?1", {provider});
  }
  // A failed lookup is recorded as a test failure, and an empty view is returned so that the
  // caller's remaining checks still run without dereferencing an error.
  AiBillingView billing(const std::optional<std::string>& key) {
    auto view = get_ai_billing(state().db_path(), key, service());
    EXPECT_TRUE(view) << view.error();
    return view ? *view : AiBillingView{};
  }
  // Starts from a reset server, so one case's answer cannot serve the next. The key goes in with
  // blanks around it, which makes each case check trimming too: the header must carry the bare
  // key.
  Result<DeepSeekBalance> balance_for(FakeAnswer answer) {
    server_.reset();
    server_.on("GET", "/user/balance", std::move(answer));
    return query_deepseek_balance(std::string("  ") + std::string(kKey) + " ", service());
  }

  testing::FakeOpenAiServer server_;
};

// Compares the whole serialized text rather than single fields, because only that catches a
// changed member order.
TEST_F(Billing, TodayFollowsTheLocalDateAndTheViewKeepsItsMemberOrder) {
  // POSIX zone strings count hours west of Greenwich, so "CST-8" means UTC+8.
  testing::ScopedTimeZone china("CST-8");
  // 00:10 UTC on 2 March is 08:10 on 2 March in China.
  FixedClock fixed(*parse_rfc3339("2025-03-02T00:10:00Z"));
  // Declared after the clock it points to, so it is destroyed first and the override ends while
  // that clock still exists.
  ScopedClockOverride clock_override(fixed);
  // The first row has camelCase names and no total, so its total is 10 + 5 = 15. The second has
  // snake_case names and a reported total of 9, which wins over 4 + 1, giving 15 + 9 = 24 overall.
  // The third holds "modelUsage" only as a text value: it counts as no call and does not move
  // lastUsageAt, though it is the newest.
  exec(R"sql(
    INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) VALUES
      ('message.incoming_processed', 'conversation', 'c',
       '{"modelUsage":{"promptTokens":10,"completionTokens":5,"estimatedCostCny":0.25}}', '2025-03-01T23:30:00.000Z'),
      ('message.incoming_processed', 'conversation', 'c',
       '{"modelUsage":{"prompt_tokens":4,"completion_tokens":1,"total_tokens":9,"estimated_cost_cny":1}}',
       '2025-03-01T15:59:00.000Z'),
      ('settings.saved', 'settings', '1', '{"note":"modelUsage"}', '2025-03-02T00:00:00.000Z');
  )sql");
  use_source("rules");

  // No key is passed, yet the view must say configured, since local rules need none.
  const AiBillingView view = billing(std::nullopt);
  // 23:30 UTC on 1 March is 07:30 on 2 March in China: today's; 15:59 UTC is
  // 23:59 on 1 March there: not today's.
  EXPECT_EQ(json::to_text(view),
            R"({"provider":"rules","supported":false,"configured":true,"balance":null,"currency":"CNY",)"
            R"("todaySpend":0.25,"totalSpend":1.25,"usage":{"todayPromptTokens":10,"todayCompletionTokens":5,)"
            R"("todayTotalTokens":15,"todayEstimatedCostCny":0.25,"totalPromptTokens":14,"totalCompletionTokens":6,)"
            R"("totalTokens":24,"totalEstimatedCostCny":1.25,"modelCallsToday":1,"modelCallsTotal":2,)"
            R"("lastUsageAt":"2025-03-01T23:30:00.000Z","costNote":"模型返回 usage 时使用实测 Token；金额按当前公开单价估算，)"
            R"(最终以服务商账单为准"},"refreshedAt":"2025-03-02T00:10:00.000Z",)"
            R"("message":"当前使用本地规则与自由知识库，不产生云端模型费用"})");
  EXPECT_EQ(server_.request_count(), 0u);
}

// None of these combinations may reach the balance service: either the source has no balance query
// or the key for it is missing.
TEST_F(Billing, EachSourceExplainsItsBalance) {
  struct Case {
    std::string_view provider;
    std::optional<std::string> key;
    bool supported;
    bool configured;
    std::string_view message;
  };
  // The openai_compatible pair differs only in the key, which shows that configured follows the
  // key while the message stays the same.
  const Case cases[] = {
      {"ollama", std::string(kKey), false, true, "当前使用本机 Ollama，不涉及云端余额"},
      {"openai_compatible", std::nullopt, false, false,
       "当前 OpenAI 兼容接口暂不支持统一余额查询；请以对应服务商控制台为准"},
      {"openai_compatible", std::string(kKey), false, true,
       "当前 OpenAI 兼容接口暂不支持统一余额查询；请以对应服务商控制台为准"},
      {"deepseek", std::nullopt, true, false, "请先配置 DeepSeek 官方 API Key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    use_source(c.provider);
    const AiBillingView view = billing(c.key);
    EXPECT_EQ(view.provider, c.provider);
    EXPECT_EQ(view.supported, c.supported);
    EXPECT_EQ(view.configured, c.configured);
    EXPECT_FALSE(view.balance);
    EXPECT_EQ(view.currency, "CNY");
    EXPECT_EQ(view.message, c.message);
  }
  // Checked after the loop, so it covers all the cases together.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Billing, DeepSeekBalanceIsReadLiveAndAFailureBecomesTheMessage) {
  use_source("deepseek");
  // USD comes first in the list, so getting 110.25 shows that the CNY entry is chosen by currency
  // and not by position.
  server_.on("GET", "/user/balance",
             FakeAnswer::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3.00"},)"
                                   R"({"currency":"CNY","total_balance":"110.25"}]})"));
  AiBillingView view = billing(std::string(kKey));
  EXPECT_TRUE(view.supported);
  EXPECT_TRUE(view.configured);
  // 110.25 has an exact binary form, so plain equality is enough here.
  EXPECT_EQ(view.balance, 110.25);
  EXPECT_EQ(view.currency, "CNY");
  EXPECT_EQ(view.message, "已从 DeepSeek 官方接口刷新余额；消费金额为本地估算");
  const auto request = server_.last_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/user/balance");
  EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kKey));

  // Replaces the earlier answer for the same route. The error text repeats the key, as a service
  // might, to check that it is masked before it reaches the view.
  server_.on("GET", "/user/balance", FakeAnswer::error(401, "Authentication Fails, key " + std::string(kKey)));
  // The lookup itself must still succeed: the helper expects a view, and the refusal shows only in
  // its message, with no balance left over from the earlier call.
  view = billing(std::string(kKey));
  EXPECT_TRUE(view.configured);
  EXPECT_FALSE(view.balance);
  EXPECT_EQ(view.currency, "CNY");
  EXPECT_EQ(view.message, "DeepSeek 余额接口返回 HTTP 401 Unauthorized：Authentication Fails, key [已隐藏]");
}

TEST_F(Billing, BalanceAnswersAreReadByTheirRules) {
  // A set balance means the query must succeed with it; otherwise error holds the expected text.
  struct Case {
    std::string_view name;
    FakeAnswer answer;
    std::optional<DeepSeekBalance> balance;
    std::string_view error;
  };
  // Amounts may be numbers or decimal text, but empty text or a leading blank is refused. A
  // currency that is not a string counts as CNY. Only a literal false in is_available blocks the
  // answer: "yes" or a missing member does not, and false is reported ahead of the empty list. The
  // HTML page with status 500 is reported as invalid JSON, not by its status.
  const Case cases[] = {
      {"only another currency", FakeAnswer::json(200, R"({"balance_infos":[{"currency":"USD","total_balance":7}]})"),
       DeepSeekBalance{7.0, "USD"}, ""},
      {"decimal text", FakeAnswer::json(200, R"({"balance_infos":[{"currency":"CNY","total_balance":"12.50"}]})"),
       DeepSeekBalance{12.5, "CNY"}, ""},
      {"currency not a string",
       FakeAnswer::json(200, R"({"is_available":"yes","balance_infos":[{"currency":1,"total_balance":2.5}]})"),
       DeepSeekBalance{2.5, "CNY"}, ""},
      {"empty amount text", FakeAnswer::json(200, R"({"balance_infos":[{"currency":"CNY","total_balance":""}]})"),
       std::nullopt, "DeepSeek 余额响应中的金额无法解析"},
      {"amount text with blanks",
       FakeAnswer::json(200, R"({"balance_infos":[{"currency":"CNY","total_balance":" 1.5"}]})"), std::nullopt,
       "DeepSeek 余额响应中的金额无法解析"},
      {"missing amount", FakeAnswer::json(200, R"({"balance_infos":[{"currency":"CNY"}]})"), std::nullopt,
       "DeepSeek 余额响应中的金额无法解析"},
      {"unavailable", FakeAnswer::json(200, R"({"is_available":false,"balance_infos":[]})"), std::nullopt,
       "DeepSeek 账户当前不可用，官方余额未刷新"},
      {"no infos", FakeAnswer::json(200, R"({"is_available":true})"), std::nullopt,
       "DeepSeek 余额响应缺少 balance_infos"},
      {"empty infos", FakeAnswer::json(200, R"({"balance_infos":[]})"), std::nullopt,
       "DeepSeek 余额响应没有可用余额项"},
      {"error without message", FakeAnswer::json(403, R"({"error":{"code":1}})"), std::nullopt,
       "DeepSeek 余额接口返回 HTTP 403 Forbidden：官方接口未提供详细原因"},
      {"html error page", FakeAnswer::text(500, "<html>oops</html>"), std::nullopt,
       "DeepSeek 余额响应不是有效 JSON："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<DeepSeekBalance> balance = balance_for(c.answer);
    if (c.balance) {
      ASSERT_TRUE(balance) << balance.error();
      EXPECT_EQ(*balance, *c.balance);
    } else {
      ASSERT_FALSE(balance);
      // The parser's own words follow the colon, so only the fixed beginning is compared.
      if (c.name == "html error page") {
        EXPECT_TRUE(balance.error().starts_with(c.error)) << balance.error();
      } else {
        EXPECT_EQ(balance.error(), c.error);
      }
    }
    // Holds for the failing cases too, as each of them fails only after the request was sent.
    EXPECT_EQ(server_.last_request().header("Authorization"), "Bearer " + std::string(kKey));
  }
}

TEST_F(Billing, BlankKeyAndUnreachableHost) {
  // A key of blanks only is trimmed to nothing and refused before a request is made.
  auto blank = query_deepseek_balance(" \t", service());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "尚未配置 DeepSeek API Key");
  EXPECT_EQ(server_.request_count(), 0u);

  BalanceService gone;
  {
    // Started only to obtain a loopback address. It is gone at the end of this block, so the
    // copied address then leads to a port it no longer listens on.
    testing::FakeOpenAiServer closed;
    gone.balance_url = closed.url("/user/balance");
  }
  auto unreachable = query_deepseek_balance(kKey, gone);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("DeepSeek 余额查询失败：")) << unreachable.error();
}

}  // namespace
}  // namespace lumora::ai_model_center

namespace lumora::ai_model_center {
namespace {

// Runs the real program instead of calling the functions, so the address override, the saved key
// and the command's JSON are checked together.
TEST(BillingInvoke, DeepSeekBalanceFromTheConfiguredHost) {
  testing::FakeOpenAiServer server;
  server.on("GET", "/user/balance",
            FakeAnswer::json(200, R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"88.80"}]})"));
  // The override file needs the fake's address, so the server has to be started first.
  testing::InvokeHome home(json::Value::object({{"ai.deepseek_balance_url", server.url("/user/balance")}}));
  // The model address stays the public one. The balance request must still reach the fake, because
  // its address comes from the override and not from ai_base_url.
  json::Value input = json::Value::object({
      {"default_mode", "auto"}, {"confidence_threshold", 0.9}, {"reply_delay_ms", 0}, {"max_auto_replies", 2},
      {"quiet_hours_enabled", false}, {"quiet_hours_start", "22:00"}, {"quiet_hours_end", "07:00"},
      {"ai_provider", "deepseek"}, {"ai_base_url", "https://api.deepseek.com/v1"}, {"ai_model", "deepseek-chat"},
      {"redact_logs", true}, {"risk_keywords", ""}, {"sensitive_alert_enabled", false},
      {"sensitive_alert_keywords", ""}, {"system_prompt", "提示"}, {"fallback_reply", "稍等"}, {"api_key", kKey},
  });
  home.invoke("save_settings", json::to_text(json::Value::object({{"input", input}})));

  // Each invoke is a separate run on the same home and no key is passed here, so source and key
  // must come from what save_settings stored.
  const json::Value billing = home.invoke("get_ai_billing", "{}");
  EXPECT_EQ(billing.find("balance")->number_if(), 88.8) << json::to_text(billing);
  EXPECT_EQ(billing.find("message")->string_if(), "已从 DeepSeek 官方接口刷新余额；消费金额为本地估算");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer " + std::string(kKey));
}

}  // namespace
}  // namespace lumora::ai_model_center
