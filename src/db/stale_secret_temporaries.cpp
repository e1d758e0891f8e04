#include "db/stale_secret_temporaries.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/secret_files.h"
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

// The key files a settings save kept under a second name
// ("<target>.before-<pid>-<n>", db/secret_files.h) and left when it was
// killed: removed once the process the name gives is gone, since such a
// file may hold a key cleared since. A live process's stays for its save.
void remove_kept_files_of_ended_processes(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<fs::path> ended;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    const std::size_t mark = name.find(KeptSecretFile::kMark);
    if (mark == 0 || mark == std::string_view::npos) continue;
    const std::string_view rest = name.substr(mark + KeptSecretFile::kMark.size());
    const std::size_t dash = rest.find('-');
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + std::min(dash, rest.size()), pid);
    if (error != std::errc() || end != rest.data() + std::min(dash, rest.size()) || pid <= 0) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    const fs::path path = folder / std::string(name);
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ended.push_back(path);
  }
  ::closedir(dir);
  for (const fs::path& path : ended) (void)::unlink(path.c_str());
}

void sweep_under_lock(const fs::path& target) {
  auto lock = platform::FileLock::acquire(target, kLockWait);
  if (lock) platform::remove_stale_temp_files(target);
}

}  // namespace

void remove_stale_secret_temporaries(const platform::AppPaths& paths) {
  remove_kept_files_of_ended_processes(paths.secrets_dir);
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
