/*
 * Checks one account on this computer and records the result. Each call opens a connection, loads
 * the account's row, takes an observation and only then writes the liveness update and one audit
 * event in a single transaction. Reconnect and health check share run_check and differ by a
 * CheckKind; completing a login has its own body because it also sets the manual-login mark the
 * other two look for. The connection is finally moved into the snapshot answer, so nothing can use
 * it after that.
 */
#include "stores/account_check_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "command/app_state.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/transaction_writes.h"
#include "desktop/desktop_access.h"
#include "stores/account_liveness.h"
#include "stores/account_lookups.h"
#include "stores/login_strategy.h"
#include "stores/login_verification.h"
#include "stores/manual_login.h"

namespace lumora::stores {
namespace {


constexpr std::string_view kEntityType = "platform_account";
constexpr std::string_view kNoJdClientText = "未检测到正在运行的京麦或商家咚咚，不能开始京东账号核对";

std::string missing_account(std::string_view account_id) { return fmt::format("账号档案 {} 不存在", account_id); }

// JD is recognised by the login strategy its platform text maps to, not by comparing names here.
bool uses_jd_client(std::string_view platform) {
  return stores::platform_login_strategy(platform).kind == stores::LoginStrategyKind::kJdMerchantClient;
}

// What reconnect and health check record instead of verifying when the
// operator has not confirmed a login by hand.
LoginObservation unmarked_observation(std::string_view message) {
  // Only the message and the detail are set; the other members keep their defaults. The detail
  // lands under "observation" in the audit, where manualLoginMarked = false tells a skipped
  // verification from one that ran.
  LoginObservation observation;
  observation.message = std::string(message);
  observation.detail = {{"manualLoginMarked", json::Value(false)}, {"mode", json::Value("LOCAL_OBSERVER")}};
  return observation;
}

// The members every account check records: the local observer decided,
// never the platform's own interface.
json::Object audit_detail(std::string_view platform, const LoginObservation& observation) {
  // The observation's detail is copied, because apply_account_liveness still needs the whole
  // observation afterwards. Callers add their own members to the returned object.
  return {{"observation", json::Value(observation.detail)},
          {"platform", json::Value(platform)},
          {"platformApiVerified", json::Value(false)},
          {"verificationSource", json::Value("LOCAL_OBSERVER")}};
}

// Reconnect and health check share everything but the bridge, the counter
// and their texts.
struct CheckKind {
  // Both texts are views and must outlive the check; the two callers pass string literals.
  std::string_view unmarked_message;
  std::string_view action;
  bool reconnect;
};

// A health check of an unmarked JD account, for example, asks for no bridge, verifies nothing,
// writes the unmarked message through the liveness update and records one event, with the
// reconnect counter unchanged.
Result<command::SnapshotAnswer> run_check(const std::filesystem::path& database, const desktop::LoginSurfaces& surfaces,
                                     std::string_view account_id, const CheckKind& kind) {
  auto connection = LUMORA_TRY(db::open_database(database));
  auto account = LUMORA_TRY(load_account_check_context(connection, account_id));
  if (!account) return fail(missing_account(account_id));
  // Taken before the bridge and the verification, which may wait, so the time written is that of
  // the check's start.
  const std::string now = now_text();

  // The bridge runs before anything is written, so its failure leaves the
  // account as it was.
  std::optional<desktop::JdBridgeOutcome> bridge;
  const bool jd = uses_jd_client(account->platform);
  if (kind.reconnect && jd) bridge = LUMORA_TRY(surfaces.desktop_clients().ensure_jd_message_bridge());

  // A mark of blanks alone counts as no mark.
  const bool marked = account->manual_login_marked_at && !is_blank(*account->manual_login_marked_at);
  const LoginObservation observation =
      marked ? verify_platform_login(surfaces, connection, account_id, account->platform, account->account_label,
                                     account->store_id, account->store_name)
             : unmarked_observation(kind.unmarked_message);

  json::Object detail = audit_detail(account->platform, observation);
  detail["identityVerified"] = json::Value(observation.identity_verified);
  if (kind.reconnect) {
    // The status comes from the row loaded at the start, so it is the one from before this check's
    // liveness update.
    detail["previousStatus"] = json::Value(account->login_status);
    detail["performedLocally"] = json::Value(true);
    // Both client members are null when no bridge was asked for, as for a platform other than JD.
    detail["desktopClient"] = bridge ? json::Value(desktop::jd_client_name(bridge->kind)) : json::Value();
    detail["desktopClientStarted"] = bridge ? json::Value(bridge->started) : json::Value();
  } else {
    detail["loginStatus"] = json::Value(account->login_status);
  }
  // What was observed, the count and the event go together or not at all.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    LUMORA_TRY(apply_account_liveness(connection, account_id, now, observation));
    if (kind.reconnect) {
      // The database adds to the stored value, so two overlapping reconnects that find 4 end at 6;
      // writing back a number read earlier could lose one.
      auto counted = db::execute_sql(
          connection, "UPDATE platform_accounts SET reconnect_attempts = reconnect_attempts + 1 WHERE id = ?1",
          {account_id});
      if (!counted) return fail(db::db_error_text(counted.error()));
    }
    return db::write_audit_event(connection, kind.action, kEntityType, account_id, json::Value(std::move(detail)));
  }));
  return command::answer_with_operations_snapshot(std::move(connection));
}


}  // namespace

