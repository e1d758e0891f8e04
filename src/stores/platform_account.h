// Platform accounts as read back from `platform_accounts`: the record both
// snapshots show, its row mapping and the two list reads.
//
// Readers only; the account, login and liveness functions write the rows.
// Each read runs on the caller's connection (one thread at a time), inside
// the caller's transaction when it has one, and keeps nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::stores {

// One row of `platform_accounts`, one field per column in column order. The
// stored capabilities_json is shown parsed as `capabilities`.
struct PlatformAccount {
  std::string id;
  std::string store_id;
  std::string platform;
  std::string account_label;
  std::string account_ref;
  std::string profile_id;
  std::string profile_name;
  std::string profile_path;
  PlatformLoginStatus login_status = PlatformLoginStatus::kLoggedOut;
  std::string status_message;
  std::optional<std::string> last_login_at;
  std::optional<std::string> last_heartbeat;
  std::int64_t reconnect_attempts = 0;
  bool auto_reconnect = false;
  std::string adapter_stage;
  std::optional<std::string> manual_login_marked_at;
  std::string verification_state;
  std::optional<std::string> verified_at;
  std::optional<std::string> verified_account_fingerprint;
  std::optional<std::string> verified_store_fingerprint;
  std::string adapter_state;
  std::optional<std::string> adapter_version;
  json::Value capabilities;
  bool enabled = false;
  std::string created_at;
  std::string updated_at;

  friend constexpr auto json_record(const PlatformAccount*) {
    using A = PlatformAccount;
    return json::record<A>(
        "PlatformAccount", json::field("id", &A::id), json::field("store_id", &A::store_id),
        json::field("platform", &A::platform), json::field("account_label", &A::account_label),
        json::field("account_ref", &A::account_ref), json::field("profile_id", &A::profile_id),
        json::field("profile_name", &A::profile_name), json::field("profile_path", &A::profile_path),
        json::field("login_status", &A::login_status), json::field("status_message", &A::status_message),
        json::field("last_login_at", &A::last_login_at), json::field("last_heartbeat", &A::last_heartbeat),
        json::field("reconnect_attempts", &A::reconnect_attempts),
        json::field("auto_reconnect", &A::auto_reconnect), json::field("adapter_stage", &A::adapter_stage),
        json::field("manual_login_marked_at", &A::manual_login_marked_at),
        json::field("verification_state", &A::verification_state), json::field("verified_at", &A::verified_at),
        json::field("verified_account_fingerprint", &A::verified_account_fingerprint),
        json::field("verified_store_fingerprint", &A::verified_store_fingerprint),
        json::field("adapter_state", &A::adapter_state), json::field("adapter_version", &A::adapter_version),
        json::field("capabilities", &A::capabilities), json::field("enabled", &A::enabled),
        json::field("created_at", &A::created_at), json::field("updated_at", &A::updated_at));
  }
};

// An enabled account as the selector-profile list needs it.
struct EnabledPlatformAccount {
  std::string id;
  std::string platform;
  std::string account_label;
};

// Maps one row of the 26 columns of `platform_accounts` in column order:
// login_status through parse_login_status, flags true when not 0, the
// optional texts absent for NULL, capabilities_json parsed (text that is not
// one JSON value gives {"invalidRaw": text}). The first column that is NULL
// where text or an integer is required, or of another type, fails the row.
db::DbResult<PlatformAccount> map_platform_account_row(const db::Row& row);

// Every account, oldest first (created_at, then id), or the database text.
Result<std::vector<PlatformAccount>> load_platform_accounts(db::DbConnection& connection);

// The enabled accounts in the same order.
Result<std::vector<EnabledPlatformAccount>> load_enabled_platform_accounts(db::DbConnection& connection);

}  // namespace lumora::stores

// The record's codec is compiled once, in platform_account.cpp.
namespace lumora {
extern template struct json::Codec<stores::PlatformAccount>;
}  // namespace lumora
