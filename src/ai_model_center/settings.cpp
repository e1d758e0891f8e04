#include "ai_model_center/settings.h"

#include <ctime>
#include <string_view>

#include <fmt/format.h>

#include "common/clock.h"
#include "db/row_readers.h"

namespace lumora::ai_model_center {
namespace {

constexpr std::string_view kLoadSettingsSql =
    "SELECT default_mode, confidence_threshold, reply_delay_ms, max_auto_replies, "
    "quiet_hours_enabled, quiet_hours_start, quiet_hours_end, ai_provider, ai_base_url, ai_model, "
    "media_base_url, vision_model, image_model, redact_logs, risk_keywords, "
    "sensitive_alert_enabled, sensitive_alert_keywords, draft_threshold, system_prompt, "
    "fallback_reply, max_context_items FROM settings WHERE id = 1";

constexpr std::string_view kLoadGatewayEnabledSql = "SELECT gateway_enabled FROM settings WHERE id = 1";

db::DbResult<Settings> read_settings_row(const db::Row& row) {
  Settings settings;
  settings.default_mode = LUMORA_TRY(row.column_text(0));
  settings.confidence_threshold = LUMORA_TRY(row.column_double(1));
  settings.reply_delay_ms = LUMORA_TRY(row.column_int(2));
  settings.max_auto_replies = LUMORA_TRY(row.column_int(3));
  settings.quiet_hours_enabled = LUMORA_TRY(row.column_int(4)) != 0;
  settings.quiet_hours_start = LUMORA_TRY(row.column_text(5));
  settings.quiet_hours_end = LUMORA_TRY(row.column_text(6));
  settings.ai_provider = parse_ai_provider(LUMORA_TRY(row.column_text(7)));
  settings.ai_base_url = LUMORA_TRY(row.column_text(8));
  settings.ai_model = LUMORA_TRY(row.column_text(9));
  settings.media_base_url = LUMORA_TRY(row.column_text(10));
  settings.vision_model = LUMORA_TRY(row.column_text(11));
  settings.image_model = LUMORA_TRY(row.column_text(12));
  settings.redact_logs = LUMORA_TRY(row.column_int(13)) != 0;
  settings.risk_keywords = LUMORA_TRY(row.column_text(14));
  settings.sensitive_alert_enabled = LUMORA_TRY(row.column_int(15)) != 0;
  settings.sensitive_alert_keywords = LUMORA_TRY(row.column_text(16));
  settings.draft_threshold = LUMORA_TRY(row.column_double(17));
  settings.system_prompt = LUMORA_TRY(row.column_text(18));
  settings.fallback_reply = LUMORA_TRY(row.column_text(19));
  settings.max_context_items = LUMORA_TRY(row.column_int(20));
  return settings;
}

}  // namespace

Result<Settings> load_settings(db::DbConnection& connection) {
  auto settings = db::query_single_row(connection, kLoadSettingsSql, {}, read_settings_row);
  if (!settings) return fail(db::db_error_text(settings.error()));
  return std::move(*settings);
}

Result<bool> load_gateway_enabled(db::DbConnection& connection) {
  auto enabled = db::query_single_row(connection, kLoadGatewayEnabledSql, {}, db::flag_column0);
  if (!enabled) return fail(db::db_error_text(enabled.error()));
  return *enabled;
}

AiReplyMode ai_reply_mode(bool gateway_enabled) {
  return gateway_enabled ? AiReplyMode::kGatewayActive : AiReplyMode::kLegacy;
}

SnapshotSettings snapshot_settings(const Settings& settings, bool gateway_enabled, bool has_api_key,
                                   bool has_media_api_key) {
  return SnapshotSettings{
      .default_mode = settings.default_mode,
      .confidence_threshold = settings.confidence_threshold,
      .reply_delay_ms = settings.reply_delay_ms,
      .max_auto_replies = settings.max_auto_replies,
      .quiet_hours_enabled = settings.quiet_hours_enabled,
      .quiet_hours_start = settings.quiet_hours_start,
      .quiet_hours_end = settings.quiet_hours_end,
      .ai_provider = settings.ai_provider,
      .ai_base_url = settings.ai_base_url,
      .ai_model = settings.ai_model,
      .gateway_enabled = gateway_enabled,
      .ai_mode = ai_reply_mode(gateway_enabled),
      .has_api_key = has_api_key,
      .media_base_url = settings.media_base_url,
      .vision_model = settings.vision_model,
      .image_model = settings.image_model,
      .has_media_api_key = has_media_api_key,
      .redact_logs = settings.redact_logs,
      .risk_keywords = settings.risk_keywords,
      .sensitive_alert_enabled = settings.sensitive_alert_enabled,
      .sensitive_alert_keywords = settings.sensitive_alert_keywords,
      .system_prompt = settings.system_prompt,
      .fallback_reply = settings.fallback_reply,
  };
}

bool in_quiet_hours(const Settings& settings, std::string_view now) {
  if (!settings.quiet_hours_enabled) return false;
  const std::string_view start = settings.quiet_hours_start;
  const std::string_view end = settings.quiet_hours_end;
  if (start <= end) return start <= now && now < end;
  return now >= start || now < end;
}

bool in_quiet_hours(const Settings& settings) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(clock().now());
  // localtime_r reads TZ only once unless asked again.
  ::tzset();
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return false;
  return in_quiet_hours(settings, fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min));
}

GatewayRouteDecision gateway_check_item(bool gateway_enabled) {
  return GatewayRouteDecision{
      .route_source = "settings.gateway_enabled",
      .route_reason = gateway_enabled ? "生产客服与本地验收统一使用 AI Gateway" : "Gateway 默认关闭",
      .gateway_enabled = gateway_enabled,
      .ai_mode = ai_reply_mode(gateway_enabled),
  };
}

}  // namespace lumora::ai_model_center

namespace lumora {
template struct json::Codec<ai_model_center::SnapshotSettings>;
}  // namespace lumora
