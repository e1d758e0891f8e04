// The gateway's checks and the small shared rules of every model call,
// without a server.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai_gateway/gateway.h"
#include "common/clock.h"
#include "common/json/json.h"

namespace lumora::ai_gateway {
namespace {

// The checks and helpers here are called directly, with no network involved. The request tests
// start from valid_request(), which passes every check, and then break one or more fields, so the
// error that comes back shows which check ran first. The other tests feed tables of inputs to the
// rules for names, addresses, balance errors, cost and token counts. The last two build usage
// records and their JSON form, with the clock held still where a time stamp is compared.
GatewayChatRequest valid_request() {
  GatewayChatRequest request;
  request.base_url = "https://api.deepseek.com/v1";
  request.model = "deepseek-chat";
  request.api_key = "sk-1";
  request.kind = GatewayProviderKind::kDeepSeek;
  request.messages = {{"user", "你好"}};
  request.temperature = 0.2;
  request.max_tokens = 160;
  return request;
}

TEST(GatewayChecks, StopAtTheFirstFailureInTheirOrder) {
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(GatewayChatRequest&);
    std::string_view expected;  // empty: passes
  };
  // Cases with two faults fix the order: the address is reported before the model, and missing
  // messages before a temperature of 3. Both ends of the temperature range, 0 and 2, are allowed.
  // NaN needs its own case because it compares false with both bounds: a test written as t < 0 ||
  // t > 2 would let it through.
  const Case cases[] = {
      {"valid", [](GatewayChatRequest&) {}, ""},
      {"empty address and model", [](GatewayChatRequest& r) { r.base_url = " \u3000"; r.model = ""; },
       "API 地址不能为空"},
      {"blank model", [](GatewayChatRequest& r) { r.model = "\t"; }, "模型名称不能为空"},
      {"blank key", [](GatewayChatRequest& r) { r.api_key = "  "; }, "请先输入并保存 API 密钥"},
      {"deepseek on the router still needs a key",
       [](GatewayChatRequest& r) { r.base_url = "http://127.0.0.1:15721/v1"; r.api_key = ""; },
       "请先输入并保存 API 密钥"},
      {"ollama needs no key", [](GatewayChatRequest& r) { r.kind = GatewayProviderKind::kOllama; r.api_key = ""; },
       ""},
      {"no messages before a bad temperature", [](GatewayChatRequest& r) { r.messages.clear(); r.temperature = 3; },
       "至少需要一条消息才能生成文本"},
      {"blank role", [](GatewayChatRequest& r) { r.messages.push_back({" ", "x"}); }, "文本消息的角色和内容不能为空"},
      {"blank content", [](GatewayChatRequest& r) { r.messages.push_back({"user", "\n"}); },
       "文本消息的角色和内容不能为空"},
      {"temperature 0", [](GatewayChatRequest& r) { r.temperature = 0; }, ""},
      {"temperature 2", [](GatewayChatRequest& r) { r.temperature = 2; }, ""},
      {"temperature above 2", [](GatewayChatRequest& r) { r.temperature = 2.0001; }, "温度参数必须在 0 到 2 之间"},
      {"negative temperature", [](GatewayChatRequest& r) { r.temperature = -0.1; }, "温度参数必须在 0 到 2 之间"},
      {"NaN", [](GatewayChatRequest& r) { r.temperature = std::numeric_limits<double>::quiet_NaN(); }, "温度参数必须在 0 到 2 之间"},
      {"infinity", [](GatewayChatRequest& r) { r.temperature = std::numeric_limits<double>::infinity(); },
       "温度参数必须在 0 到 2 之间"},
      {"max_tokens 0", [](GatewayChatRequest& r) { r.max_tokens = 0; }, "最大 Token 必须大于 0"},
      {"max_tokens 1", [](GatewayChatRequest& r) { r.max_tokens = 1; }, ""},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one case's change cannot reach the next.
    GatewayChatRequest request = valid_request();
    c.change(request);
    auto checked = validate_gateway_request(request);
    if (c.expected.empty()) {
      // gtest evaluates the streamed text only when the expectation fails, so error() is not read
      // on a result that holds a value.
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), c.expected) << c.name;
    }
  }
}

TEST(GatewayChecks, TheTargetCheckIgnoresMessagesAndParameters) {
  GatewayChatRequest request = valid_request();
  // Each of these three changes would fail the full check; the target check looks only at address,
  // model and key.
  request.messages.clear();
  request.temperature = 9;
  request.max_tokens = 0;
  EXPECT_TRUE(validate_gateway_target(request).has_value());
}

