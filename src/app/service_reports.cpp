#include "app/service_reports.h"

#include <cstdio>

#include "runtime/runtime_state.h"
#include "runtime/service_status_report.h"

namespace lumora::app {
namespace {

// A status that cannot be written is said on stderr and kept in memory for
// the supervisor; the service goes on regardless.
void record(const std::filesystem::path& database_path, const std::string& service, std::string_view status,
            const std::string& failure) {
  auto written = runtime::report_service_status(database_path, nullptr, service, status, failure);
  if (!written) {
    std::fprintf(stderr, "lumora: the %s service's state could not be recorded: %s\n", service.c_str(),
                 written.error().c_str());
  }
}

}  // namespace

ServiceReports runtime_service_reports(std::filesystem::path database_path) {
  ServiceReports reports;
  reports.failed = [database_path](const std::string& service, const std::string& failure) {
    std::fprintf(stderr, "lumora: the %s service failed: %s\n", service.c_str(), failure.c_str());
    record(database_path, service, runtime::kServiceDegraded, failure);
  };
  reports.restarted = [database_path](const std::string& service, const std::string& failure) {
    std::fprintf(stderr, "lumora: the %s service runs again\n", service.c_str());
    record(database_path, service, runtime::kServiceRunning, failure);
  };
  return reports;
}

}  // namespace lumora::app
