// Stores as the application snapshot lists them: the record with the start
// conditions of the store's primary account, its row mapping and the list
// read.
//
// Readers only. The list read runs on the caller's connection (one thread at
// a time) and keeps nothing; the start conditions are a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::stores {

// One store as the snapshot shows it.
struct StoreSummary {
  std::string id;
  std::string name;
  std::string platform;
  std::string account_label;
  std::string integration_kind;
  std::string runtime_state;
  std::optional<std::string> primary_account_id;
  std::optional<std::string> runtime_updated_at;
  bool can_start = true;
  std::optional<std::string> start_block_reason;
  std::string status;
  std::string mode;
  std::string profile_path;
  std::string last_heartbeat;
  std::string health_message;

  friend constexpr auto json_record(const StoreSummary*) {
    using S = StoreSummary;
    return json::record<S>(
        "StoreSummary", json::field("id", &S::id), json::field("name", &S::name),
        json::field("platform", &S::platform), json::field("account_label", &S::account_label),
        json::field("integration_kind", &S::integration_kind), json::field("runtime_state", &S::runtime_state),
        json::field("primary_account_id", &S::primary_account_id),
        json::field("runtime_updated_at", &S::runtime_updated_at), json::field("can_start", &S::can_start),
        json::field("start_block_reason", &S::start_block_reason), json::field("status", &S::status),
        json::field("mode", &S::mode), json::field("profile_path", &S::profile_path),
        json::field("last_heartbeat", &S::last_heartbeat), json::field("health_message", &S::health_message));
  }
};

// What the snapshot's start conditions look at: the store's own columns and
// those of the account named by its primary_account_id, all absent when no
// account row has that id.
struct StoreStartFacts {
  std::string_view store_id;
  std::string_view store_platform;
  std::string_view integration_kind;
  std::optional<std::string_view> primary_account_id;
  std::optional<std::string_view> account_store_id;
  std::optional<std::string_view> account_platform;
  std::optional<std::int64_t> account_enabled;
  std::optional<std::string_view> account_verification_state;
  std::optional<std::string_view> account_login_status;
  std::optional<std::string_view> account_adapter_state;
};

// The reason of the first failed start condition, or none when the store may
// start. Only a store whose integration_kind is exactly "REAL" is checked, in
// this order: a primary account is named; its row exists and belongs to the
// store; it is on the same platform; it is enabled; it is exactly
// "VERIFIED" and its login status exactly "LOGGED_IN"; its adapter state is exactly one of the ready states (the
// permission block has its own message). Never fails.
std::optional<std::string> store_start_block_reason(const StoreStartFacts& facts);

// Maps one row of the stores query (s.id, s.name, s.platform,
// s.account_label, s.running, s.reply_mode, s.profile_path, s.last_heartbeat,
// s.health_message, s.integration_kind, s.runtime_state,
// s.primary_account_id, s.runtime_updated_at, pa.verification_state,
// pa.adapter_state, pa.store_id, pa.platform, pa.enabled, pa.login_status),
// deriving status
// ("running" while running is not 0, else runtime_state with A-Z lowered)
// and the start conditions. A NULL or wrongly typed column fails.
db::DbResult<StoreSummary> map_store_summary_row(const db::Row& row);

// Every store, oldest first (created_at, then id), with its primary account
// joined, or the database text.
Result<std::vector<StoreSummary>> load_store_summaries(db::DbConnection& connection);

}  // namespace lumora::stores

// The record's codec is compiled once, in store_summary.cpp.
namespace lumora {
extern template struct json::Codec<stores::StoreSummary>;
}  // namespace lumora
