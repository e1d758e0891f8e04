/*
 * Reads accounts, approval channels, queued replies and event counts through fixed SQL texts. Each
 * public reader picks one text, binds its arguments by position and lets a mapper turn the columns
 * into a record. Lists go through query_rows, lookups that may find nothing through
 * query_optional_row, and aggregates or EXISTS tests, which yield exactly one row, through
 * query_single_row. The mappers know columns only by index, so a SELECT list and its mapper have
 * to change together. No state is kept between calls, and the readers can be called in any order.
 */
#include "conversations/session_cycle_rows.h"

#include <string>

#include "db/row_list.h"
#include "db/row_readers.h"

namespace lumora::conversations {
namespace {

// Built at start-up because the shared condition is appended to it. That condition names its
// columns through `a`, so the account table must keep this alias. The inner join leaves out an
// account whose store row is missing, and without an ORDER BY the order of the rows is not
// promised.
const std::string kReconnectCandidatesSql =
    "SELECT a.id, a.platform, a.account_label, a.store_id, s.name, a.profile_id, a.account_ref "
    "FROM platform_accounts a JOIN stores s ON s.id = a.store_id WHERE " +
    std::string(kReconnectCandidateCondition);

// The last selected column is a condition, delivered as 0 or 1 for unattended_login. The outer
// parentheses matter: AND binds tighter than OR, so without them a disabled account could enter
// through the second or third branch. In the last branch, '12345' passes and '12a45' fails for its
// letter; the empty text contains no non-digit and would pass the GLOB test, hence the separate
// check against ''.
constexpr std::string_view kReadySessionAccountsSql =
    "SELECT a.id, a.store_id, a.platform, a.account_label, s.name, s.running, "
    "a.auto_reconnect = 0 AND a.login_status = 'LOGGED_IN' "
    "FROM platform_accounts a JOIN stores s ON s.id = a.store_id "
    "WHERE a.enabled = 1 AND ("
    "(a.verification_state = 'VERIFIED' AND a.adapter_state IN ('READ_ONLY_READY', 'DRAFT_READY', 'SEND_READY')) "
    "OR (a.platform IN ('京东', '京东咚咚', 'JD', 'JINGDONG') AND a.manual_login_marked_at IS NOT NULL) "
    "OR (a.platform = '美团' AND a.account_ref <> '' AND a.account_ref NOT GLOB '*[^0-9]*'))";

// Store, platform, target and approval flag come from the channel, while profile, label and login
// states come from its account. A channel is listed only while its account row exists and is
// enabled.
constexpr std::string_view kMonitoredApprovalChannelsSql =
    "SELECT c.id, c.account_id, c.store_id, c.platform, a.profile_id, a.account_label, a.login_status, "
    "a.verification_state, c.target_url, c.auto_approve_enabled "
    "FROM platform_approval_channels c JOIN platform_accounts a ON a.id = c.account_id "
    "WHERE a.enabled = 1 AND c.monitor_enabled = 1 ORDER BY c.updated_at ASC";

constexpr std::string_view kEnabledAccountPlatformSql =
    "SELECT platform FROM platform_accounts WHERE id = ?1 AND enabled = 1";
constexpr std::string_view kEnabledAccountPlatformProfileSql =
    "SELECT platform, profile_id FROM platform_accounts WHERE id = ?1 AND enabled = 1";
// Unlike the two lookups above, this one and the next do not test `enabled`: a disabled account
// still gives its reference and adapter state.
constexpr std::string_view kAccountRefSql = "SELECT account_ref FROM platform_accounts WHERE id = ?1";
constexpr std::string_view kAdapterStateSql = "SELECT adapter_state FROM platform_accounts WHERE id = ?1";

// The account id is compared as a value, never as a pattern, so an id with
// "%" or "_" cannot match other accounts' events. A detail that is not JSON
// is skipped instead of failing the whole test.
constexpr std::string_view kVerifiedReplySql =
    "SELECT EXISTS (SELECT 1 FROM audit_events WHERE action = 'platform.reply_verified' "
    "AND CASE WHEN json_valid(detail_json) THEN json_extract(detail_json, '$.accountId') END = ?1 LIMIT 1)";

// The times are compared as text, which follows time only if both sides have the same fixed-width
// form: '9:59' would sort after '10:00', '09:59' before it. An event exactly at ?2 is counted.
constexpr std::string_view kRouteRecoveriesSinceSql =
    "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.workbench_route_recovered' "
    "AND entity_id = ?1 AND created_at >= ?2";
constexpr std::string_view kRouteDeferralsSinceSql =
    "SELECT COUNT(*) FROM audit_events WHERE action = 'platform.workbench_route_recovery_deferred' "
    "AND entity_id = ?1 AND created_at >= ?2";

// The status alone selects the message; neither its direction nor who wrote it is tested. Reading
// changes nothing, so the same message comes back until its status changes or a newer one is
// queued.
constexpr std::string_view kNewestQueuedReplySql =
    "SELECT id, text FROM messages WHERE conversation_id = ?1 AND status = 'QUEUED_PLATFORM' "
    "ORDER BY created_at DESC, rowid DESC LIMIT 1";

// Over no events COUNT gives 0 but MAX gives NULL; COALESCE turns that into '' so that the second
// column can be read as text.
constexpr std::string_view kDispatchFailureStatsSql =
    "SELECT COUNT(*), COALESCE(MAX(created_at), '') FROM audit_events "
    "WHERE action = 'platform.reply_dispatch_failed' AND entity_id = ?1";

// Swapping two columns of the SELECT would not fail here, since all seven are read as text: the
// values would silently land in the wrong fields.
db::DbResult<ReconnectCandidate> reconnect_candidate(const db::Row& row) {
  return ReconnectCandidate{.account_id = LUMORA_TRY(row.column_text(0)),
                            .platform = LUMORA_TRY(row.column_text(1)),
                            .account_label = LUMORA_TRY(row.column_text(2)),
                            .store_id = LUMORA_TRY(row.column_text(3)),
                            .store_name = LUMORA_TRY(row.column_text(4)),
                            .profile_id = LUMORA_TRY(row.column_text(5)),
                            .account_ref = LUMORA_TRY(row.column_text(6))};
}

// The running flag is passed on as the stored integer, while the computed column 6 becomes a bool.
db::DbResult<ReadySessionAccount> ready_session_account(const db::Row& row) {
  return ReadySessionAccount{.account_id = LUMORA_TRY(row.column_text(0)),
                             .store_id = LUMORA_TRY(row.column_text(1)),
                             .platform = LUMORA_TRY(row.column_text(2)),
                             .account_label = LUMORA_TRY(row.column_text(3)),
                             .store_name = LUMORA_TRY(row.column_text(4)),
                             .store_running = LUMORA_TRY(row.column_int(5)),
                             .unattended_login = LUMORA_TRY(row.column_int(6)) != 0};
}

// Columns 0 to 3 belong to the channel, 4 to 7 to the account, and 8 and 9 to the channel again,
// in the order of the SELECT list.
db::DbResult<MonitoredApprovalChannel> monitored_channel(const db::Row& row) {
  return MonitoredApprovalChannel{.channel_id = LUMORA_TRY(row.column_text(0)),
                                  .account_id = LUMORA_TRY(row.column_text(1)),
                                  .store_id = LUMORA_TRY(row.column_text(2)),
                                  .platform = LUMORA_TRY(row.column_text(3)),
                                  .profile_id = LUMORA_TRY(row.column_text(4)),
                                  .account_label = LUMORA_TRY(row.column_text(5)),
                                  .login_status = LUMORA_TRY(row.column_text(6)),
                                  .verification_state = LUMORA_TRY(row.column_text(7)),
                                  .target_url = LUMORA_TRY(row.column_text(8)),
                                  .auto_approve_enabled = LUMORA_TRY(row.column_int(9))};
}

// For queries with one key and one text column. Callers get three distinct outcomes: a failure, an
// empty optional for no row, and a text, which may itself be empty when the row stores ''.
Result<std::optional<std::string>> optional_text(db::DbConnection& connection, std::string_view sql,
                                                 std::string_view key) {
  return db::query_optional_row(connection, sql, {key}, db::text_column0);
}

// An aggregate always yields its one row.
Result<std::int64_t> count(db::DbConnection& connection, std::string_view sql, std::string_view entity_id,
                           std::string_view since) {
  // Binds the entity as ?1 and the start time as ?2. Both are texts, so a query with the two
  // places exchanged would count wrongly instead of failing.
  return db::with_error_text(db::query_single_row(connection, sql, {entity_id, since}, db::int_column0));
}

}  // namespace

Result<std::vector<ReconnectCandidate>> list_reconnect_candidates(db::DbConnection& connection) {
  return db::query_rows(connection, kReconnectCandidatesSql, reconnect_candidate);
}

Result<std::vector<ReadySessionAccount>> list_ready_session_accounts(db::DbConnection& connection) {
  return db::query_rows(connection, kReadySessionAccountsSql, ready_session_account);
}

Result<std::vector<MonitoredApprovalChannel>> list_monitored_approval_channels(db::DbConnection& connection) {
  return db::query_rows(connection, kMonitoredApprovalChannelsSql, monitored_channel);
}

Result<std::optional<std::string>> read_enabled_account_platform(db::DbConnection& connection,
                                                                 std::string_view account_id) {
  return optional_text(connection, kEnabledAccountPlatformSql, account_id);
}

// Platform and profile id come from one row in one query, so the pair cannot mix two states of the
// account.
Result<std::optional<AccountPlatformProfile>> read_enabled_account_platform_profile(db::DbConnection& connection,
                                                                                    std::string_view account_id) {
  return db::query_optional_row(connection, kEnabledAccountPlatformProfileSql, {account_id},
                                [](const db::Row& row) -> db::DbResult<AccountPlatformProfile> {
                                  return AccountPlatformProfile{.platform = LUMORA_TRY(row.column_text(0)),
                                                                .profile_id = LUMORA_TRY(row.column_text(1))};
                                });
}

// Only builds the text and looks nothing up. It words both cases because the lookups for enabled
// accounts return the same empty optional for a missing and a disabled one.
std::string missing_account_text(std::string_view account_id) {
  return "账号 " + std::string(account_id) + " 不存在或已停用";
}

Result<std::optional<std::string>> read_account_ref(db::DbConnection& connection, std::string_view account_id) {
  return optional_text(connection, kAccountRefSql, account_id);
}

Result<std::optional<std::string>> read_adapter_state(db::DbConnection& connection, std::string_view account_id) {
  return optional_text(connection, kAdapterStateSql, account_id);
}

// EXISTS answers 0 or 1 in a single row, so an account without such an event reads as false and
// not as a missing row.
Result<bool> has_verified_reply(db::DbConnection& connection, std::string_view account_id) {
  return db::with_error_text(db::query_single_row(connection, kVerifiedReplySql, {account_id}, db::flag_column0));
}

Result<std::int64_t> count_route_recoveries_since(db::DbConnection& connection, std::string_view account_id,
                                                  std::string_view since) {
  return count(connection, kRouteRecoveriesSinceSql, account_id, since);
}

Result<std::int64_t> count_route_deferrals_since(db::DbConnection& connection, std::string_view account_id,
                                                 std::string_view since) {
  return count(connection, kRouteDeferralsSinceSql, account_id, since);
}

// An empty optional means that no message of the conversation is queued, which is not a failure.
Result<std::optional<QueuedReply>> read_newest_queued_reply(db::DbConnection& connection,
                                                            std::string_view conversation_id) {
  return db::query_optional_row(connection, kNewestQueuedReplySql, {conversation_id},
                                [](const db::Row& row) -> db::DbResult<QueuedReply> {
                                  return QueuedReply{.message_id = LUMORA_TRY(row.column_text(0)),
                                                     .text = LUMORA_TRY(row.column_text(1))};
                                });
}

// Count and newest time come from the same query and therefore agree: no events give 0 and "",
// three events give 3 and the greatest created_at among them.
Result<DispatchFailureStats> read_dispatch_failure_stats(db::DbConnection& connection, std::string_view entity_id) {
  return db::with_error_text(db::query_single_row(
      connection, kDispatchFailureStatsSql, {entity_id}, [](const db::Row& row) -> db::DbResult<DispatchFailureStats> {
        return DispatchFailureStats{.failures = LUMORA_TRY(row.column_int(0)),
                                    .latest_at = LUMORA_TRY(row.column_text(1))};
      }));
}

}  // namespace lumora::conversations