Result<command::SnapshotAnswer> complete_account_login(const std::filesystem::path& database,
                                                  const desktop::LoginSurfaces& surfaces, std::string_view account_id) {
  auto connection = LUMORA_TRY(db::open_database(database));
  auto account = LUMORA_TRY(load_account_login_context(connection, account_id));
  if (!account) return fail(missing_account(account_id));
  if (uses_jd_client(account->platform)) {
    const auto clients = surfaces.desktop_clients().discover_jd_clients();
    // An empty list fails here too, since none_of is true when there is nothing to test.
    if (std::ranges::none_of(clients, &desktop::JdClientInfo::running)) return fail(std::string(kNoJdClientText));
  }

  // The page is looked at before anything is written, so no write waits on
  // it; the mark replaces the status message a closed window would fall
  // back on.
  const std::string now = now_text();
  const LoginObservation observation =
      verify_platform_login(surfaces, connection, account_id, account->platform, account->account_label,
                            account->store_id, account->store_name, StoredLoadFailure::kReplacedByMark);

  // The audit tells what this verification granted, whatever proven state
  // the account keeps beyond it.
  json::Object detail = audit_detail(account->platform, observation);
  // Both states follow the same flag: a verified identity gives VERIFIED with READ_ONLY_READY,
  // anything else VERIFYING with NOT_INSTALLED.
  detail["verificationState"] = json::Value(observation.identity_verified ? "VERIFIED" : "VERIFYING");
  detail["adapterState"] = json::Value(observation.identity_verified ? "READ_ONLY_READY" : "NOT_INSTALLED");
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // The mark shares the transaction with the liveness update and the event, so a failure in
    // either takes the mark back as well.
    LUMORA_TRY(mark_manual_login(connection, account_id, now));
    LUMORA_TRY(apply_account_liveness(connection, account_id, now, observation));
    return db::write_audit_event(connection, "platform_account.manual_login_marked", kEntityType, account_id,
                                 json::Value(std::move(detail)));
  }));
  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> reconnect_account(const std::filesystem::path& database, const desktop::LoginSurfaces& surfaces,
                                             std::string_view account_id) {
  return run_check(database, surfaces, account_id,
                   {.unmarked_message = "重试已执行；请先完成人工登录确认，再核对本机身份",
                    .action = "platform_account.reconnected",
                    .reconnect = true});
}

// With reconnect false, even a JD account is checked without asking for the message bridge, and no
// attempt is counted.
Result<command::SnapshotAnswer> check_account_health(const std::filesystem::path& database, const desktop::LoginSurfaces& surfaces,
                                                std::string_view account_id) {
  return run_check(database, surfaces, account_id,
                   {.unmarked_message = "尚未完成人工登录确认；不能开始本机身份核对",
                    .action = "platform_account.health_checked",
                    .reconnect = false});
}

// The account id is held by value here, so the view passed on stays valid until the call returns.
Result<command::SnapshotAnswer> account_complete_login_command(command::CommandContext& context, std::string account_id) {
  return complete_account_login(context.state().db_path(), context.login_surfaces(), account_id);
}

Result<command::SnapshotAnswer> account_reconnect_command(command::CommandContext& context, std::string account_id) {
  return reconnect_account(context.state().db_path(), context.login_surfaces(), account_id);
}

Result<command::SnapshotAnswer> account_health_check_command(command::CommandContext& context, std::string account_id) {
  return check_account_health(context.state().db_path(), context.login_surfaces(), account_id);
}

}  // namespace lumora::stores
