/*
 * Reads rows of erp_connections in two shapes: full records for display, and the three-column
 * endpoint that tells where a connection leads. Each query pairs a SQL constant with a row reader
 * that takes columns by position, and the db helpers run the two together. Whether a key is held
 * is not in the table, so the full list gets that flag from the caller's set after the rows are
 * read.
 */
#include "operations/erp_connection.h"

#include <algorithm>
#include <string_view>

#include "common/json/text_reader.h"
#include "db/invalid_json_placeholder.h"
#include "db/row_list.h"
#include "db/row_readers.h"

namespace lumora::operations {
namespace {

constexpr std::string_view kListErpConnectionsSql =
    "SELECT id, name, provider, base_url, tenant, status, enabled, config_json, last_test_at, "
    "last_sync_at, last_error, sync_cursor, created_at, updated_at FROM erp_connections "
    "ORDER BY updated_at DESC, id";
constexpr std::string_view kReadEndpointSql =
    "SELECT provider, base_url, config_json FROM erp_connections WHERE id = ?1";
constexpr std::string_view kReadEnabledEndpointSql =
    "SELECT provider, base_url, config_json FROM erp_connections WHERE id = ?1 AND enabled = 1";
// Same order as the full list, so this is that list's first enabled row. A write that renews
// updated_at, as recording a connection test does, can therefore make another connection the
// current one.
constexpr std::string_view kCurrentErpConnectionSql =
    "SELECT id FROM erp_connections WHERE enabled = 1 ORDER BY updated_at DESC, id LIMIT 1";

// The indexes follow the column order of kListErpConnectionsSql; a column added or moved there
// must be changed here too.
db::DbResult<ErpConnection> read_erp_connection_row(const db::Row& row) {
  ErpConnection erp;
  erp.id = LUMORA_TRY(row.column_text(0));
  erp.name = LUMORA_TRY(row.column_text(1));
  erp.provider = LUMORA_TRY(row.column_text(2));
  erp.base_url = LUMORA_TRY(row.column_text(3));
  erp.tenant = LUMORA_TRY(row.column_text(4));
  erp.status = parse_erp_connection_state(LUMORA_TRY(row.column_text(5)));
  erp.enabled = LUMORA_TRY(row.column_int(6)) != 0;
  erp.config = db::parse_stored_json(LUMORA_TRY(row.column_text(7)));
  erp.last_test_at = LUMORA_TRY(row.column_optional_text(8));
  erp.last_sync_at = LUMORA_TRY(row.column_optional_text(9));
  erp.last_error = LUMORA_TRY(row.column_optional_text(10));
  erp.sync_cursor = LUMORA_TRY(row.column_optional_text(11));
  erp.created_at = LUMORA_TRY(row.column_text(12));
  erp.updated_at = LUMORA_TRY(row.column_text(13));
  return erp;
}

db::DbResult<ErpEndpoint> read_endpoint_row(const db::Row& row) {
  ErpEndpoint endpoint{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1)), json::Value::object()};
  // Text that does not parse leaves the empty object set above, so a damaged config does not fail
  // the read; a column that cannot be read still does.
  if (auto config = json::parse(LUMORA_TRY(row.column_text(2)))) endpoint.config = std::move(*config);
  return endpoint;
}

}  // namespace

Result<std::vector<ErpConnection>> list_erp_connections(
    db::DbConnection& connection, const std::set<std::string, std::less<>>& ids_with_key) {
  auto connections = LUMORA_TRY(db::query_rows(connection, kListErpConnectionsSql, read_erp_connection_row));
  for (ErpConnection& erp : connections) erp.has_api_key = ids_with_key.contains(erp.id);
  return connections;
}

Result<std::vector<ErpConnection>> list_enabled_erp_connections(db::DbConnection& connection) {
  // Disabled rows are read too and dropped afterwards, so an unreadable column in a disabled row
  // also fails this list. The empty id set leaves has_api_key false.
  auto connections = LUMORA_TRY(list_erp_connections(connection, {}));
  std::erase_if(connections, [](const ErpConnection& erp) { return !erp.enabled; });
  return connections;
}

Result<std::optional<ErpEndpoint>> read_erp_endpoint(db::DbConnection& connection, std::string_view id,
                                                     ErpRowFilter filter) {
  const std::string_view sql = filter == ErpRowFilter::kEnabledOnly ? kReadEnabledEndpointSql : kReadEndpointSql;
  return db::query_optional_row(connection, sql, {id}, read_endpoint_row);
}

Result<std::optional<std::string>> current_erp_connection_id(db::DbConnection& connection) {
  return db::query_optional_row(connection, kCurrentErpConnectionSql, {}, db::text_column0);
}

}  // namespace lumora::operations

namespace lumora {
// Matches the extern template declaration in the header; without this definition, code relying on
// that declaration would not link.
template struct json::Codec<operations::ErpConnection>;
}  // namespace lumora
