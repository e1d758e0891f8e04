// The reply and AI settings: the single `settings` row (id 1) as the system
// reads it, and the form in which the application snapshot shows it.
//
// `load_settings` reads the row afresh on every call (nothing is cached) on
// the caller's connection, one thread at a time. No record here carries an
// API key: the snapshot form only says whether each key is held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::ai_model_center {

// The settings row as every reader of the settings sees it. Nothing is
// trimmed or checked when it is read.
struct Settings {
  std::string default_mode;
  double confidence_threshold = 0;
  std::int64_t reply_delay_ms = 0;
  std::int64_t max_auto_replies = 0;
  bool quiet_hours_enabled = false;
  std::string quiet_hours_start;
  std::string quiet_hours_end;
  AiProvider ai_provider = AiProvider::kRules;
  std::string ai_base_url;
  std::string ai_model;
  std::string media_base_url;
  std::string vision_model;
  std::string image_model;
  bool redact_logs = false;
  std::string risk_keywords;
  bool sensitive_alert_enabled = false;
  std::string sensitive_alert_keywords;
  double draft_threshold = 0;
  std::string system_prompt;
  std::string fallback_reply;
  std::int64_t max_context_items = 0;
};

// The settings as the application snapshot shows them ("settings"): the
// row's fields without draft_threshold and max_context_items, the gateway
// switch with the route it implies, and whether each key is held.
struct SnapshotSettings {
  std::string default_mode;
  double confidence_threshold = 0;
  std::int64_t reply_delay_ms = 0;
  std::int64_t max_auto_replies = 0;
  bool quiet_hours_enabled = false;
  std::string quiet_hours_start;
  std::string quiet_hours_end;
  AiProvider ai_provider = AiProvider::kRules;
  std::string ai_base_url;
  std::string ai_model;
  bool gateway_enabled = false;
  AiReplyMode ai_mode = AiReplyMode::kLegacy;
  bool has_api_key = false;
  std::string media_base_url;
  std::string vision_model;
  std::string image_model;
  bool has_media_api_key = false;
  bool redact_logs = false;
  std::string risk_keywords;
  bool sensitive_alert_enabled = false;
  std::string sensitive_alert_keywords;
  std::string system_prompt;
  std::string fallback_reply;

  friend constexpr auto json_record(const SnapshotSettings*) {
    using S = SnapshotSettings;
    return json::record<S>(
        "Settings", json::field("default_mode", &S::default_mode),
        json::field("confidence_threshold", &S::confidence_threshold),
        json::field("reply_delay_ms", &S::reply_delay_ms), json::field("max_auto_replies", &S::max_auto_replies),
        json::field("quiet_hours_enabled", &S::quiet_hours_enabled),
        json::field("quiet_hours_start", &S::quiet_hours_start),
        json::field("quiet_hours_end", &S::quiet_hours_end), json::field("ai_provider", &S::ai_provider),
        json::field("ai_base_url", &S::ai_base_url), json::field("ai_model", &S::ai_model),
        json::field("gateway_enabled", &S::gateway_enabled), json::field("ai_mode", &S::ai_mode),
        json::field("has_api_key", &S::has_api_key), json::field("media_base_url", &S::media_base_url),
        json::field("vision_model", &S::vision_model), json::field("image_model", &S::image_model),
        json::field("has_media_api_key", &S::has_media_api_key), json::field("redact_logs", &S::redact_logs),
        json::field("risk_keywords", &S::risk_keywords),
        json::field("sensitive_alert_enabled", &S::sensitive_alert_enabled),
        json::field("sensitive_alert_keywords", &S::sensitive_alert_keywords),
        json::field("system_prompt", &S::system_prompt), json::field("fallback_reply", &S::fallback_reply));
  }
};

// Reads row 1: ai_provider through parse_ai_provider, flags true when not 0,
// the two thresholds accept an integer or a real. A missing row, a NULL or a
// value of the wrong storage class fails with the database error's text.
Result<Settings> load_settings(db::DbConnection& connection);

// settings.gateway_enabled of row 1 (true when not 0), or the database text.
Result<bool> load_gateway_enabled(db::DbConnection& connection);

// The route of text replies the gateway switch gives: gateway_active when on.
AiReplyMode ai_reply_mode(bool gateway_enabled);

// The snapshot form of the settings.
SnapshotSettings snapshot_settings(const Settings& settings, bool gateway_enabled, bool has_api_key,
                                   bool has_media_api_key);

// Whether `now` ("HH:MM", local time) lies in the enabled quiet hours. The
// texts are compared byte by byte: start inside, end outside; a start after
// the end wraps past midnight; start equal to end is never quiet.
bool in_quiet_hours(const Settings& settings, std::string_view now);

// The same for the current local time of this machine (lumora::clock()).
bool in_quiet_hours(const Settings& settings);

// The route of text replies that the gateway switch decides, as the role
// dry run reports it ("routeSource", "routeReason", "gatewayEnabled",
// "aiMode").
struct GatewayRouteDecision {
  std::string route_source;
  std::string route_reason;
  bool gateway_enabled = false;
  AiReplyMode ai_mode = AiReplyMode::kLegacy;
};

// Source "settings.gateway_enabled"; on: "生产客服与本地验收统一使用 AI Gateway"
// and gateway_active; off: "Gateway 默认关闭" and legacy.
GatewayRouteDecision gateway_check_item(bool gateway_enabled);

}  // namespace lumora::ai_model_center

// The record's codec is compiled once, in settings.cpp.
namespace lumora {
extern template struct json::Codec<ai_model_center::SnapshotSettings>;
}  // namespace lumora
