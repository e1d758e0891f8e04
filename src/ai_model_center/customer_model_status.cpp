#include "ai_model_center/customer_model_status.h"

#include "ai_model_center/customer_reply_route.h"

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/service_config.h"
#include "common/text.h"
#include "db/row_readers.h"

namespace lumora::ai_model_center {
namespace {

// Only calls of the settings' own model (not a model-centre provider's of the
// same source and model name; records of before that was written count) made
// since the settings' key or address last changed count: a success with
// another key or at another address says nothing of this one. A call counts
// from when its key and address were read.
constexpr std::string_view kLastCallSql =
    "SELECT status, error_kind, operation, created_at FROM ai_model_call_records "
    "WHERE provider = ?1 AND model = ?2 AND COALESCE(provider_profile_id = '', 1) "
    "AND COALESCE(julianday(COALESCE(settings_read_at, created_at)) >= "
    "julianday((SELECT ai_calls_counted_from FROM settings WHERE id = 1)), 1) "
    "ORDER BY created_at DESC, rowid DESC LIMIT 1";

// The newest call of the route's model through the route's provider (?2):
// another provider offering the same model id says nothing of this one, nor
// does the settings' own model of the same name. Records of before the
// provider was written on them count, as the model centre counts them.
constexpr std::string_view kLastModelCallSql =
    "SELECT status, error_kind, operation, created_at FROM ai_model_call_records "
    "WHERE model = ?1 AND COALESCE(provider_profile_id = ?2, 1) ORDER BY created_at DESC, rowid DESC LIMIT 1";

// The same through a relay, counting only calls that tell whether it serves:
// they succeeded, or their key was refused. A relay whose call failed on the
// way (slow or down for a moment) keeps answering buyers, as the route is
// chosen, so that call does not show the customer AI as off either.
constexpr std::string_view kLastRelayVerdictSql =
    "SELECT status, error_kind, operation, created_at FROM ai_model_call_records "
    "WHERE model = ?1 AND COALESCE(provider_profile_id = ?2, 1) "
    "AND (status = 'success' OR error_kind = 'key_invalid') ORDER BY created_at DESC, rowid DESC LIMIT 1";

constexpr std::string_view kModelCenterRouteReason = "「AI 服务」中已通过连接测试的文字模型正在接待客户";
// The route stands until the model is tested again (only a test moves its
// health), so a model whose calls fail, a refused key say, is still called:
// the reason says the calls fail instead of that the model answers buyers.
constexpr std::string_view kModelCenterRouteFailingReason =
    "「AI 服务」中接待客户的文字模型最近一次调用失败，客户消息暂由规则和知识库接待；请到「AI 服务」查看失败原因，处理后重新做连接测试";

struct LastCall {
  std::string status;
  std::optional<std::string> error_kind;
  std::string operation;
  std::string created_at;
};

db::DbResult<LastCall> read_last_call(const db::Row& row) {
  LastCall call;
  call.status = LUMORA_TRY(row.column_text(0));
  call.error_kind = LUMORA_TRY(row.column_optional_text(1));
  call.operation = LUMORA_TRY(row.column_text(2));
  call.created_at = LUMORA_TRY(row.column_text(3));
  return call;
}

}  // namespace

CustomerAiReadiness customer_ai_readiness(const Settings& settings, bool key_held, bool gateway_enabled) {
  const bool address_and_model = !is_blank(settings.ai_base_url) && !is_blank(settings.ai_model);
  switch (settings.ai_provider) {
    case AiProvider::kRules:
      return {false, kRouteRulesOnly, "当前为 rules 基础接待，尚未启用真实文字模型"};
    case AiProvider::kOllama:
      if (!address_and_model) return {false, kRouteAiGateway, "请先配置 Ollama 的 API 地址和模型名称"};
      if (!gateway_enabled) return {false, kRouteAiGateway, "请先开启 AI Gateway；生产客服不会绕过 Gateway 直连 Ollama"};
      return {true, kRouteAiGateway, "Ollama 已通过本地 AI Gateway 启用；仍需真实调用验证模型是否在线"};
    case AiProvider::kDeepseek:
    case AiProvider::kOpenaiCompatible:
      break;
  }
  if (!address_and_model) return {false, kRouteAiGateway, "请先配置 API 地址和模型名称"};
  if (!key_held) return {false, kRouteAiGateway, "请先保存 API Key"};
  if (!gateway_enabled) return {false, kRouteAiGateway, "请先在 AI 模型中心开启现有 Gateway 测试模式"};
  return {true, kRouteAiGateway, "云端文字模型配置已启用；仍需真实调用验证服务可用性"};
}

Result<CustomerAiModelStatus> get_customer_ai_model_status(const command::AppState& state) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  const Settings settings = LUMORA_TRY(load_settings(connection));
  const std::string_view provider = json::enum_text(settings.ai_provider);
  // The stored model name, untrimmed: the call records carry it as sent.
  const std::optional<LastCall> settings_last_call = LUMORA_TRY(
      db::query_optional_row(connection, kLastCallSql, {provider, settings.ai_model}, read_last_call));
  const std::optional<std::string> key = LUMORA_TRY(command::model_api_key(state));
  const bool gateway_enabled = LUMORA_TRY(load_gateway_enabled(connection));

