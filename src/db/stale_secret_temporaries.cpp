#include "db/stale_secret_temporaries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>

#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/user_secret.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempMark = ".tmp-";
// A writer holds a key file's lock for one short save; waiting longer would
// only delay the start, and the holder removes the same temporaries itself.
constexpr std::chrono::milliseconds kLockWait{200};

// The targets in `folder` that have a temporary beside them: each regular
// file "<target>.tmp-<suffix>" names "<target>".
std::set<std::string> targets_with_temporaries(const fs::path& folder) {
  std::set<std::string> targets;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return targets;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    const std::size_t mark = name.find(kTempMark);
    if (mark == 0 || mark == std::string_view::npos || mark + kTempMark.size() == name.size()) continue;
    struct stat info {};
    const fs::path path = folder / std::string(name);
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    targets.insert(std::string(name.substr(0, mark)));
  }
  ::closedir(dir);
  return targets;
}

void sweep_under_lock(const fs::path& target) {
  auto lock = platform::FileLock::acquire(target, kLockWait);
  if (lock) platform::remove_stale_temp_files(target);
}

}  // namespace

void remove_stale_secret_temporaries(const platform::AppPaths& paths) {
  for (const std::string& target : targets_with_temporaries(paths.secrets_dir)) {
    sweep_under_lock(paths.secrets_dir / target);
  }
  const fs::path user_key = platform::user_key_path(paths);
  if (targets_with_temporaries(user_key.parent_path()).contains(user_key.filename().string())) {
    sweep_under_lock(user_key);
  }
}

void remove_stale_temporaries_in(const fs::path& folder) {
  for (const std::string& target : targets_with_temporaries(folder)) sweep_under_lock(folder / target);
}

}  // namespace lumora::db
