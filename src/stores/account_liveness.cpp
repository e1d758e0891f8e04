#include "stores/account_liveness.h"

#include "conversations/send_health.h"
#include "db/execute.h"
#include "stores/account_lookups.h"
#include "stores/jd_identity.h"

namespace lumora::stores {
namespace {

// The version that marks an account observed by this workstation.
constexpr std::string_view kObserverVersion = "local-observer-0.2.4";
constexpr std::string_view kVerifiedCapabilities = R"(["PROCESS_LIVENESS","WINDOW_OR_ROUTE_IDENTITY","OBSERVE_ONLY"])";

// One statement, so every rule reads the row as stored before it: ?1 id,
// ?2 now, ?3 message, ?4/?5 account/store fingerprint, ?6 verified,
// ?7 surface, ?8 blocked, ?9 hard failure, ?10 transient JD, ?11 the
// capabilities text, ?12 the observer version, ?13 the workbench confirmed.
// Each CASE lists the column's rules in order; the reading or sending an
// account has proven (DRAFT_READY, SEND_READY) only goes with a hard login
// failure.
//
// A plain verification (?6 alone) of an account whose workbench page the
// session cycle confirmed keeps what that confirmation wrote: its adapter
// columns and status message describe the account more closely than an
// observation of the login can, and the confirmation writes them again in
// the same cycle; writing the observation's over them first would change
// the account twice a cycle for nothing.
//
// The background cycle observes every account every few seconds, mostly to
// find it as it was. The times (heartbeat, verification, update) are written
// with a change of the account's state only: an observation that changes
// nothing writes nothing, so the snapshots stay as they are.
constexpr std::string_view kAccountSql = R"sql(
UPDATE platform_accounts SET
  login_status = next.login_status,
  last_login_at = next.last_login_at,
  status_message = next.status_message,
  adapter_stage = next.adapter_stage,
  verification_state = next.verification_state,
  verified_account_fingerprint = next.verified_account_fingerprint,
  verified_store_fingerprint = next.verified_store_fingerprint,
  adapter_state = next.adapter_state,
  adapter_version = next.adapter_version,
  capabilities_json = next.capabilities_json,
  verified_at = CASE WHEN ?6 THEN ?2 ELSE platform_accounts.verified_at END,
  last_heartbeat = ?2,
  updated_at = ?2
FROM (SELECT id,
  CASE WHEN ?8 THEN login_status WHEN ?9 THEN 'EXPIRED' WHEN ?10 THEN login_status
    WHEN ?6 THEN 'LOGGED_IN' WHEN ?7 THEN 'LOGGING_IN' ELSE 'EXPIRED' END AS login_status,
  CASE WHEN ?6 AND (last_login_at IS NULL OR last_login_at = '') THEN ?2 ELSE last_login_at END AS last_login_at,
  CASE WHEN ?8 OR (?13 AND ?6 AND NOT ?9 AND NOT ?10) THEN status_message
    WHEN ?10 THEN '已保持登录状态；京东咚咚窗口暂时不可读，后台等待本机消息通道恢复' ELSE ?3 END AS status_message,
  CASE WHEN ?8 THEN 'blocked' WHEN ?9 THEN 'calibrating' WHEN ?10 OR (?13 AND ?6) THEN adapter_stage
    WHEN adapter_state IN ('DRAFT_READY', 'SEND_READY') THEN adapter_stage WHEN ?6 THEN 'ready'
    ELSE 'calibrating' END AS adapter_stage,
  CASE WHEN ?8 THEN verification_state WHEN ?9 THEN 'EXPIRED' WHEN ?10 THEN verification_state
    WHEN ?6 THEN 'VERIFIED' WHEN ?7 THEN 'VERIFYING' ELSE 'EXPIRED' END AS verification_state,
  CASE WHEN ?9 THEN '' WHEN ?6 THEN ?4 ELSE verified_account_fingerprint END AS verified_account_fingerprint,
  CASE WHEN ?9 THEN '' WHEN ?6 THEN ?5 ELSE verified_store_fingerprint END AS verified_store_fingerprint,
  CASE WHEN ?8 THEN 'BLOCKED_PERMISSION' WHEN ?9 THEN 'NOT_INSTALLED' WHEN ?10 OR (?13 AND ?6) THEN adapter_state
    WHEN adapter_state IN ('DRAFT_READY', 'SEND_READY') THEN adapter_state WHEN ?6 THEN 'READ_ONLY_READY'
    ELSE 'NOT_INSTALLED' END AS adapter_state,
  CASE WHEN ?9 THEN '' WHEN ?10 OR (?13 AND ?6) THEN adapter_version
    WHEN adapter_state IN ('DRAFT_READY', 'SEND_READY') THEN adapter_version WHEN ?6 THEN ?12
    ELSE adapter_version END AS adapter_version,
  CASE WHEN ?8 THEN capabilities_json WHEN ?9 THEN '[]' WHEN ?10 OR (?13 AND ?6) THEN capabilities_json
    WHEN adapter_state IN ('DRAFT_READY', 'SEND_READY') THEN capabilities_json ELSE ?11 END AS capabilities_json
  FROM platform_accounts WHERE id = ?1) AS next
WHERE platform_accounts.id = next.id
  AND (platform_accounts.login_status, platform_accounts.last_login_at, platform_accounts.status_message,
       platform_accounts.adapter_stage, platform_accounts.verification_state,
       platform_accounts.verified_account_fingerprint, platform_accounts.verified_store_fingerprint,
       platform_accounts.adapter_state, platform_accounts.adapter_version, platform_accounts.capabilities_json)
  IS NOT (next.login_status, next.last_login_at, next.status_message, next.adapter_stage, next.verification_state,
          next.verified_account_fingerprint, next.verified_store_fingerprint, next.adapter_state,
          next.adapter_version, next.capabilities_json)
)sql";

// The store statements below only write a store whose state they change,
// with its times; demo stores are never touched, only the real stores whose
// primary account this is.
constexpr std::string_view kTransientHealth =
    "京东咚咚窗口暂时不可读，已保持店铺运行状态，后台等待消息通道恢复";
constexpr std::string_view kTransientStoreSql = R"sql(
UPDATE stores SET runtime_updated_at = ?2, updated_at = ?2, last_heartbeat = ?2, health_message = ?3
WHERE integration_kind = 'REAL' AND primary_account_id = ?1 AND health_message IS NOT ?3
)sql";

