// The prescription approval channels: one standing link per enabled account
// of a real pharmacy store on JD, Taobao, Meituan or Pinduoduo to that
// platform's own review page, with the seller's two switches (watch the
// page; approve automatically) and the last state the program saw there.
//
// Every caller passes its own connection; the functions run one statement
// at a time, outside any transaction, so the background cycle, snapshot
// loads and commands may all run them at once (the upsert keeps it
// idempotent; the last writer's state stands).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_channel.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// The connection_state texts.
inline constexpr std::string_view kChannelWaiting = "WAITING";
inline constexpr std::string_view kChannelChecking = "CHECKING";
inline constexpr std::string_view kChannelStopped = "STOPPED";
inline constexpr std::string_view kChannelNeedsLogin = "NEEDS_LOGIN";
inline constexpr std::string_view kChannelMonitoring = "MONITORING";
inline constexpr std::string_view kChannelBlocked = "BLOCKED";
inline constexpr std::string_view kChannelError = "ERROR";

inline constexpr std::string_view kPrescriptionChannelKind = "prescription_review";

// The review page of a canonical platform ("jd", "taobao", "meituan",
// "pinduoduo"); none for every other platform.
struct ApprovalChannelTarget {
  std::string_view display_name;
  std::string target_url;
};
std::optional<ApprovalChannelTarget> approval_channel_target(std::string_view canonical_platform);

// "approval-channel-<account id>-prescription", the account id unchanged.
std::string prescription_channel_id(std::string_view account_id);

// Creates the missing channels of enabled accounts of REAL stores on the four
// platforms and refreshes store, platform, name and target of existing ones.
// Stops at the first failing statement with its text; rows written before
// stay.
Status ensure_prescription_approval_channels(db::DbConnection& connection);

// Ensures (unless the connection is inside a transaction that has only
// read; a refused write is left to the next list), then lists the channels
// of enabled accounts ordered by platform, store name and newest update.
Result<std::vector<approvals::PlatformApprovalChannel>> load_approval_channels(db::DbConnection& connection);

// How old a channel's check time may grow while the watch finds its state
// unchanged.
inline constexpr std::chrono::minutes kCheckTimeRenewal{10};

// The background watch's state writer: writes the state, with last_checked_at
// and updated_at set to now, when it differs from the stored one or when the
// stored check time is missing or older than kCheckTimeRenewal; otherwise
// writes nothing. A failure is dropped (the row keeps its previous state).
void update_approval_channel_state(db::DbConnection& connection, std::string_view channel_id,
                                   std::string_view connection_state, std::string_view status_message,
                                   std::int64_t pending_count, const std::optional<std::string>& last_error);

}  // namespace lumora::approvals
