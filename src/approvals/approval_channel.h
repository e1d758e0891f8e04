// Approval channels (one background approval page per platform account) as
// the operations view lists them: the record and the read of the rows.
//
// The read only reads: creating the missing prescription-review channels
// before it is the approval subsystem's step. Runs on the caller's
// connection, one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::approvals {

// One row of `platform_approval_channels` with its store's name.
struct PlatformApprovalChannel {
  std::string id;
  std::string account_id;
  std::string store_id;
  std::string platform;
  std::string store_label;
  std::string channel_kind;
  std::string display_name;
  std::string target_url;
  bool monitor_enabled = false;
  bool auto_approve_enabled = false;
  std::string connection_state;
  std::string status_message;
  std::int64_t pending_count = 0;
  std::optional<std::string> last_checked_at;
  std::optional<std::string> last_success_at;
  std::optional<std::string> last_error;
  std::string updated_at;

  friend constexpr auto json_record(const PlatformApprovalChannel*) {
    using C = PlatformApprovalChannel;
    return json::record<C>(
        "PlatformApprovalChannel", json::field("id", &C::id), json::field("account_id", &C::account_id),
        json::field("store_id", &C::store_id), json::field("platform", &C::platform),
        json::field("store_label", &C::store_label), json::field("channel_kind", &C::channel_kind),
        json::field("display_name", &C::display_name), json::field("target_url", &C::target_url),
        json::field("monitor_enabled", &C::monitor_enabled),
        json::field("auto_approve_enabled", &C::auto_approve_enabled),
        json::field("connection_state", &C::connection_state), json::field("status_message", &C::status_message),
        json::field("pending_count", &C::pending_count), json::field("last_checked_at", &C::last_checked_at),
        json::field("last_success_at", &C::last_success_at), json::field("last_error", &C::last_error),
        json::field("updated_at", &C::updated_at));
  }
};

// The name the operations snapshot uses for the same record.
using ApprovalChannel = PlatformApprovalChannel;

// Every channel of an enabled account whose store exists, ordered by
// platform, then store name, then most recently updated; switches true when
// not 0. A NULL or wrongly typed column fails the whole list.
Result<std::vector<PlatformApprovalChannel>> query_approval_channels(db::DbConnection& connection);

}  // namespace lumora::approvals

// The record's codec is compiled once, in approval_channel.cpp.
namespace lumora {
extern template struct json::Codec<approvals::PlatformApprovalChannel>;
}  // namespace lumora
