// The rows the platform session code reads: the accounts whose hidden
// session windows are restored, the accounts the cycle visits, the approval
// channels it watches, and the small single-row lookups of the cycle, the
// page probe, reply coalescing and the dispatch back-off.
//
// Every reader runs one query on the caller's connection, binds its values
// by position and reads columns strictly by type. None writes. A reader
// returns the database's failure as its text; a single-row reader tells "no
// row" apart (an empty optional), so each caller decides what a missing row
// means (noted at each reader). List readers return the rows in the order
// the database delivers them, or the first failure and no rows.
//
// Thread-safety: the caller's connection's one-thread rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::conversations {

// The meta keys of the per-conversation message sequence baselines begin so.
inline constexpr std::string_view kSequenceBaselineKeyPrefix = "platform_dom_sequence_v1:";

// An account whose session window the first background cycle restores.
struct ReconnectCandidate {
  std::string account_id;
  std::string platform;
  std::string account_label;
  std::string store_id;
  std::string store_name;
  std::string profile_id;
  std::string account_ref;
};

// An account the cycle's work pass visits, whether its store runs or not.
struct ReadySessionAccount {
  std::string account_id;
  std::string store_id;
  std::string platform;
  std::string account_label;
  std::string store_name;
  std::int64_t store_running = 0;
  // Stored as logged in with automatic reconnection off: the account pass
  // never observes it, so only its work pass sees its window go.
  bool unattended_login = false;
};

// An approval channel the cycle's approval watch visits.
struct MonitoredApprovalChannel {
  std::string channel_id;
  std::string account_id;
  std::string store_id;
  std::string platform;
  std::string profile_id;
  std::string account_label;
  std::string login_status;
  std::string verification_state;
  std::string target_url;
  std::int64_t auto_approve_enabled = 0;
};

struct AccountPlatformProfile {
  std::string platform;
  std::string profile_id;
};

// The newest reply waiting to go out through a conversation's page.
struct QueuedReply {
  std::string message_id;
  std::string text;
};

struct DispatchFailureStats {
  std::int64_t failures = 0;
  std::string latest_at;  // empty when there was none
};

// ---- Lists ----------------------------------------------------------------

// What makes the account `a` one the account pass verifies again: enabled,
// automatic reconnection on, and marked as logged in by hand, logging in or
// logged in, or being verified, verified or expired.
inline constexpr std::string_view kReconnectCandidateCondition =
    "a.enabled = 1 AND a.auto_reconnect = 1 AND (a.manual_login_marked_at IS NOT NULL "
    "OR a.login_status IN ('LOGGING_IN', 'LOGGED_IN') "
    "OR a.verification_state IN ('VERIFYING', 'VERIFIED', 'EXPIRED'))";

// The accounts of kReconnectCandidateCondition, with their store's name.
Result<std::vector<ReconnectCandidate>> list_reconnect_candidates(db::DbConnection& connection);

// Enabled accounts that are verified with a ready adapter, JD accounts
// marked as logged in by hand, and Meituan accounts whose reference is a
// non-empty run of digits; with their store's name and running flag.
Result<std::vector<ReadySessionAccount>> list_ready_session_accounts(db::DbConnection& connection);

// Monitored channels of enabled accounts, the channel updated longest ago
// first.
Result<std::vector<MonitoredApprovalChannel>> list_monitored_approval_channels(db::DbConnection& connection);

// ---- Single rows ----------------------------------------------------------

// The platform of an enabled account; none when the account is missing or
// disabled (the surface command then answers missing_account_text).
Result<std::optional<std::string>> read_enabled_account_platform(db::DbConnection& connection,
                                                                 std::string_view account_id);

// Platform and profile id of an enabled account; none as above (the probe).
Result<std::optional<AccountPlatformProfile>> read_enabled_account_platform_profile(db::DbConnection& connection,
                                                                                    std::string_view account_id);

// "账号 {account id} 不存在或已停用".
std::string missing_account_text(std::string_view account_id);

// The account's reference (its workbench address is built from it); the
// cycle takes none or a failure as the empty text.
Result<std::optional<std::string>> read_account_ref(db::DbConnection& connection, std::string_view account_id);

// The account's adapter state; the cycle takes none or a failure as "".
Result<std::optional<std::string>> read_adapter_state(db::DbConnection& connection, std::string_view account_id);

// Whether the account ever had a reply verified on its page: a
// "platform.reply_verified" event whose detail's accountId is exactly the
// account id. The cycle takes a failure as false.
Result<bool> has_verified_reply(db::DbConnection& connection, std::string_view account_id);

// Route recoveries ("platform.workbench_route_recovered") of the account at
// or after `since` (a timestamp text of the same form as created_at). The
// cycle takes a failure as below its limit.
Result<std::int64_t> count_route_recoveries_since(db::DbConnection& connection, std::string_view account_id,
                                                  std::string_view since);

// The same for deferred recoveries ("platform.workbench_route_recovery_deferred");
// the cycle takes a failure as 0.
Result<std::int64_t> count_route_deferrals_since(db::DbConnection& connection, std::string_view account_id,
                                                 std::string_view since);

// The conversation's newest "QUEUED_PLATFORM" message (of two created at the
// same time, the one inserted later); none when nothing is queued.
Result<std::optional<QueuedReply>> read_newest_queued_reply(db::DbConnection& connection,
                                                            std::string_view conversation_id);

// How many "platform.reply_dispatch_failed" events the entity has and the
// newest one's time ("" without any). The caller applies no back-off on a
// failure.
Result<DispatchFailureStats> read_dispatch_failure_stats(db::DbConnection& connection, std::string_view entity_id);

}  // namespace lumora::conversations
