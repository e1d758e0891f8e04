/*
 * Reads `platform_accounts` into records: each list read hands db::query_rows an SQL text and the
 * mapper that turns one row into a struct. Mappers address columns by position, so a SELECT list
 * and its mapper are a pair that must change together. A column that cannot be read leaves the
 * mapper at once through LUMORA_TRY, and no half-filled record is returned.
 */
#include "stores/platform_account.h"

#include <string_view>

#include "db/invalid_json_placeholder.h"
#include "db/row_list.h"

namespace lumora::stores {
namespace {

// The positions here are what map_platform_account_row counts on: id is 0, capabilities_json 22,
// updated_at 25. A column added in the middle shifts every later index, and two text columns
// swapped by mistake would still map without an error. The id breaks ties between equal creation
// times, so the order is repeatable.
constexpr std::string_view kPlatformAccountsSql =
    "SELECT id, store_id, platform, account_label, account_ref, profile_id, profile_name, "
    "profile_path, login_status, status_message, last_login_at, last_heartbeat, reconnect_attempts, "
    "auto_reconnect, adapter_stage, manual_login_marked_at, verification_state, verified_at, "
    "verified_account_fingerprint, verified_store_fingerprint, adapter_state, adapter_version, "
    "capabilities_json, enabled, created_at, updated_at FROM platform_accounts "
    "ORDER BY created_at ASC, id ASC";

constexpr std::string_view kEnabledPlatformAccountsSql =
    "SELECT id, platform, account_label FROM platform_accounts WHERE enabled = 1 "
    "ORDER BY created_at, id";

// Indexes 0 to 2 follow kEnabledPlatformAccountsSql, not the full row: column 1 is the platform
// here but store_id in the other mapper, so the two cannot be exchanged.
db::DbResult<EnabledPlatformAccount> map_enabled_account_row(const db::Row& row) {
  EnabledPlatformAccount account;
  account.id = LUMORA_TRY(row.column_text(0));
  account.platform = LUMORA_TRY(row.column_text(1));
  account.account_label = LUMORA_TRY(row.column_text(2));
  return account;
}

}  // namespace

db::DbResult<PlatformAccount> map_platform_account_row(const db::Row& row) {
  PlatformAccount account;
  // The capabilities text is read first, as the other readers of this row do.
  const std::string capabilities_json = LUMORA_TRY(row.column_text(22));
  account.id = LUMORA_TRY(row.column_text(0));
  account.store_id = LUMORA_TRY(row.column_text(1));
  account.platform = LUMORA_TRY(row.column_text(2));
  account.account_label = LUMORA_TRY(row.column_text(3));
  account.account_ref = LUMORA_TRY(row.column_text(4));
  account.profile_id = LUMORA_TRY(row.column_text(5));
  account.profile_name = LUMORA_TRY(row.column_text(6));
  account.profile_path = LUMORA_TRY(row.column_text(7));
  account.login_status = parse_login_status(LUMORA_TRY(row.column_text(8)));
  account.status_message = LUMORA_TRY(row.column_text(9));
  account.last_login_at = LUMORA_TRY(row.column_optional_text(10));
  account.last_heartbeat = LUMORA_TRY(row.column_optional_text(11));
  account.reconnect_attempts = LUMORA_TRY(row.column_int(12));
  account.auto_reconnect = LUMORA_TRY(row.column_int(13)) != 0;
  account.adapter_stage = LUMORA_TRY(row.column_text(14));
  account.manual_login_marked_at = LUMORA_TRY(row.column_optional_text(15));
  account.verification_state = LUMORA_TRY(row.column_text(16));
  account.verified_at = LUMORA_TRY(row.column_optional_text(17));
  account.verified_account_fingerprint = LUMORA_TRY(row.column_optional_text(18));
  account.verified_store_fingerprint = LUMORA_TRY(row.column_optional_text(19));
  account.adapter_state = LUMORA_TRY(row.column_text(20));
  account.adapter_version = LUMORA_TRY(row.column_optional_text(21));
  // The index goes from 21 to 23 because column 22, the capabilities text, was already taken at
  // the top.
  account.enabled = LUMORA_TRY(row.column_int(23)) != 0;
  account.created_at = LUMORA_TRY(row.column_text(24));
  account.updated_at = LUMORA_TRY(row.column_text(25));
  // Parsed only once every column has been read, so a row that fails on a column never gets this
  // far.
  account.capabilities = db::parse_stored_json(capabilities_json);
  return account;
}

Result<std::vector<PlatformAccount>> load_platform_accounts(db::DbConnection& connection) {
  return db::query_rows(connection, kPlatformAccountsSql, map_platform_account_row);
}

Result<std::vector<EnabledPlatformAccount>> load_enabled_platform_accounts(db::DbConnection& connection) {
  return db::query_rows(connection, kEnabledPlatformAccountsSql, map_enabled_account_row);
}

}  // namespace lumora::stores

namespace lumora {
// Pairs with the `extern template` in the header, which stops including files from instantiating
// the codec themselves; without this definition their uses of it would not link.
template struct json::Codec<stores::PlatformAccount>;
}  // namespace lumora
