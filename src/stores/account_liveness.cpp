#include "stores/account_liveness.h"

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
// capabilities text, ?12 the observer version. Each CASE lists the column's rules in order; the
// reading or sending an account has proven (DRAFT_READY, SEND_READY) only
// goes with a hard login failure.
constexpr std::string_view kAccountSql = R"sql(
UPDATE platform_accounts SET
  login_status = CASE WHEN ?8 THEN login_status WHEN ?9 THEN 'EXPIRED' WHEN ?10 THEN login_status
    WHEN ?6 THEN 'LOGGED_IN' WHEN ?7 THEN 'LOGGING_IN' ELSE 'EXPIRED' END,
  last_login_at = CASE WHEN ?6 AND (last_login_at IS NULL OR last_login_at = '') THEN ?2 ELSE last_login_at END,
  last_heartbeat = ?2,
  status_message = CASE WHEN ?8 THEN status_message
    WHEN ?10 THEN '已保持登录状态；京东咚咚窗口暂时不可读，后台等待本机消息通道恢复' ELSE ?3 END,
  adapter_stage = CASE WHEN ?8 THEN 'blocked' WHEN ?9 THEN 'calibrating' WHEN ?10 THEN adapter_stage
    WHEN adapter_state IN ('DRAFT_READY', 'SEND_READY') THEN adapter_stage WHEN ?6 THEN 'ready' ELSE 'calibrating' END,
  verification_state = CASE WHEN ?8 THEN verification_state WHEN ?9 THEN 'EXPIRED' WHEN ?10 THEN verification_state
    WHEN ?6 THEN 'VERIFIED' WHEN ?7 THEN 'VERIFYING' ELSE 'EXPIRED' END,
  verified_at = CASE WHEN ?6 THEN ?2 ELSE verified_at END,
  verified_account_fingerprint = CASE WHEN ?9 THEN '' WHEN ?6 THEN ?4 ELSE verified_account_fingerprint END,
  verified_store_fingerprint = CASE WHEN ?9 THEN '' WHEN ?6 THEN ?5 ELSE verified_store_fingerprint END,
  adapter_state = CASE WHEN ?8 THEN 'BLOCKED_PERMISSION' WHEN ?9 THEN 'NOT_INSTALLED' WHEN ?10 THEN adapter_state
    WHEN adapter_state IN ('DRAFT_READY', 'SEND_READY') THEN adapter_state WHEN ?6 THEN 'READ_ONLY_READY'
    ELSE 'NOT_INSTALLED' END,
  adapter_version = CASE WHEN ?9 THEN '' WHEN ?10 THEN adapter_version
    WHEN adapter_state IN ('DRAFT_READY', 'SEND_READY') THEN adapter_version WHEN ?6 THEN ?12
    ELSE adapter_version END,
  capabilities_json = CASE WHEN ?8 THEN capabilities_json WHEN ?9 THEN '[]' WHEN ?10 THEN capabilities_json
    WHEN adapter_state IN ('DRAFT_READY', 'SEND_READY') THEN capabilities_json ELSE ?11 END,
  updated_at = ?2
WHERE id = ?1
)sql";

// Demo stores are never touched; only the real stores whose primary
// account this is.
constexpr std::string_view kTransientStoreSql = R"sql(
UPDATE stores SET runtime_updated_at = ?2, updated_at = ?2, last_heartbeat = ?2,
  health_message = '京东咚咚窗口暂时不可读，已保持店铺运行状态，后台等待消息通道恢复'
WHERE integration_kind = 'REAL' AND primary_account_id = ?1
)sql";

constexpr std::string_view kBlockedStoreSql = R"sql(
UPDATE stores SET running = 0, runtime_state = 'BLOCKED', runtime_updated_at = ?2, updated_at = ?2,
  last_heartbeat = ?2,
  health_message = '美团账号缺少在线联系相关权限，需要总账号在‘账号管理 → 子账号管理 → 权限编辑 → 在线联系相关权限’中开通'
WHERE integration_kind = 'REAL' AND primary_account_id = ?1
)sql";

// Reads the account's adapter state as just written. A store the seller
// stopped is never started here.
constexpr std::string_view kVerifiedStoreSql = R"sql(
UPDATE stores SET runtime_updated_at = ?2, updated_at = ?2, last_heartbeat = ?2,
  runtime_state = CASE WHEN running = 0 THEN 'STOPPED'
    WHEN account.adapter_state = 'SEND_READY' THEN 'RUNNING_SEND'
    WHEN account.adapter_state = 'DRAFT_READY' THEN 'RUNNING_DRAFT'
    ELSE 'RUNNING_READ_ONLY' END,
  health_message = CASE WHEN running = 0 THEN 'AI 自动接待已关闭；登录会话保持可用'
    WHEN account.adapter_state = 'SEND_READY' THEN '平台消息读取与发送回执已核验，后台自动接待中'
    WHEN account.adapter_state = 'DRAFT_READY' THEN '平台客户消息已读通，AI 草稿后台生成中'
    ELSE '已登录，本机待命；真实消息收发尚未接通' END
FROM (SELECT (SELECT adapter_state FROM platform_accounts WHERE id = ?1) AS adapter_state) AS account
WHERE integration_kind = 'REAL' AND primary_account_id = ?1
)sql";

// A running store whose login lapsed keeps running = 1 and only shows
// BLOCKED, so a later good observation brings it back by itself.
constexpr std::string_view kUnconfirmedStoreSql = R"sql(
UPDATE stores SET runtime_updated_at = ?2, updated_at = ?2,
  runtime_state = CASE WHEN running = 1 THEN 'BLOCKED' ELSE 'STOPPED' END,
  health_message = CASE WHEN running = 1 THEN ?3 ELSE 'AI 自动接待已关闭；登录会话将在后台恢复' END
WHERE integration_kind = 'REAL' AND primary_account_id = ?1
)sql";

bool has_hard_login_failure(const LoginObservation& observation) {
  auto found = observation.detail.find("hardLoginFailure");
  return found != observation.detail.end() && found->second.bool_if() == true;
}

}  // namespace

Status apply_account_liveness(db::DbConnection& connection, std::string_view account_id, std::string_view now,
                              const LoginObservation& observation) {
  const bool blocked = LUMORA_TRY(is_account_permission_blocked(connection, account_id));
  const bool verified = observation.identity_verified;
  const bool hard_failure = has_hard_login_failure(observation);
  const bool transient_jd = stores::jd_identity_downgrade_prevented(observation);
  const std::string_view capabilities = verified ? kVerifiedCapabilities : std::string_view("[]");

  LUMORA_TRY(db::execute(connection, kAccountSql,
                 {account_id, now, observation.message, observation.account_fingerprint.value_or(""),
                  observation.store_fingerprint.value_or(""), verified, observation.surface_running, blocked,
                  hard_failure, transient_jd, capabilities, kObserverVersion}));

  if (transient_jd) return db::execute(connection, kTransientStoreSql, {account_id, now});
  if (LUMORA_TRY(is_account_permission_blocked(connection, account_id))) {
    return db::execute(connection, kBlockedStoreSql, {account_id, now});
  }
  if (verified) return db::execute(connection, kVerifiedStoreSql, {account_id, now});
  return db::execute(connection, kUnconfirmedStoreSql, {account_id, now, observation.message});
}

}  // namespace lumora::stores
