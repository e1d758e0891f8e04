#include "db/audit_writer.h"

#include <array>
#include <string>

#include "common/json/json.h"
#include "common/time_text.h"

namespace lumora::db {
namespace {

constexpr std::string_view kInsertAuditEvent =
    "INSERT INTO audit_events (action, entity_type, entity_id, detail_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";

// Emitted every few seconds per account while sessions are polled; storing
// them would bury every other event of the activity list.
constexpr std::array<std::string_view, 4> kUnrecordedProbeActions = {
    "platform.work_probed",
    "platform.work_probe_standby",
    "platform.surface_probed",
    "platform.jd_cdp_probed",
};

}  // namespace

bool is_unrecorded_probe_action(std::string_view action) {
  for (std::string_view probe : kUnrecordedProbeActions) {
    if (action == probe) return true;
  }
  return false;
}

Status write_audit_event(DbConnection& connection, std::string_view action,
                         std::string_view entity_type, std::string_view entity_id,
                         const json::Value& detail) {
  if (is_unrecorded_probe_action(action)) return {};
  // json::Value objects keep their members in byte order of the keys, so the
  // text comes out sorted at every level.
  std::string detail_json = json::to_text(detail);
  auto inserted = execute_sql(connection, kInsertAuditEvent,
                                  {action, entity_type, entity_id, std::move(detail_json), now_text()});
  if (!inserted) return fail(db_error_text(inserted.error()));
  return {};
}

}  // namespace lumora::db
