#include "sessions/session_cycle_confirmation.h"

#include <fmt/format.h>

#include <string>

#include "common/time_text.h"
#include "db/audit_writer.h"
#include "sessions/workbench_route.h"

namespace lumora::sessions {
namespace {

constexpr std::string_view kDomAdapter = "dom-v1";

// ?1 id, ?2 now, ?3 adapter state, ?4 stage and version, ?5 capabilities,
// ?6 status message, ?7 1 when the adapter columns are written. Every cycle
// confirms the workbench again and mostly finds it as it was: the account is
// written, with its heartbeat, only when one of its values changes.
constexpr std::string_view kAccountSql = R"sql(
UPDATE platform_accounts SET
  login_status = next.login_status,
  verification_state = next.verification_state,
  verified_at = next.verified_at,
  last_login_at = next.last_login_at,
  adapter_state = next.adapter_state,
  adapter_stage = next.adapter_stage,
  adapter_version = next.adapter_version,
  capabilities_json = next.capabilities_json,
  status_message = next.status_message,
  last_heartbeat = ?2,
  updated_at = ?2
FROM (SELECT id,
  'LOGGED_IN' AS login_status,
  'VERIFIED' AS verification_state,
  COALESCE(verified_at, ?2) AS verified_at,
  COALESCE(last_login_at, ?2) AS last_login_at,
  CASE WHEN ?7 = 1 THEN ?3 ELSE adapter_state END AS adapter_state,
  CASE WHEN ?7 = 1 THEN ?4 ELSE adapter_stage END AS adapter_stage,
  CASE WHEN ?7 = 1 THEN ?4 ELSE adapter_version END AS adapter_version,
  CASE WHEN ?7 = 1 THEN ?5 ELSE capabilities_json END AS capabilities_json,
  ?6 AS status_message
  FROM platform_accounts WHERE id = ?1) AS next
WHERE platform_accounts.id = next.id
  AND (platform_accounts.login_status, platform_accounts.verification_state, platform_accounts.verified_at,
       platform_accounts.last_login_at, platform_accounts.adapter_state, platform_accounts.adapter_stage,
       platform_accounts.adapter_version, platform_accounts.capabilities_json, platform_accounts.status_message)
  IS NOT (next.login_status, next.verification_state, next.verified_at, next.last_login_at, next.adapter_state,
          next.adapter_stage, next.adapter_version, next.capabilities_json, next.status_message)
)sql";

// Reads the adapter state just stored and the store's own running flag (a
// store the seller stopped during this cycle is not switched to automatic
// replies). Only a store whose reply mode the seller never chose is switched
// to automatic replies: a mode the seller set (its "store.reply_mode_changed"
// event) stands. Written, with its times, only when a value changes. ?1
// store id, ?2 account id, ?3 now.
constexpr std::string_view kStoreSql = R"sql(
UPDATE stores SET
  reply_mode = next.reply_mode,
  runtime_state = next.runtime_state,
  health_message = next.health_message,
  last_heartbeat = ?3,
  runtime_updated_at = ?3,
  updated_at = ?3
FROM (SELECT stores.id,
  CASE WHEN running = 1 AND NOT EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'store.reply_mode_changed'
                                        AND a.entity_id = stores.id)
    THEN 'auto' ELSE reply_mode END AS reply_mode,
  CASE WHEN running <> 1 THEN 'STOPPED'
    WHEN account.adapter_state = 'SEND_READY' THEN 'RUNNING_SEND'
    WHEN account.adapter_state = 'DRAFT_READY' THEN 'RUNNING_DRAFT'
    ELSE 'RUNNING_READ_ONLY' END AS runtime_state,
  CASE WHEN running <> 1 THEN 'AI 自动接待已关闭；登录会话保持可用'
    WHEN account.adapter_state = 'SEND_READY' THEN '平台消息读取与发送回执已核验，AI 自动接待中'
    WHEN account.adapter_state = 'DRAFT_READY' THEN '平台客户消息已读通，等待发送回执核验'
    ELSE '官方消息工作台已接通，后台等待当前会话' END AS health_message
  FROM stores, (SELECT (SELECT adapter_state FROM platform_accounts WHERE id = ?2) AS adapter_state) AS account
  WHERE stores.id = ?1) AS next
WHERE stores.id = next.id
  AND (stores.reply_mode, stores.runtime_state, stores.health_message)
  IS NOT (next.reply_mode, next.runtime_state, next.health_message)
)sql";

}  // namespace

bool reading_confirms_workbench(const json::Value& reader_answer, std::string_view workbench_url) {
  if (workbench_url.empty()) return false;
  const json::Value* href = reader_answer.find("href");
  if (href == nullptr || !href->is_string() || !url_matches_workbench(href->as_string(), workbench_url)) return false;
  const json::Value* messaging = reader_answer.find("messaging");
  const json::Value* detected = messaging != nullptr ? messaging->find("detected") : nullptr;
  return detected != nullptr && detected->is_bool() && detected->as_bool();
}

void confirm_workbench(db::DbConnection& connection, const conversations::ReadySessionAccount& account) {
  const std::string now = now_text();
  const auto stored_state = conversations::read_adapter_state(connection, account.account_id);
  const std::string previous = stored_state && *stored_state ? **stored_state : std::string();
  const auto verified = conversations::has_verified_reply(connection, account.account_id);
  const bool had_verified_reply = verified && *verified;
  const bool restored = had_verified_reply && previous != "SEND_READY";

  const std::string message =
      had_verified_reply ? fmt::format("{}官方消息工作台已接通，已恢复核验过的收发能力，后台等待当前会话", account.platform)
                         : fmt::format("{}官方消息工作台已接通，后台等待当前会话", account.platform);
  // Adapter states only rise here.
  const bool keeps_adapter = !had_verified_reply && (previous == "DRAFT_READY" || previous == "SEND_READY");
  const std::string_view state = had_verified_reply ? "SEND_READY" : "READ_ONLY_READY";
  const std::string_view capabilities = had_verified_reply ? kVerifiedSendCapabilities : kReadOnlyCapabilities;
  (void)db::execute_sql(connection, kAccountSql,
                        {db::SqlValue(account.account_id), db::SqlValue(now), db::SqlValue(state),
                         db::SqlValue(kDomAdapter), db::SqlValue(capabilities), db::SqlValue(message),
                         db::SqlValue(std::int64_t{keeps_adapter ? 0 : 1})});
  if (restored) {
    (void)db::write_audit_event(connection, kSendCapabilityRestoredAction, "platform_account", account.account_id,
                                json::Value::object({
                                    {"platform", json::Value(account.platform)},
                                    {"reason", json::Value("HISTORICAL_VERIFIED_REPLY_AND_AUTHENTICATED_WORKBENCH")},
                                    {"previousAdapterState", json::Value(previous)},
                                }));
  }
  (void)db::execute_sql(connection, kStoreSql,
                        {db::SqlValue(account.store_id), db::SqlValue(account.account_id), db::SqlValue(now)});
}

}  // namespace lumora::sessions
