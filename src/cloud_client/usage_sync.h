// The usage sync: model calls stored in ai_model_call_records travel to the
// cloud service as usage reports through the offline queue, with no action
// of the seller. Each run takes the calls after the identity's position, at
// most 100, in the order they were written, turns each into one report
// under the key "local:{customerId}:{record id}" and appends them with one
// rewrite of the queue; the flush of the same cloud pass then sends them.
//
// The position is the last call queued, kept as its (created_at, id)
// (lastUsageSyncAt, lastUsageSyncId); a run takes the calls written after
// that call, in the order they were written, whatever time they carry: a
// connection test's call is stamped with the moment it began and lands
// after the calls made meanwhile, and calls that share one created_at
// across the 100-row limit are all reported. A position whose call is not
// in the table goes on from its time. A call the full queue could not
// take is not passed: the position stops before it and a later run, after a
// flush made room, queues it. The position only moves forward, so two passes
// that overlap (the periodic one and the sync command, or two processes)
// never move it back.
//
// Each report carries the call's own outcome ("success" or "failed"), its
// tokens (a negative count as 0) and a cost of 0: the records hold no price.
//
// Thread-safety: any thread; the queue and the identity are changed under
// their file locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_client/cloud_identity.h"
#include "common/json/value.h"
#include "common/result.h"

namespace lumora::cloud_client {

inline constexpr std::size_t kUsageSyncBatch = 100;
inline constexpr std::string_view kUsageSyncStart = "1970-01-01T00:00:00Z";

// One row of ai_model_call_records as the sync reads it.
struct StoredModelCall {
  std::string id;
  std::string provider;
  std::string model;
  std::string operation;
  std::string status;
  std::optional<std::string> error_kind;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  std::string created_at;
};

// "auto_approval" when the operation contains "approval" (letter case as
// written), else "customer_service".
std::string_view usage_feature_of_operation(std::string_view operation);

// "local:{customerId}:{record id}", both copied unchanged.
std::string usage_sync_key(std::string_view customer_id, std::string_view record_id);

// The report of one stored call: the usage payload's members without
// errorReason for a call that succeeded, the call's error kind as
// errorReason for one that failed, and a cost of 0.
json::Value usage_sync_payload(const CloudIdentity& identity, const StoredModelCall& call);

struct UsageSyncOutcome {
  std::size_t read = 0;    // calls read after the position
  std::size_t queued = 0;  // of them, now in the queue
  // True when the queue was full and the calls after `queued` wait for a
  // later run.
  bool queue_full = false;
};

// One run for `identity` (check_cloud_ready's). Without a customerId it
// does nothing. Errors: the database's texts, the queue's and the
// identity's; the position then stays where it was. The caller's identity
// gets the new position.
Result<UsageSyncOutcome> sync_usage_records(const command::AppState& state, CloudIdentity& identity);

}  // namespace lumora::cloud_client