TEST(GatewayChecks, CompatibleProviderNeedsNoKeyOnlyOnTheLocalRouter) {
  const std::pair<std::string_view, bool> cases[] = {
      {"http://127.0.0.1:15721", true},
      {" http://localhost:15721/v1/ ", true},
      {"http://[::1]:15721/v1", true},
      {"HTTP://LOCALHOST:15721", true},
      {"https://127.0.0.1:15721/v1", false},
      {"http://127.0.0.1:15722/v1", false},
      {"http://127.0.0.1/v1", false},
      {"http://127.0.0.2:15721", false},
      {"http://router.local:15721", false},
      {"127.0.0.1:15721", false},
      {"http://[::1:15721", false},
  };
  for (const auto& [address, key_free] : cases) {
    EXPECT_EQ(is_local_router_address(address), key_free) << address;
    GatewayChatRequest request = valid_request();
    request.kind = GatewayProviderKind::kOpenAiCompatible;
    request.base_url = std::string(address);
    request.api_key = " ";
    // The table serves twice: the key check must agree with the address rule in every row. The key
    // is a blank, which counts as none.
    EXPECT_EQ(validate_gateway_target(request).has_value(), key_free) << address;
  }
}

TEST(GatewayRules, ProviderKindFromName) {
  // Names are trimmed and compared without regard to case, but as a whole: "deepseek-chat" is not
  // DeepSeek. Whatever is not recognised, the empty name included, becomes the compatible kind, so
  // this function has no failure result.
  const std::pair<std::string_view, GatewayProviderKind> cases[] = {
      {" DeepSeek ", GatewayProviderKind::kDeepSeek},
      {"OLLAMA_legacy", GatewayProviderKind::kOllama},
      {"ollama", GatewayProviderKind::kOllama},
      {"", GatewayProviderKind::kOpenAiCompatible},
      {"openai_compatible", GatewayProviderKind::kOpenAiCompatible},
      {"通义千问", GatewayProviderKind::kOpenAiCompatible},
      {"deepseek-chat", GatewayProviderKind::kOpenAiCompatible},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(provider_kind_from_name(name), kind) << name;
  EXPECT_EQ(provider_kind_text(GatewayProviderKind::kDeepSeek), "deepseek");
  // Two names lead to Ollama, but only this one is written back, so the legacy name does not
  // survive a round trip.
  EXPECT_EQ(provider_kind_text(GatewayProviderKind::kOllama), "ollama");
  EXPECT_EQ(provider_kind_text(GatewayProviderKind::kOpenAiCompatible), "openai_compatible");
}

TEST(GatewayRules, JoinApiUrl) {
  EXPECT_EQ(join_api_url("  https://api.example.com/v1///  ", "chat/completions"),
            "https://api.example.com/v1/chat/completions");
  EXPECT_EQ(join_api_url("https://api.example.com/v1/", "models"), "https://api.example.com/v1/models");
  // An empty base is not an error here and gives a bare path, so callers have to check the address
  // first.
  EXPECT_EQ(join_api_url("", "models"), "/models");
}

TEST(GatewayRules, InsufficientBalance) {
  struct Case {
    std::uint16_t status;
    std::string_view message;
    std::string_view base_url;
    std::optional<std::string_view> host;
  };
  // Status 402 is enough by itself, whatever the message says; with 400 and 429 it is the message
  // that decides. The host shown keeps its port and loses scheme, path and blanks, even when the
  // scheme was typed twice.
  const Case cases[] = {
      {402, "whatever", "https://api.example.com/v1", "api.example.com"},
      {400, "Insufficient BALANCE", "https://api.example.com:8443/v1/", "api.example.com:8443"},
      {400, "账户余额已用完", " http://relay.test ", "relay.test"},
      {429, "insufficient_quota", "https://https://x.test/v1", "x.test"},
      {401, "invalid api key", "https://api.example.com/v1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto message = detect_insufficient_balance(c.status, c.message, c.base_url);
    // Has to stop the test on a mismatch, since the message is dereferenced below whenever a host
    // is expected.
    ASSERT_EQ(message.has_value(), c.host.has_value()) << c.message;
    if (c.host) {
      EXPECT_EQ(*message, "服务商账户余额不足（" + std::string(*c.host) + "）。到该服务商控制台充值后重试即可，配置不用改。");
    }
  }
}

TEST(GatewayRules, CostEstimateForDeepSeekOnly) {
  // The model name is matched without regard to case, and the model changes the price: the same
  // million prompt and half million completion tokens cost 12.0 here and 2.0 below.
  EXPECT_DOUBLE_EQ(*estimate_call_cost(AiProvider::kDeepseek, "DeepSeek-Reasoner", 1'000'000, 500'000), 12.0);
  EXPECT_DOUBLE_EQ(*estimate_call_cost(AiProvider::kDeepseek, "deepseek-chat", 1'000'000, 500'000), 2.0);
  // The provider decides before the model name: a priced model run under Ollama has no estimate,
  // which is different from a cost of 0.
  EXPECT_FALSE(estimate_call_cost(AiProvider::kOllama, "deepseek-chat", 1'000'000, 500'000));
}

TEST(GatewayRules, TokenUsageReportedOrEstimated) {
  constexpr AiProvider provider = AiProvider::kDeepseek;
  constexpr std::string_view model = "deepseek-chat";
  // The expected estimates fit one token for four characters, rounded up: 5 + 4 characters give 3
  // tokens, whereas the 19 UTF-8 bytes would give 5. The third message has no content and adds
  // nothing.
  const json::Value messages =
      json::parse(R"([{"role":"system","content":"你好世界啊"},{"role":"user","content":"abcd"},{"role":"x"}])").value();

  auto estimated = token_usage_from_response(json::parse("{}").value(), messages, "", provider, model);
  // An empty answer text counts as 0 completion tokens, not as 1.
  EXPECT_EQ(estimated, (CallTokenUsage{3, 0, 3, estimate_call_cost(provider, model, 3, 0), false}));

  // Each missing count is estimated separately: the reported 10 is kept, "abcde" gives 2, and the
  // total is their sum. One estimated count is enough to clear the reported flag.
  auto partial = token_usage_from_response(json::parse(R"({"usage":{"prompt_tokens":10}})").value(), messages,
                                           "abcde", provider, model);
  EXPECT_EQ(partial.prompt_tokens, 10);
  EXPECT_EQ(partial.completion_tokens, 2);
  EXPECT_EQ(partial.total_tokens, 12);
  EXPECT_FALSE(partial.reported_by_provider);

  // A total sent by the provider is kept even if it differs from the sum, here 99 against 10 + 5.
  auto reported = token_usage_from_response(
      json::parse(R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":99}})").value(), messages,
      "abcde", provider, model);
  EXPECT_EQ(reported.total_tokens, 99);
  EXPECT_TRUE(reported.reported_by_provider);

  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit count, and 1.5 is not a whole
  // number. Both are treated as missing and estimated from the texts, giving 3 and 2.
  auto overflowing = token_usage_from_response(
      json::parse(R"({"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1.5}})").value(), messages,
      "abcde", provider, model);
  EXPECT_EQ(overflowing.prompt_tokens, 3);
  EXPECT_EQ(overflowing.completion_tokens, 2);
  EXPECT_FALSE(overflowing.reported_by_provider);
  // The cost scales with the counts: 10 and 5 tokens are a hundred-thousandth of the million and
  // half million that cost 2.0 above, hence 0.00002. It must not appear in exponent form.
  EXPECT_EQ(json::to_text(reported),
            R"({"promptTokens":10,"completionTokens":5,"totalTokens":99,"estimatedCostCny":0.00002,"reportedByProvider":true})");
}

TEST(ModelUsage, BuiltFromTheRequestWithTheKeyMasked) {
  FixedClock fixed(TimePoint(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(250)));
  // The override ends with the test's scope. It is declared after the clock it refers to, so it is
  // destroyed first.
  ScopedClockOverride use_clock(fixed);
  GatewayChatRequest request = valid_request();
  request.model = "  deepseek-chat ";
  request.api_key = " sk-secret ";

  // The provider's text holds the key without the blanks it has in the request, so the trimmed key
  // is what gets masked. The request id is trimmed as well.
  ModelUsage usage = record_gateway_usage(request, true, 0, 0, 1234, "DeepSeek返回 HTTP 401 Unauthorized: bad sk-secret",
                                          "  req-1 ");
  EXPECT_EQ(usage.request_id, "req-1");
  EXPECT_EQ(usage.provider, "deepseek");
  EXPECT_EQ(usage.model, "deepseek-chat");
  EXPECT_EQ(usage.status, "failed");
  EXPECT_EQ(usage.error, "DeepSeek返回 HTTP 401 Unauthorized: bad [已隐藏]");
  EXPECT_EQ(usage.created_at, "2023-11-14T22:13:20.250+00:00");

  ModelUsage success = build_model_usage(request, false, 7, 5, 12, std::nullopt);
  EXPECT_EQ(success.status, "success");
  EXPECT_EQ(success.total_tokens, 12);
  EXPECT_FALSE(success.request_id.has_value());
  // An id of blanks is stored as no id, so the JSON form leaves the field out instead of writing
  // an empty one.
  EXPECT_FALSE(record_gateway_usage(request, false, 1, 1, 1, std::nullopt, " ").request_id.has_value());
}

TEST(ModelUsage, JsonFormLeavesOutAMissingRequestIdAndWritesANullError) {
  // The fields are filled by position, so a new or moved member in ModelUsage silently shifts
  // these values if the types still fit.
  ModelUsage usage{std::nullopt, "ollama", "qwen", "success", 1, 7, 5, 12, 30, std::nullopt, "2025-01-02T03:04:05+00:00"};
  // The two optional fields differ: a missing error is written as null, while a missing request id
  // has no key at all. Keys are in alphabetical order, so requestId appears between provider and
  // status below.
  EXPECT_EQ(json::to_text(serialize_model_usage(usage).value()),
            R"({"calls":1,"completionTokens":5,"createdAt":"2025-01-02T03:04:05+00:00","elapsedMs":30,"error":null,)"
            R"("model":"qwen","promptTokens":7,"provider":"ollama","status":"success","totalTokens":12})");
  usage.request_id = "r";
  usage.error = "e";
  EXPECT_EQ(json::to_text(serialize_model_usage(usage).value()),
            R"({"calls":1,"completionTokens":5,"createdAt":"2025-01-02T03:04:05+00:00","elapsedMs":30,"error":"e",)"
            R"("model":"qwen","promptTokens":7,"provider":"ollama","requestId":"r","status":"success","totalTokens":12})");
}

}  // namespace
}  // namespace lumora::ai_gateway