constexpr std::string_view kBlockedHealth =
    "美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → 在线联系相关权限’中开通";
constexpr std::string_view kBlockedStoreSql = R"sql(
UPDATE stores SET running = 0, runtime_state = 'BLOCKED', runtime_updated_at = ?2, updated_at = ?2,
  last_heartbeat = ?2, health_message = ?3
WHERE integration_kind = 'REAL' AND primary_account_id = ?1
  AND (running, runtime_state, health_message) IS NOT (0, 'BLOCKED', ?3)
)sql";

// Reads the account's adapter state as just written. A store the seller
// stopped is never started here. ?3 the text of a sending store whose latest
// replies went unconfirmed, which it keeps (conversations/send_health.h).
constexpr std::string_view kVerifiedStoreSql = R"sql(
UPDATE stores SET runtime_state = next.runtime_state, health_message = next.health_message,
  runtime_updated_at = ?2, updated_at = ?2, last_heartbeat = ?2
FROM (SELECT stores.id,
  CASE WHEN running = 0 THEN 'STOPPED'
    WHEN account.adapter_state = 'SEND_READY' THEN 'RUNNING_SEND'
    WHEN account.adapter_state = 'DRAFT_READY' THEN 'RUNNING_DRAFT'
    ELSE 'RUNNING_READ_ONLY' END AS runtime_state,
  CASE WHEN running = 0 THEN 'AI 自动接待已关闭；登录会话保持可用'
    WHEN account.adapter_state = 'SEND_READY' AND stores.health_message = ?3 THEN ?3
    WHEN account.adapter_state = 'SEND_READY' THEN '平台消息读取与发送回执已核验，后台自动接待中'
    WHEN account.adapter_state = 'DRAFT_READY' THEN '平台客户消息已读通，AI 草稿后台生成中'
    ELSE '已登录，本机待命；真实消息收发尚未接通' END AS health_message
  FROM stores, (SELECT (SELECT adapter_state FROM platform_accounts WHERE id = ?1) AS adapter_state) AS account
  WHERE integration_kind = 'REAL' AND primary_account_id = ?1) AS next
