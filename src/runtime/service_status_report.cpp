/*
 * Tries to write a service's status to the database, then files the same report in a process-wide,
 * mutex-guarded map together with whether the write succeeded. The write comes first because its
 * result is part of what is remembered. Reception outcomes pass through a flag and then the
 * remembered status, so a run of stored messages causes no repeated writes.
 */
#include "runtime/service_status_report.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "common/time_text.h"
#include "db/disk_error_texts.h"
#include "runtime/runtime_state.h"

namespace lumora::runtime {
namespace {

struct Report {
  RuntimeServiceStatus status;
  bool written = false;
};

// By database file, then by service name.
class ReportMemory {
 public:
  // Replaces the service's former report, so a written one ends an earlier unwritten one. The key
  // is normalized as text only: "data/./a.db" and "data/a.db" share an entry, while a relative and
  // an absolute path to one file do not.
  void keep(const std::filesystem::path& database, Report report) {
    std::lock_guard lock(mutex_);
    auto& reports = reports_[database.lexically_normal().string()];
    // Copied out first, since the report holding the name is moved from in the next call.
    const std::string name = report.status.name;
    reports.insert_or_assign(name, std::move(report));
  }

  std::optional<std::string> status(const std::filesystem::path& database, std::string_view service) {
    std::lock_guard lock(mutex_);
    auto reports = reports_.find(database.lexically_normal().string());
    if (reports == reports_.end()) return std::nullopt;
    auto report = reports->second.find(std::string(service));
    if (report == reports->second.end()) return std::nullopt;
    return report->second.status.status;
  }

  // Returns copies, so the caller reads them without the lock; the map's order sorts them by name.
  std::vector<RuntimeServiceStatus> unwritten(const std::filesystem::path& database) {
    std::lock_guard lock(mutex_);
    std::vector<RuntimeServiceStatus> kept;
    auto reports = reports_.find(database.lexically_normal().string());
    if (reports == reports_.end()) return kept;
    for (const auto& [name, report] : reports->second) {
      if (!report.written) kept.push_back(report.status);
    }
    return kept;
  }

 private:
  std::mutex mutex_;  // guards reports_
  std::map<std::string, std::map<std::string, Report>> reports_;
};

ReportMemory& memory() {
  static ReportMemory reports;
  return reports;
}

// Whether a reception was ever reported degraded in this process: until
// then a message stored has no report to clear, and the intake's hot path
// skips the look into the memory.
std::atomic<bool> reception_ever_degraded{false};

}  // namespace

Status report_service_status(const std::filesystem::path& database_path, db::DbConnection* connection,
                             std::string_view service, std::string_view status,
                             std::optional<std::string_view> last_error) {
  Report report{.status = {.name = std::string(service),
                           .status = std::string(status),
                           .last_error = last_error ? std::optional<std::string>(*last_error) : std::nullopt,
                           .updated_at = now_offset_text()}};
  // The lambda confines LUMORA_TRY's early return: a database that fails to open still reaches
  // keep() below instead of leaving the function.
  auto written = [&]() -> Status {
    if (connection != nullptr) return record_service_status(*connection, service, status, last_error);
    auto opened = LUMORA_TRY(db::open_database(database_path));
    return record_service_status(opened, service, status, last_error);
  }();
  report.written = written.has_value();
  memory().keep(database_path, std::move(report));
  return written;
}

void report_reception_outcome(const std::filesystem::path& database_path, db::DbConnection& connection,
                              const std::optional<std::string>& failure) {
  if (failure) {
    if (!db::is_storage_failure_text(*failure)) return;
    // Never reset, and shared by all databases; relaxed order is enough because the reports
    // themselves are read under the mutex.
    reception_ever_degraded.store(true, std::memory_order_relaxed);
    (void)report_service_status(database_path, &connection, kReceptionService, kServiceDegraded, *failure);
    return;
  }
  if (!reception_ever_degraded.load(std::memory_order_relaxed)) return;
  // An absent status also compares unequal, so a database without a reception report stops here.
  // After "degraded", the first success reports "running" and the next ones return.
  if (memory().status(database_path, kReceptionService) != kServiceDegraded) return;
  (void)report_service_status(database_path, &connection, kReceptionService, kServiceRunning, std::nullopt);
}

std::optional<std::string> last_reported_service_status(const std::filesystem::path& database_path,
                                                        std::string_view service) {
  return memory().status(database_path, service);
}

std::vector<RuntimeServiceStatus> unwritten_service_statuses(const std::filesystem::path& database_path) {
  return memory().unwritten(database_path);
}

}  // namespace lumora::runtime