  const CustomerAiReadiness readiness = customer_ai_readiness(settings, key.has_value(), gateway_enabled);
  CustomerAiModelStatus status;
  status.provider = std::string(provider);
  status.model = std::string(trim(settings.ai_model));
  status.enabled = readiness.enabled;
  status.route = std::string(readiness.route);
  status.readiness_reason = std::string(readiness.reason);
  std::optional<LastCall> last_call = settings_last_call;
  {
    // Replies take the model centre's customer reply route when there is
    // one, whatever the settings name (as the intake and reception's
    // readiness test decide): the status says what answers buyers, and its
    // last call is that model's, not the settings' own. A route that cannot
    // be read (a damaged key container) is no route for them, so the
    // settings' status stands.
    const auto route = resolve_customer_reply_route(state, connection);
    if (route && *route) {
      status.model = (*route)->model;
      status.enabled = true;
      status.route = std::string(kRouteAiGateway);
      status.readiness_reason = std::string(kModelCenterRouteReason);
      last_call = LUMORA_TRY(db::query_optional_row(connection,
                                                    (*route)->through_relay ? kLastRelayVerdictSql : kLastModelCallSql,
                                                    {(*route)->model, (*route)->provider_id}, read_last_call));
      if (last_call && last_call->status != "success") {
        status.readiness_reason = std::string(kModelCenterRouteFailingReason);
      }
    }
  }
  if (last_call) {
    status.last_call_status = last_call->status;
    status.last_call_error_kind = last_call->error_kind;
    status.last_call_operation = last_call->operation;
    status.last_call_at = last_call->created_at;
  }
  return status;
}

Result<std::string> open_recommended_provider_url(platform::DesktopOpener& opener, std::string_view provider,
                                                  std::string_view page_url) {
  if (provider != "zavri") return fail(std::string(kUnknownRecommendedProvider));
  if (auto opened = platform::open_web_address(opener, page_url); !opened) {
    return fail("无法打开" + std::string(kZavriPageLabel) + "：" + opened.error());
  }
  return "已打开" + std::string(kZavriPageLabel);
}

Result<CustomerAiModelStatus> get_customer_ai_model_status_command(command::CommandContext& context) {
  return get_customer_ai_model_status(context.state());
}

Result<std::string> open_recommended_provider_url_command(command::CommandContext&, std::string provider) {
  platform::XdgOpener opener;
  return open_recommended_provider_url(opener, provider,
                                       service_config().text("ai.zavri_register_url", kZavriRegisterUrl));
}

}  // namespace lumora::ai_model_center

namespace lumora {
template struct json::Codec<ai_model_center::CustomerAiModelStatus>;
}  // namespace lumora
