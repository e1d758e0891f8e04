// The operations snapshot: everything the operations view shows, read anew
// from the database at every call (enabled platform accounts with their
// health, approval channels, the approval queue, approval policies, listing
// drafts, the ERP status and the inventory joined with its products), and
// its JSON text.
//
// The snapshot is not cached here (the regular poll keeps its text, see
// app/poll_cache.h). Loading runs on the caller's connection, one thread at a
// time, and only reads; a caller that wants one committed state for every
// read holds a read transaction around it. The builders and the writer are
// pure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "approvals/approval_channel.h"
#include "approvals/approval_policy.h"
#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "operations/erp_connection_status.h"
#include "operations/listing_draft.h"
#include "operations/operations_inventory_item.h"
#include "operations/workflow_task_view.h"
#include "stores/platform_account.h"
#include "stores/store_start_check.h"

namespace lumora::operations {

// One enabled platform account as the operations view shows it (not the
// stored row: derived texts, its store's label and whether it may start).
struct PlatformAccountView {
  std::string id;
  std::string store_id;
  std::string platform;
  std::string display_name;
  std::string account_ref;
  std::string store_label;
  std::string profile_name;
  std::string profile_path;
  std::string login_status;
  std::string health_status;
  std::string health_message;
  std::string last_checked_at;
  std::optional<std::string> last_login_at;
  std::int64_t reconnect_attempts = 0;
  bool auto_reconnect = false;
  std::string session_scope;
  std::string adapter_stage;
  std::optional<std::string> manual_login_marked_at;
  std::string verification_state;
  std::string adapter_state;
  bool can_start = false;
  std::optional<std::string> start_block_reason;

  friend constexpr auto json_record(const PlatformAccountView*) {
    using A = PlatformAccountView;
    return json::record<A>(
        "PlatformAccountView", json::field("id", &A::id), json::field("store_id", &A::store_id),
        json::field("platform", &A::platform), json::field("display_name", &A::display_name),
        json::field("account_ref", &A::account_ref), json::field("store_label", &A::store_label),
        json::field("profile_name", &A::profile_name), json::field("profile_path", &A::profile_path),
        json::field("login_status", &A::login_status), json::field("health_status", &A::health_status),
        json::field("health_message", &A::health_message), json::field("last_checked_at", &A::last_checked_at),
        json::field("last_login_at", &A::last_login_at), json::field("reconnect_attempts", &A::reconnect_attempts),
        json::field("auto_reconnect", &A::auto_reconnect), json::field("session_scope", &A::session_scope),
        json::field("adapter_stage", &A::adapter_stage),
        json::field("manual_login_marked_at", &A::manual_login_marked_at),
        json::field("verification_state", &A::verification_state),
        json::field("adapter_state", &A::adapter_state), json::field("can_start", &A::can_start),
        json::field("start_block_reason", &A::start_block_reason));
  }
};

struct OperationsSnapshot {
  std::vector<PlatformAccountView> accounts;
  std::vector<approvals::PlatformApprovalChannel> approval_channels;
  std::vector<WorkflowTaskView> approvals;
  std::vector<approvals::ApprovalPolicy> approval_policies;
  std::vector<ListingDraft> listing_drafts;
  ErpConnectionStatus erp;
  std::vector<OperationsInventoryItem> inventory;

  friend constexpr auto json_record(const OperationsSnapshot*) {
    using S = OperationsSnapshot;
    return json::record<S>(
        "OperationsSnapshot", json::field("accounts", &S::accounts),
        json::field("approval_channels", &S::approval_channels), json::field("approvals", &S::approvals),
        json::field("approval_policies", &S::approval_policies), json::field("listing_drafts", &S::listing_drafts),
        json::field("erp", &S::erp), json::field("inventory", &S::inventory));
  }
};

// Store id to store name, and store id to its start check.
using StoreNames = std::map<std::string, std::string, std::less<>>;
using StoreStartChecks = std::map<std::string, stores::StoreStartCheck, std::less<>>;

// The view of one account. Its store's name labels it (the account label
// when the store is unknown); a store without a start check cannot start
// and shows no reason. Health: verification "FAILED" or "EXPIRED" is
// offline, "VERIFIED" with a ready adapter healthy, anything else (compared
// exactly) needs attention.
PlatformAccountView build_operations_account(const stores::PlatformAccount& account, const StoreNames& store_names,
                                             const StoreStartChecks& start_checks);

// A policy as the operations view lists it: task types in their canonical
// spelling (blank ones dropped, order and repeats kept), and conditions as
// an object whose "all" and "any" are arrays (a value of another kind
// becomes an empty array; conditions that are no object become
// {"all":[],"any":[]}); other condition members stay.
approvals::ApprovalPolicy normalize_approval_policy(approvals::ApprovalPolicy policy);

// Reads, in this order: store names, the start check of every store,
// accounts, products, inventory, the ERP status, the approvals, the
// policies, the approval channels and the listing drafts. The first failing
// step ends the load with its text unchanged; nothing is returned in part.
// A store platform that cannot be read for an inventory row shows "本地".
Result<OperationsSnapshot> load_operations_snapshot(db::DbConnection& connection);

// The same reads but the last: the listing drafts are left empty, for a
// caller that keeps them (listing_draft_list.h).
Result<OperationsSnapshot> load_operations_snapshot_without_drafts(db::DbConnection& connection);

// The snapshot as one compact JSON object: members, and the members of every
// nested record, in declared order, absent optional values as null.
std::string serialize_operations_snapshot(const OperationsSnapshot& snapshot);

// The same with `drafts_json`, the JSON text of a list, written as the
// listing drafts instead of the snapshot's own.
std::string serialize_operations_snapshot(const OperationsSnapshot& snapshot, std::string_view drafts_json);

}  // namespace lumora::operations

// The records' codecs are compiled once, in operations_snapshot.cpp.
namespace lumora {
extern template struct json::Codec<operations::PlatformAccountView>;
extern template struct json::Codec<operations::OperationsSnapshot>;
}  // namespace lumora
