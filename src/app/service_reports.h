// How the program reports its background services' failures: a line on
// stderr for whoever watches the process, and the service's row in
// runtime_state ("degraded" with the failure until it runs again, then
// "running"), which get_runtime_supervisor shows; a row that cannot be
// written is kept in memory for it (runtime/service_status_report.h).
//
// Thread-safety: the reports open their own connection on each call, so any
// service thread may make them.
#pragma once

#include <filesystem>

#include "app/background_services.h"

namespace lumora::app {

ServiceReports runtime_service_reports(std::filesystem::path database_path);

}  // namespace lumora::app