WHERE stores.id = next.id
  AND (stores.runtime_state, stores.health_message) IS NOT (next.runtime_state, next.health_message)
)sql";

// A running store whose login lapsed keeps running = 1 and only shows
// BLOCKED, so a later good observation brings it back by itself. A stopped
// store says its session will come back by itself, except when the
// platform's page could not be loaded at all (?4): then it carries the
// observation's text, which says what the seller has to do. A stopped store
// is left as it is when its JD client shows another seller (?5): the JD
// watch stopped it for that with its own words, and nothing brings it back
// by itself.
constexpr std::string_view kUnconfirmedStoreSql = R"sql(
UPDATE stores SET runtime_state = next.runtime_state, health_message = next.health_message,
  runtime_updated_at = ?2, updated_at = ?2
FROM (SELECT id,
  CASE WHEN running = 1 THEN 'BLOCKED' ELSE 'STOPPED' END AS runtime_state,
  CASE WHEN running = 1 OR ?4 THEN ?3 ELSE 'AI 自动接待已关闭；登录会话将在后台恢复' END AS health_message
  FROM stores WHERE integration_kind = 'REAL' AND primary_account_id = ?1 AND (running = 1 OR NOT ?5)) AS next
WHERE stores.id = next.id
  AND (stores.runtime_state, stores.health_message) IS NOT (next.runtime_state, next.health_message)
)sql";

bool detail_flag(const LoginObservation& observation, std::string_view key) {
  auto found = observation.detail.find(key);
  return found != observation.detail.end() && found->second.bool_if() == true;
}

}  // namespace

Status apply_account_liveness(db::DbConnection& connection, std::string_view account_id, std::string_view now,
                              const LoginObservation& observation, bool workbench_confirmed) {
  const bool blocked = LUMORA_TRY(is_account_permission_blocked(connection, account_id));
  const bool verified = observation.identity_verified;
  const bool hard_failure = detail_flag(observation, "hardLoginFailure");
  const bool transient_jd = stores::jd_identity_downgrade_prevented(observation);
  const std::string_view capabilities = verified ? kVerifiedCapabilities : std::string_view("[]");

  LUMORA_TRY(db::execute(connection, kAccountSql,
                 {account_id, now, observation.message, observation.account_fingerprint.value_or(""),
                  observation.store_fingerprint.value_or(""), verified, observation.surface_running, blocked,
                  hard_failure, transient_jd, capabilities, kObserverVersion, workbench_confirmed}));

  if (transient_jd) return db::execute(connection, kTransientStoreSql, {account_id, now, kTransientHealth});
  if (LUMORA_TRY(is_account_permission_blocked(connection, account_id))) {
    return db::execute(connection, kBlockedStoreSql, {account_id, now, kBlockedHealth});
  }
  if (verified) {
    // The confirmation writes the store of a confirmed workbench itself.
    if (workbench_confirmed && !hard_failure) return {};
    return db::execute(connection, kVerifiedStoreSql, {account_id, now, conversations::kUnconfirmedSendsHealth});
  }
  return db::execute(connection, kUnconfirmedStoreSql,
                     {account_id, now, observation.message, detail_flag(observation, "pageLoadFailed"),
                      stores::jd_other_seller_observed(observation)});
}

}  // namespace lumora::stores
