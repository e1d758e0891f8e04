/*
 * Builds the application's list of stores with one query that joins each store to its primary
 * account, so the start conditions need no further reads. Each row is mapped to a record, and the
 * same mapping gathers the store's and the account's columns into facts for a pure check, whose
 * answer fills both the reason and the can-start flag. The mapping reads columns by position,
 * which ties it to the query's column order.
 */
#include "stores/store_summary.h"

#include "common/text.h"
#include "db/row_list.h"
#include "domain/enumerations.h"
#include "domain/platform_names.h"
#include "stores/store_start_check.h"

namespace lumora::stores {
namespace {

// The LEFT JOIN keeps a store whose primary account is unset or has no row; its pa columns then
// come back NULL. The id breaks ties between equal created_at values, so such stores keep a fixed
// order from read to read.
constexpr std::string_view kStoreSummariesSql =
    "SELECT s.id, s.name, s.platform, s.account_label, s.running, s.reply_mode, s.profile_path, "
    "s.last_heartbeat, s.health_message, s.integration_kind, s.runtime_state, s.primary_account_id, "
    "s.runtime_updated_at, pa.verification_state, pa.adapter_state, pa.store_id, pa.platform, "
    "pa.enabled, pa.login_status FROM stores s LEFT JOIN platform_accounts pa ON pa.id = s.primary_account_id "
    "ORDER BY s.created_at ASC, s.id ASC";

constexpr std::string_view kRealIntegration = "REAL";
constexpr std::string_view kVerified = "VERIFIED";
constexpr std::string_view kBlockedPermission = "BLOCKED_PERMISSION";
constexpr std::string_view kReadyAdapterStates[] = {"SEND_READY", "DRAFT_READY", "READ_ONLY_READY"};

// The view borrows the string inside `text`, so the caller's optional must outlive it.
std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

std::optional<std::string> store_start_block_reason(const StoreStartFacts& facts) {
  auto blocked = [](StartBlock reason) { return std::optional<std::string>(start_block_text(reason)); };
  if (facts.integration_kind != kRealIntegration) return std::nullopt;
  if (!facts.primary_account_id) return blocked(StartBlock::kNoPrimaryAccount);
  // An account row that the join did not find shows up as an absent store id, so this one test
  // covers both a missing account and one bound to another store.
  if (!facts.account_store_id || *facts.account_store_id != facts.store_id) {
    return blocked(StartBlock::kAccountNotBound);
  }
  // Comes before the enabled test, so a disabled account on another platform is reported as the
  // mismatch.
  if (!facts.account_platform || !domain::same_platform(facts.store_platform, *facts.account_platform)) {
    return blocked(StartBlock::kPlatformMismatch);
  }
  if (!facts.account_enabled || *facts.account_enabled == 0) return blocked(StartBlock::kAccountDisabled);
  // An absent state compares unequal to the constant, so it is reported as not verified too.
  if (facts.account_verification_state != kVerified) return blocked(StartBlock::kNotVerified);
  if (!facts.account_login_status ||
      parse_login_status(*facts.account_login_status) != PlatformLoginStatus::kLoggedIn) {
    return blocked(StartBlock::kNotVerified);
  }
  if (facts.account_adapter_state == kBlockedPermission) return blocked(StartBlock::kPermissionBlocked);
  for (std::string_view ready : kReadyAdapterStates) {
    if (facts.account_adapter_state == ready) return std::nullopt;
  }
  return blocked(StartBlock::kObserverNotReady);
}

db::DbResult<StoreSummary> map_store_summary_row(const db::Row& row) {
  StoreSummary store;
  store.id = LUMORA_TRY(row.column_text(0));
  store.name = LUMORA_TRY(row.column_text(1));
  store.platform = LUMORA_TRY(row.column_text(2));
  store.account_label = LUMORA_TRY(row.column_text(3));
  const bool running = LUMORA_TRY(row.column_int(4)) != 0;
  store.mode = LUMORA_TRY(row.column_text(5));
  store.profile_path = LUMORA_TRY(row.column_text(6));
  store.last_heartbeat = LUMORA_TRY(row.column_text(7));
  store.health_message = LUMORA_TRY(row.column_text(8));
  store.integration_kind = LUMORA_TRY(row.column_text(9));
  store.runtime_state = LUMORA_TRY(row.column_text(10));
  store.primary_account_id = LUMORA_TRY(row.column_optional_text(11));
  store.runtime_updated_at = LUMORA_TRY(row.column_optional_text(12));
  const auto verification_state = LUMORA_TRY(row.column_optional_text(13));
  const auto adapter_state = LUMORA_TRY(row.column_optional_text(14));
  const auto account_store_id = LUMORA_TRY(row.column_optional_text(15));
  const auto account_platform = LUMORA_TRY(row.column_optional_text(16));
  const auto account_enabled = LUMORA_TRY(row.column_optional_int(17));
  const auto login_status = LUMORA_TRY(row.column_optional_text(18));

  // A row with running 1 and runtime_state "PAUSED" gives "running"; with running 0 it gives
  // "paused".
  store.status = running ? std::string("running") : ascii_lower(store.runtime_state);
  // The facts only borrow from `store` and the locals above, which outlive the call; the returned
  // reason owns its text.
  store.start_block_reason = store_start_block_reason(StoreStartFacts{
      .store_id = store.id,
      .store_platform = store.platform,
      .integration_kind = store.integration_kind,
      .primary_account_id = optional_view(store.primary_account_id),
      .account_store_id = optional_view(account_store_id),
      .account_platform = optional_view(account_platform),
      .account_enabled = account_enabled,
      .account_verification_state = optional_view(verification_state),
      .account_login_status = optional_view(login_status),
      .account_adapter_state = optional_view(adapter_state),
  });
  store.can_start = !store.start_block_reason.has_value();
  return store;
}

Result<std::vector<StoreSummary>> load_store_summaries(db::DbConnection& connection) {
  return db::query_rows(connection, kStoreSummariesSql, map_store_summary_row);
}

}  // namespace lumora::stores

namespace lumora {
template struct json::Codec<stores::StoreSummary>;
}  // namespace lumora
