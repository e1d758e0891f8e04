// How a background service's status is reported: its row in runtime_state
// (record_service_status), and this process's memory of the last report of
// each service. The memory is what keeps a report that cannot be written —
// a full disk, a database busy past its wait, a damaged file, one that does
// not open: the very failures a service reports — where this process's
// supervisor still finds it: inspect_runtime shows a report kept unwritten
// in place of the row until a later report of the same service is written.
//
// Reports are kept per database file, so two homes opened in one process
// (tests) never see each other's.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "runtime/supervisor_status.h"

namespace lumora::runtime {

// The service whose runs take in what the platforms' pages and clients show:
// "degraded" with the database's text while a message read cannot be stored,
// "running" once one is stored again.
inline constexpr std::string_view kReceptionService = "reception";

// Records the report on `connection` when one is given, else on a connection
// opened on `database_path`; the report is remembered either way, and kept
// for the supervisor when it could not be written. Returns the write's
// failure, which the caller may only say somewhere else (stderr).
Status report_service_status(const std::filesystem::path& database_path, db::DbConnection* connection,
                             std::string_view service, std::string_view status,
                             std::optional<std::string_view> last_error);

// What an intake of the platforms' messages met, as the reception's status:
// a failure the database gives when it cannot store at all (a full disk, a
// lock held past the wait, a damaged file: db::is_storage_failure_text)
// reports it "degraded" with that text; none (a message taken in) reports it
// "running" again when it was degraded; any other failure is the message's
// own business and reports nothing.
void report_reception_outcome(const std::filesystem::path& database_path, db::DbConnection& connection,
                              const std::optional<std::string>& failure);

// The status this process last reported for the service of that database,
// written or not; none before its first report.
std::optional<std::string> last_reported_service_status(const std::filesystem::path& database_path,
                                                        std::string_view service);

// The reports of that database that could not be written, by name.
std::vector<RuntimeServiceStatus> unwritten_service_statuses(const std::filesystem::path& database_path);

}  // namespace lumora::runtime
