#include "jd_client/jd_client_lock.h"

#include <string>

namespace lumora::jd_client {

Result<std::optional<platform::FileLock>> lock_jd_client_pages(const JdDevToolsEndpoint& endpoint,
                                                               std::chrono::milliseconds wait) {
  if (endpoint.lock_folder.empty()) return std::optional<platform::FileLock>();
  const std::string name = "jd-client-pages-" + std::to_string(endpoint.port);
  auto lock = platform::FileLock::acquire(endpoint.lock_folder / name, wait);
  if (!lock) {
    if (lock.error() == platform::kFileLockTimeout) return fail(std::string(kJdClientBusyText));
    return std::unexpected(std::move(lock).error());
  }
  return std::optional<platform::FileLock>(std::move(*lock));
}

}  // namespace lumora::jd_client
