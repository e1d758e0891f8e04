#include "ai_model_center/provider_test.h"

#include <chrono>
#include <cstdint>

#include "ai_gateway/call_records.h"
#include "ai_gateway/gateway.h"
#include "ai_gateway/key_masking.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"

namespace lumora::ai_model_center {
namespace {

constexpr std::string_view kSaveTestOutcomeSql =
    "UPDATE settings SET last_provider_status = ?1, last_provider_test_at = ?2 WHERE id = 1";
constexpr std::size_t kAnswerQuoteChars = 20;

struct Outcome {
  bool ok = false;
  std::string text;
  std::optional<json::Value> usage_json;  // none for the rules source
};

std::int64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return elapsed.count() < 0 ? 0 : static_cast<std::int64_t>(elapsed.count());
}

std::string success_text(ai_gateway::GatewayProviderKind kind, const Settings& settings,
                         const ai_gateway::ChatCompletion& answer) {
  std::string text = "真实生成成功（";
  text += ai_gateway::provider_kind_text(kind);
  text += " / 配置 ";
  text += settings.ai_model;
  text += " / 实际 ";
  text += answer.model.value_or("未返回模型名");
  text += " / 返回“";
  text += truncate_chars(answer.content, kAnswerQuoteChars);
  text += "”）";
  return text;
}

// The gateway test of a networked source and its usage.
Result<Outcome> run_gateway_test(const Settings& settings, const std::optional<std::string>& api_key,
                                 net::ClientTimeouts timeouts) {
  ai_gateway::GatewayChatRequest request;
  request.kind = ai_gateway::provider_kind_from_name(json::enum_text(settings.ai_provider));
  request.base_url = settings.ai_base_url;
  request.model = settings.ai_model;
  request.api_key = api_key.value_or("");

  const ai_gateway::GatewayCallResult result = ai_gateway::test_connection_via_gateway(request, timeouts);
  Outcome outcome;
  ai_gateway::ModelUsage usage;
  if (!result.outcome) {
    // The gateway masks its own texts already; masking again keeps this
    // row, record and event safe whatever produced the text.
    outcome.text = ai_gateway::mask_sent_key(result.outcome.error(), request.api_key);
    usage = ai_gateway::build_model_usage(request, true, 0, 0, result.elapsed_ms, outcome.text);
  } else {
    outcome.ok = true;
    outcome.text = success_text(request.kind, settings, *result.outcome);
    usage = ai_gateway::build_model_usage(request, false, result.outcome->prompt_tokens,
                                          result.outcome->completion_tokens, result.elapsed_ms, std::nullopt);
  }
  outcome.usage_json = LUMORA_TRY(ai_gateway::serialize_model_usage(usage));
  return outcome;
}

}  // namespace

std::string serialize_provider_test_result(const ProviderTestResult& result) { return json::to_text(result); }

std::string direct_provider_test(const Settings&) { return std::string(kRulesProviderTestText); }

Result<ProviderTestResult> test_ai_provider(const std::filesystem::path& db_path,
                                            const std::optional<std::string>& api_key,
                                            net::ClientTimeouts timeouts) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(db_path));
  const Settings settings = LUMORA_TRY(load_settings(connection));
  const auto start = std::chrono::steady_clock::now();
  // The call record carries the moment the settings were read: a key or
  // address saved while the call waits restarts the counted calls after it,
  // so this call's outcome is never taken for one made with the new key.
  const std::string started_at = now_text();

  const bool rules = settings.ai_provider == AiProvider::kRules;
  Outcome outcome;
  if (rules) {
    outcome = Outcome{.ok = true, .text = direct_provider_test(settings), .usage_json = std::nullopt};
  } else {
    outcome = LUMORA_TRY(run_gateway_test(settings, api_key, timeouts));
  }

  const std::string tested_at = now_text();
  const std::int64_t elapsed = whole_ms_since(start);

  if (auto saved = db::execute_sql(connection, kSaveTestOutcomeSql, {outcome.text, tested_at}); !saved) {
    return fail(db::db_error_text(saved.error()));
  }
  if (!rules) {
    const ai_gateway::ModelCallRecord record = ai_gateway::customer_connection_test_record(
        settings.ai_provider, settings.ai_model, ai_gateway::new_call_record_id(), ai_gateway::new_request_id(),
        outcome.ok, outcome.text, elapsed, started_at);
    LUMORA_TRY(ai_gateway::insert_model_call_record(connection, record));
  }
  const json::Value detail = json::Value::object({
      {"provider", json::enum_text(settings.ai_provider)},
      {"model", settings.ai_model},
      {"success", outcome.ok},
      {"message", outcome.text},
      {"elapsedMs", elapsed},
      {"gatewayCall", outcome.usage_json.value_or(json::Value())},
  });
  LUMORA_TRY(db::write_audit_event(connection, "provider.tested", "settings", "1", detail));

  return ProviderTestResult{.ok = outcome.ok, .message = std::move(outcome.text), .effective_vision_model = std::nullopt};
}

Result<ProviderTestResult> test_ai_provider(const std::filesystem::path& db_path,
                                            const std::optional<std::string>& api_key) {
  return test_ai_provider(db_path, api_key, net::text_client_timeouts());
}

Result<ProviderTestResult> test_ai_provider_command(command::CommandContext& context) {
  const std::optional<std::string> api_key = LUMORA_TRY(command::model_api_key(context.state()));
  const std::filesystem::path db_path = context.state().db_path();
  return test_ai_provider(db_path, api_key);
}

}  // namespace lumora::ai_model_center

namespace lumora {
template struct json::Codec<ai_model_center::ProviderTestResult>;
}  // namespace lumora
