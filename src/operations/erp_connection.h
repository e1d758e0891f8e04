// ERP connections as the application snapshot shows them, and the two list
// reads.
//
// Readers only; the ERP commands write the rows. API keys never reach the
// database: a record only says whether the caller holds one in memory. Runs
// on the caller's connection, one thread at a time.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::operations {

// One row of `erp_connections`, with `config_json` shown parsed as `config`.
struct ErpConnection {
  std::string id;
  std::string name;
  std::string provider;
  std::string base_url;
  std::string tenant;
  ErpConnectionState status = ErpConnectionState::kDisconnected;
  bool enabled = false;
  bool has_api_key = false;
  std::optional<std::string> last_test_at;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> last_error;
  std::optional<std::string> sync_cursor;
  json::Value config;
  std::string created_at;
  std::string updated_at;

  friend constexpr auto json_record(const ErpConnection*) {
    using E = ErpConnection;
    return json::record<E>(
        "ErpConnection", json::field("id", &E::id), json::field("name", &E::name),
        json::field("provider", &E::provider), json::field("base_url", &E::base_url),
        json::field("tenant", &E::tenant), json::field("status", &E::status), json::field("enabled", &E::enabled),
        json::field("has_api_key", &E::has_api_key), json::field("last_test_at", &E::last_test_at),
        json::field("last_sync_at", &E::last_sync_at), json::field("last_error", &E::last_error),
        json::field("sync_cursor", &E::sync_cursor), json::field("config", &E::config),
        json::field("created_at", &E::created_at), json::field("updated_at", &E::updated_at));
  }
};

// Every connection, enabled or not, most recently updated first (ties by
// id). has_api_key is true for the ids in `ids_with_key`; status through
// parse_erp_connection_state; config_json that is not JSON gives
// {"invalidRaw": text}. A NULL or wrongly typed column fails the list.
Result<std::vector<ErpConnection>> list_erp_connections(db::DbConnection& connection,
                                                        const std::set<std::string, std::less<>>& ids_with_key);

// The enabled connections in the same order, all with has_api_key false.
Result<std::vector<ErpConnection>> list_enabled_erp_connections(db::DbConnection& connection);

// What tells a stored connection's kind (local fixture or remote ERP) and
// where a remote one answers: its provider, base address and config (text
// that is not JSON read as the empty object).
struct ErpEndpoint {
  std::string provider;
  std::string base_url;
  json::Value config;
};

enum class ErpRowFilter { kAny, kEnabledOnly };

// The endpoint of the connection `id` (exact match); none when there is no
// such row, or it is disabled and `filter` asks for enabled rows only.
Result<std::optional<ErpEndpoint>> read_erp_endpoint(db::DbConnection& connection, std::string_view id,
                                                     ErpRowFilter filter);

// The current connection: the enabled one most recently updated (ties by
// id), as the operations view shows it and as the synchronisation and the
// automatic-listing switch act on it; none when no connection is enabled.
Result<std::optional<std::string>> current_erp_connection_id(db::DbConnection& connection);

}  // namespace lumora::operations

// The record's codec is compiled once, in erp_connection.cpp.
namespace lumora {
extern template struct json::Codec<operations::ErpConnection>;
}  // namespace lumora
