/*
 * Creates and changes platform accounts in the database. Adding and upserting check their input
 * texts first, then open an immediate transaction in which the store is looked up, the account
 * written, the store's primary account filled in when needed and an audit event recorded; an early
 * return before the commit leaves none of it committed. Setting a status is a smaller write that
 * changes one row and records its event. None of the three accepts a logged-in status from its
 * caller. Each answers with a snapshot taken on the same connection after the commit.
 */
#include "stores/account_commands.h"

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/transaction_writes.h"
#include "domain/platform_names.h"
#include "stores/account_identity.h"
#include "stores/account_lookups.h"
#include "stores/account_windows.h"
#include "stores/command_db.h"

namespace lumora::stores {
namespace {

// The primary is replaced when it is null, when its account no longer exists, or when that account
// belongs to another store. If store s1 names a1 and a1 still belongs to s1, the condition fails
// and no row changes, updated_at included.
constexpr std::string_view kSetPrimaryIfMissingSql =
    "UPDATE stores SET primary_account_id = ?1, updated_at = ?2 WHERE id = ?3 AND ("
    "primary_account_id IS NULL OR NOT EXISTS (SELECT 1 FROM platform_accounts pa "
    "WHERE pa.id = stores.primary_account_id AND pa.store_id = stores.id))";

// A new account starts logged out and enabled, whatever the input says. ?10 fills both time
// columns, so created_at equals updated_at until the first change.
constexpr std::string_view kInsertAddedAccountSql =
    "INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, profile_name, "
    "profile_path, login_status, status_message, auto_reconnect, adapter_stage, enabled, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'LOGGED_OUT', '等待在软件内隔离窗口中完成官方平台登录', ?9, 'mock', 1, "
    "?10, ?10)";

// Verification, adapter, login times and auto_reconnect are not named: an
// update keeps them, an insert takes their defaults.
constexpr std::string_view kUpsertAccountSql =
    "INSERT INTO platform_accounts (id, store_id, platform, account_label, account_ref, profile_id, profile_name, "
    "profile_path, login_status, status_message, enabled, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12) "
    "ON CONFLICT(id) DO UPDATE SET store_id = excluded.store_id, platform = excluded.platform, "
    "account_label = excluded.account_label, account_ref = excluded.account_ref, "
    "profile_id = excluded.profile_id, profile_name = excluded.profile_name, "
    "profile_path = excluded.profile_path, login_status = excluded.login_status, "
    "status_message = excluded.status_message, enabled = excluded.enabled, updated_at = excluded.updated_at";

// ?3 sets the heartbeat and the update time to the same moment. An unknown id matches no row and
// is no SQL error, so the caller has to look at the number of changed rows.
constexpr std::string_view kSetLoginStatusSql =
    "UPDATE platform_accounts SET login_status = ?1, status_message = ?2, last_heartbeat = ?3, updated_at = ?3 "
    "WHERE id = ?4";

constexpr std::string_view kConsoleStatusMessage = "账号状态已由本地控制台更新";
constexpr std::string_view kUnboundAccountRef = "待绑定";

// The trimmed text, or "<label>不能为空".
Result<std::string> required_text(std::string_view value, std::string_view label) {
  // Text of blanks alone counts as empty. The trimmed view points into the caller's text, so the
  // result is copied into a string of its own.
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return fail(std::string(label) + "不能为空");
  return std::string(trimmed);
}

// The platform of the store the account is to join, or "店铺 <id> 不存在".
Result<std::string> store_platform(db::DbConnection& connection, std::string_view store_id) {
  // A failed lookup passes on its database error; an empty result means the query worked but found
  // no such store, which gets its own text.
  auto platform = LUMORA_TRY(find_store_platform(connection, store_id));
  if (!platform) return fail("店铺 " + std::string(store_id) + " 不存在");
  return std::move(*platform);
}

// The profile an upserted account is written with.
struct ChosenProfile {
  std::string id;
  std::string name;
  std::string path;
};

// The id and the path are decided separately. For an existing account with id p1 and an empty
// stored path, p1 is kept even if the input names p2, while the path is taken from the input or,
// without one, derived from p1.
Result<ChosenProfile> choose_profile(const UpsertPlatformAccountInput& input, std::string_view platform,
                                     const std::optional<ExistingAccountProfile>& existing,
                                     const std::filesystem::path& local_data_dir) {
  ChosenProfile profile;
  // An account keeps the profile it was created with: its folder holds the
  // account's login.
  if (existing) profile.id = existing->profile_id;
  else if (input.profile_id) profile.id = *input.profile_id;
  else profile.id = new_profile_id();

  // The id must be settled before this step, since the default path is built from it. A stored
  // path wins over one in the input, so an upsert does not move an account away from its folder.
  if (existing && !existing->profile_path.empty()) profile.path = existing->profile_path;
  else if (input.profile_path) profile.path = *input.profile_path;
  else profile.path = LUMORA_TRY(default_profile_path(local_data_dir, profile.id));

  const std::string_view wanted_name = trim(input.profile_name.value_or(std::string()));
  if (!wanted_name.empty()) profile.name = std::string(wanted_name);
  else if (existing && !is_blank(existing->profile_name)) profile.name = existing->profile_name;
  else profile.name = default_profile_name(platform, profile.id);
  return profile;
}

}  // namespace

Status set_primary_account_if_missing(db::DbConnection& connection, std::string_view store_id,
                                      std::string_view account_id, std::string_view now) {
  // Changing no row is a success: the store already has a valid primary account. The statement
  // runs on the caller's connection and so belongs to the transaction open there.
  LUMORA_TRY(with_error_text(db::execute_sql(connection, kSetPrimaryIfMissingSql, {account_id, now, store_id})));
  return {};
}

// The input is checked before the database is opened, so a missing text is answered without taking
// a lock.
Result<command::SnapshotAnswer> add_platform_account(command::CommandContext& context,
                                                            PlatformAccountInput input) {
  const std::string platform = LUMORA_TRY(required_text(input.platform, "平台"));
  const std::string display_name = LUMORA_TRY(required_text(input.display_name, "账号名称"));
  const std::string store_id = LUMORA_TRY(required_text(input.store_id, "店铺 ID"));
  std::string account_ref(trim(input.account_ref));
  // Only this command fills in the placeholder; an upsert without a reference stores an empty
  // text.
  if (account_ref.empty()) account_ref = kUnboundAccountRef;

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  // The write lock is taken before the store is read, so no other connection can change the
  // store's platform between the comparison and the insert.
  auto transaction = LUMORA_TRY(begin_immediate(connection));
  const std::string bound_platform = LUMORA_TRY(store_platform(connection, store_id));
  // The comparison goes through same_platform, and the account is then stored with the caller's
  // trimmed platform text, not the store's.
  if (!domain::same_platform(platform, bound_platform)) return fail("账号平台必须与已绑定店铺的平台一致");

  // Both ids are new, so adding creates a row and a profile of its own even when the same name and
  // reference are already in use.
  const std::string account_id = new_account_id();
  const std::string profile_id = new_profile_id();
  const std::string_view wanted_name = trim(input.profile_name);
  const std::string profile_name =
      wanted_name.empty() ? default_profile_name(platform, profile_id) : std::string(wanted_name);
  const std::string profile_path = LUMORA_TRY(default_profile_path(state.paths().local_data_dir, profile_id));
  const std::string now = now_text();

  // The values are bound by position: auto_reconnect is ?9 and the time ?10, so a new column means
  // renumbering here and in the statement together.
  LUMORA_TRY(with_error_text(db::execute_sql(connection, kInsertAddedAccountSql,
                                          {account_id, store_id, platform, display_name, account_ref, profile_id,
                                           profile_name, profile_path, input.auto_reconnect, now})));
  // The first account of a store becomes its primary; later ones leave a valid primary alone.
  LUMORA_TRY(set_primary_account_if_missing(connection, store_id, account_id, now));
  // Written before the commit on the same connection, so the event and the account appear
  // together.
  LUMORA_TRY(db::write_audit_event(
      connection, "platform_account.created", "platform_account", account_id,
      json::Object{{"platform", platform}, {"storeId", store_id}, {"profileId", profile_id}, {"isolated", true}}));
  LUMORA_TRY(with_error_text(transaction.commit()));
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> upsert_platform_account(command::CommandContext& context, UpsertPlatformAccountInput input) {
  const std::string store_id = LUMORA_TRY(required_text(input.store_id, "店铺 ID"));
  const std::string platform = LUMORA_TRY(required_text(input.platform, "平台"));
  const std::string account_label = LUMORA_TRY(required_text(input.account_label, "账号名称"));
  const std::string account_ref(trim(input.account_ref.value_or(std::string())));
  // Window labels and profile folders are made from these two.
  if (input.id && !is_valid_account_id(*input.id)) return fail(std::string(kBadAccountIdText));
  if (input.profile_id && !is_valid_profile_id(*input.profile_id)) return fail(std::string(kBadProfileIdText));

  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  auto transaction = LUMORA_TRY(begin_immediate(connection));
  const std::string bound_platform = LUMORA_TRY(store_platform(connection, store_id));
  if (!domain::same_platform(platform, bound_platform)) return fail("Account platform must match the bound store platform");

  // A given id may name an existing account or a new one; if it is unused, the account is created
  // under exactly that id.
  const std::string account_id = input.id ? *input.id : new_account_id();
  const auto existing = LUMORA_TRY(find_existing_account_profile(connection, account_id));
  // The upsert statement would overwrite store_id, so this check is what keeps an account in its
  // store: a1 bound to s1 is refused when the input names s2.
  if (existing && existing->store_id != store_id) {
    return fail("账号档案 " + account_id + " 已绑定店铺 " + existing->store_id + "，不能直接移动到店铺 " + store_id +
                "；请先删除后重新创建");
  }
  const ChosenProfile profile =
      LUMORA_TRY(choose_profile(input, platform, existing, state.paths().local_data_dir));
  // An omitted status means logged out on an update as well as on an insert. The same holds for an
  // omitted message, written as empty, and an omitted enabled flag, written as true: the stored
  // values are replaced, not kept.
  const PlatformLoginStatus status = input.login_status.value_or(PlatformLoginStatus::kLoggedOut);
  // Nothing has been written yet at this point, so the refusal leaves the account as it was.
  if (status == PlatformLoginStatus::kLoggedIn) return fail("不能通过账号档案写入伪造已登录或已验证状态");
  const std::string_view status_name = json::enum_text(status);
  const std::string now = now_text();

  // The time is bound once as ?12 for both columns; on a conflict created_at is not among the
  // updated columns, so an existing account keeps its original one.
  LUMORA_TRY(with_error_text(db::execute_sql(
      connection, kUpsertAccountSql,
      {account_id, store_id, platform, account_label, account_ref, profile.id, profile.name, profile.path,
       status_name, input.status_message.value_or(std::string()), input.enabled.value_or(true), now})));
  LUMORA_TRY(set_primary_account_if_missing(connection, store_id, account_id, now));
  LUMORA_TRY(db::write_audit_event(
      connection, "platform_account.upserted", "platform_account", account_id,
      json::Object{{"storeId", store_id}, {"profileId", profile.id}, {"status", status_name}}));
  LUMORA_TRY(with_error_text(transaction.commit()));
  return command::answer_with_app_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> set_platform_account_status(command::CommandContext& context, std::string account_id,
                                                     PlatformLoginStatus status) {
  // A confirmed login comes only from this computer's own verification.
  if (status == PlatformLoginStatus::kLoggedIn) {
    return fail("不能通过本地控制台标记为已登录；平台验证只能由适配器完成");
  }
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::string now = now_text();
  const std::string_view status_name = json::enum_text(status);
  // The status and its event commit together: an error answered leaves the
  // account as it was.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // The update doubles as the existence check, which saves a separate lookup: the number of
    // changed rows is 1 for a known id and 0 for an unknown one.
    const std::int64_t changed = LUMORA_TRY(with_error_text(
        db::execute_sql(connection, kSetLoginStatusSql, {status_name, kConsoleStatusMessage, now, account_id})));
    // Failing inside the transaction also keeps an event for an account that does not exist out of
    // the audit.
    if (changed == 0) return fail("账号档案 " + account_id + " 不存在");
    // The event carries the same status name and message as the row, so the two agree.
    return db::write_audit_event(connection, "platform_account.login_status_changed", "platform_account", account_id,
                                 json::Object{{"status", status_name}, {"message", kConsoleStatusMessage}});
  }));
  return command::answer_with_app_snapshot(std::move(connection));
}

}  // namespace lumora::stores
