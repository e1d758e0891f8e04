/*
 * Turns three seller requests into database writes, with the SQL kept as constants at the top and
 * numbered parameters bound in order at the call. Each command checks its text input before
 * opening a connection, then takes the write lock, changes the store rows, adds the audit events
 * and commits. The snapshot comes last: it takes over the connection by move, so nothing may use
 * the connection after it. Adding a store gathers its values in one record first, so that a single
 * helper can write all the rows inside the caller's transaction.
 */
#include "stores/store_commands.h"

#include <algorithm>
#include <array>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "conversations/reply_withdrawal.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/row_readers.h"
#include "db/seed/store_id_sequence.h"
#include "domain/jd_platform_names.h"
#include "stores/account_identity.h"
#include "stores/account_profile_row.h"
#include "stores/command_db.h"
#include "stores/store_start_check.h"

namespace lumora::stores {
namespace {

// ?6 fills four columns, so a new store's heartbeat, runtime, creation and update times are all
// the same text. primary_account_id is not set here because the account row does not exist yet.
constexpr std::string_view kInsertStoreSql =
    "INSERT INTO stores (id, platform, name, note, account_label, reply_mode, profile_path, last_heartbeat, "
    "health_message, running, integration_kind, runtime_state, runtime_updated_at, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, '', ?4, 'auto', ?5, ?6, '等待主账号人工登录与平台验证', 0, 'REAL', 'STOPPED', ?6, ?6, ?6)";

// The store id is ?2, so this runs after the store row is inserted. ?8 is the status message
// picked by platform, and ?9 serves as both creation and update time.
constexpr std::string_view kInsertPrimaryAccountSql =
    "INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, profile_name, "
    "profile_path, login_status, status_message, auto_reconnect, adapter_stage, verification_state, "
    "adapter_state, enabled, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, 'PENDING', ?5, ?6, ?7, 'LOGGED_OUT', ?8, 1, 'mock', 'UNVERIFIED', "
    "'NOT_INSTALLED', 1, ?9, ?9)";

// Closes the circle between the two rows: the account names its store, and only after both exist
// can the store name its account.
constexpr std::string_view kSetPrimaryAccountSql =
    "UPDATE stores SET primary_account_id = ?1, updated_at = ?2 WHERE id = ?3";

constexpr std::string_view kStoreRunningSql = "SELECT running FROM stores WHERE id = ?1";

constexpr std::string_view kStopStoreSql =
    "UPDATE stores SET running = 0, runtime_state = 'STOPPED', runtime_updated_at = ?1, updated_at = ?1, "
    "last_heartbeat = ?1, health_message = '本机已停止店铺运行' WHERE id = ?2";

// Here running = 1 goes with RUNNING_READ_ONLY; the stop and block statements pair 0 with STOPPED
// and BLOCKED. The flag and the state must change together, since toggle_store decides by the flag
// alone.
constexpr std::string_view kStartStoreSql =
    "UPDATE stores SET running = 1, runtime_state = 'RUNNING_READ_ONLY', runtime_updated_at = ?1, "
    "updated_at = ?1, last_heartbeat = ?1, "
    "health_message = '后台接入探针运行中；正在核验客户消息、回复与审批页面能力' WHERE id = ?2";

// The heartbeat is left alone: the store did not run.
constexpr std::string_view kBlockStoreSql =
    "UPDATE stores SET running = 0, runtime_state = 'BLOCKED', runtime_updated_at = ?1, updated_at = ?1, "
    "health_message = ?2 WHERE id = ?3";

// The mode only: switching a store on is toggle_store's, behind its start
// check.
constexpr std::string_view kSetReplyModeSql = "UPDATE stores SET reply_mode = ?1, updated_at = ?2 WHERE id = ?3";

constexpr std::string_view kJdClientWaitMessage = "等待连接本机京麦/咚咚商家客户端";
constexpr std::string_view kManualLoginWaitMessage = "等待在隔离窗口中完成人工登录";
// Used when the start check refuses without naming a reason, so the health message, the audit
// event and the error text are not left blank.
constexpr std::string_view kUnnamedStartBlock = "主账号尚未满足安全启动条件";
// Compared with text already lowered, so an entry added here must be lower case or it can never
// match.
constexpr std::array<std::string_view, 3> kReplyModes = {"auto", "semi_auto", "draft"};

std::string missing_store_text(std::string_view store_id) { return "店铺 " + std::string(store_id) + " 不存在"; }

// What add_store writes besides the store number.
struct NewStore {
  std::string platform;
  std::string name;
  // What the seller typed, or the store name when that was blank; it is written to the store, its
  // account and the account profile alike.
  std::string account_label;
  std::string account_id;
  std::string profile_id;
  std::string profile_name;
  std::string profile_path;
  // Taken once, so the store, account and profile rows carry the same time.
  std::string now;
};

// Every row of the new store, in the caller's transaction; answers the
// store id.
Result<std::string> insert_store(db::DbConnection& connection, const NewStore& store) {
  // Drawn inside the caller's transaction, so the number and the rows that use it are committed
  // together.
  const std::string store_id = LUMORA_TRY(db::next_store_id(connection));
  // Display text for the store row's profile_path column: platform "jd" and store "001" give
  // "本地隔离档案 / jd-001". The account row and the account profile get the directory from
  // store.profile_path instead.
  const std::string store_label = "本地隔离档案 / " + store.platform + "-" + store_id;
  LUMORA_TRY(db::execute(connection, kInsertStoreSql,
                     {store_id, store.platform, store.name, store.account_label, store_label, store.now}));
  const std::string_view status_message =
      domain::is_jd_platform(store.platform) ? kJdClientWaitMessage : kManualLoginWaitMessage;
  LUMORA_TRY(db::execute(connection, kInsertPrimaryAccountSql,
                     {store.account_id, store_id, store.platform, store.account_label, store.profile_id,
                      store.profile_name, store.profile_path, status_message, store.now}));
  LUMORA_TRY(db::execute(connection, kSetPrimaryAccountSql, {store.account_id, store.now, store_id}));
  LUMORA_TRY(db::write_audit_event(connection, "store.created", "store", store_id,
                                   json::Object{{"platform", store.platform},
                                                {"name", store.name},
                                                {"accountLabel", store.account_label},
                                                {"mode", "auto"}}));
  LUMORA_TRY(db::write_audit_event(connection, "platform_account.created", "platform_account", store.account_id,
                                   json::Object{{"storeId", store_id},
                                                {"platform", store.platform},
                                                {"profileId", store.profile_id},
                                                {"verificationState", "UNVERIFIED"}}));
  // Written with the account, so a store never exists without it.
  LUMORA_TRY(upsert_account_profile(connection, AccountProfileRow{
                                                    .id = store.account_id,
                                                    .platform = store.platform,
                                                    .store_id = store_id,
                                                    .account_id = store.account_id,
                                                    .account_name = store.account_label,
                                                    .session_profile = store.profile_path,
                                                    .session_ref = store.profile_path,
                                                    .last_verified_at = std::nullopt,
                                                    .login_state = "LOGGED_OUT",
                                                    .health_state = "NOT_INSTALLED",
                                                    .created_at = store.now,
                                                    .updated_at = store.now,
                                                }));
  return store_id;
}

json::Value runtime_detail(bool running, std::string_view runtime_state) {
  return json::Object{{"running", running}, {"runtimeState", runtime_state}};
}

}  // namespace

Result<command::SnapshotAnswer> add_store(command::CommandContext& context, AddStoreInput input) {
  NewStore store;
  store.platform = std::string(trim(input.platform));
  if (store.platform.empty()) return fail("平台不能为空");
  store.name = std::string(trim(input.name));
  if (store.name.empty()) return fail("店铺名称不能为空");
  store.account_label = std::string(trim(input.account_label));
  // A label of only spaces is trimmed to empty first, so it also falls back to the store name.
  if (store.account_label.empty()) store.account_label = store.name;

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  store.now = now_text();
  store.account_id = new_account_id();
  store.profile_id = new_profile_id();
  // The name and the path both derive from profile_id, which must therefore be drawn first. All of
  // this happens before the write lock is taken, so a failing path lookup never holds up other
  // writers.
  store.profile_name = default_profile_name(store.platform, store.profile_id);
  store.profile_path = LUMORA_TRY(default_profile_path(state.paths().local_data_dir, store.profile_id));

  auto transaction = LUMORA_TRY(begin_immediate(connection));
  LUMORA_TRY(insert_store(connection, store));
  LUMORA_TRY(with_error_text(transaction.commit()));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> toggle_store(command::CommandContext& context, std::string store_id) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  // The running flag and the start check are read under the write lock, so
  // an overlapping toggle sees this one's outcome.
  auto transaction = LUMORA_TRY(begin_immediate(connection));
  // An empty result means no such store, while 0 means a stopped one; the two must stay apart, as
  // only the second may go on to the start check.
  auto running = LUMORA_TRY(db::query_optional_row(connection, kStoreRunningSql, {store_id}, db::int_column0));
  if (!running) return fail(missing_store_text(store_id));
  const std::string now = now_text();

  if (*running != 0) {
    LUMORA_TRY(db::execute(connection, kStopStoreSql, {now, store_id}));
    // In the same transaction as the stop, so a stopped store is never committed without the
    // withdrawal.
    LUMORA_TRY(conversations::withdraw_store_replies(connection, store_id,
                                                     conversations::WithdrawalReason::kStoreStopped));
    LUMORA_TRY(db::write_audit_event(connection, "store.stopped", "store", store_id, runtime_detail(false, "STOPPED")));
    LUMORA_TRY(with_error_text(transaction.commit()));
    return command::answer_with_app_snapshot(std::move(connection));
  }

  // Reached only when the store is stopped; stopping needs no precondition.
  const StoreStartCheck check = LUMORA_TRY(check_store_start_preconditions(connection, store_id));
  if (check.ready) {
    LUMORA_TRY(db::execute(connection, kStartStoreSql, {now, store_id}));
    LUMORA_TRY(db::write_audit_event(connection, "store.started", "store", store_id,
                                     runtime_detail(true, "RUNNING_READ_ONLY")));
    LUMORA_TRY(with_error_text(transaction.commit()));
    return command::answer_with_app_snapshot(std::move(connection));
  }

  // One text for the health message, the audit detail and the returned error, so all three agree.
  const std::string reason = check.reason.value_or(std::string(kUnnamedStartBlock));
  LUMORA_TRY(db::execute(connection, kBlockStoreSql, {now, reason, store_id}));
  json::Value detail = runtime_detail(false, "BLOCKED");
  detail.as_object().insert_or_assign("reason", reason);
  LUMORA_TRY(db::write_audit_event(connection, "store.start_blocked", "store", store_id, detail));
  // The commit has to come before the failure is returned. Returning first would drop the BLOCKED
  // state and its audit event, though the call fails either way.
  LUMORA_TRY(with_error_text(transaction.commit()));
  return fail("无法启动真实店铺：" + reason);
}

Result<command::SnapshotAnswer> set_store_reply_mode(command::CommandContext& context, std::string store_id,
                                              std::string mode) {
  // Trimmed and lowered before the check, so " Semi_Auto " is accepted and stored as "semi_auto".
  const std::string normalized = ascii_lower(trim(mode));
  if (std::ranges::find(kReplyModes, normalized) == kReplyModes.end()) return fail("不支持的客服模式");

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::string now = now_text();
  // The mode, the withdrawal of the replies it overrules and the event
  // commit together.
  auto transaction = LUMORA_TRY(begin_immediate(connection));
  // The row count doubles as the existence check. The update has no condition on the old mode, so
  // setting the mode a store already has still counts one row.
  const std::int64_t changed =
      LUMORA_TRY(with_error_text(db::execute_sql(connection, kSetReplyModeSql, {normalized, now, store_id})));
  if (changed == 0) return fail(missing_store_text(store_id));
  // The previous mode is not read, so choosing "draft" again runs the withdrawal again; "auto"
  // leaves replies alone.
  if (normalized != "auto") {
    LUMORA_TRY(conversations::withdraw_store_replies(connection, store_id,
                                                     conversations::WithdrawalReason::kReplyModeChanged));
  }
  LUMORA_TRY(db::write_audit_event(connection, "store.reply_mode_changed", "store", store_id,
                                   json::Object{{"mode", normalized}}));
  LUMORA_TRY(with_error_text(transaction.commit()));
  return command::answer_with_app_snapshot(std::move(connection));
}

}  // namespace lumora::stores
