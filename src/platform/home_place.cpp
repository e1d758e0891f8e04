/*
 * Keeps a process-wide list of opened homes, each with the device and inode its data folder and
 * database file had when remembered. Remembering replaces the entry for the same data folder, and
 * checking stats both places afresh for the entries whose roots contain the target. Homes and
 * roots are matched as normalized path text, without asking the file system. One mutex guards the
 * list.
 */
#include "platform/home_place.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// Which file a name leads to: the same device and inode is the same file,
// wherever it has been moved on that device.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct RememberedHome {
  fs::path data_dir;
  fs::path database_path;
  // The folders whose files belong to the home: checked against it.
  std::vector<fs::path> roots;
  FileIdentity data_folder;
  FileIdentity database;
};

std::mutex homes_mutex;
std::vector<RememberedHome>& remembered_homes() {
  static std::vector<RememberedHome> homes;
  return homes;
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{.device = info.st_dev, .inode = info.st_ino};
}

// Compares whole components, so /a/bc is not inside /a/b, while a root counts as inside itself. A
// root written "/a/b/" ends in an empty component; the second condition accepts the mismatch
// there.
bool is_inside(const fs::path& target, const fs::path& root) {
  const auto [in_root, in_target] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  return in_root == root.end() || (std::next(in_root) == root.end() && in_root->empty());
}

// The caller must hold homes_mutex, which cannot be locked twice by one thread.
void forget_locked(const fs::path& data_dir) {
  auto& homes = remembered_homes();
  std::erase_if(homes, [&](const RememberedHome& home) { return home.data_dir == data_dir; });
}

}  // namespace

void remember_home_in_place(const AppPaths& paths) {
  const fs::path data_dir = paths.data_dir.lexically_normal();
  const auto data_folder = identity_of(data_dir);
  const auto database = identity_of(paths.database_path);
  std::lock_guard lock(homes_mutex);
  forget_locked(data_dir);
  // The old entry is already erased, so a home that cannot be identified stays unremembered and
  // its paths pass the check.
  if (!data_folder || !database) return;
  remembered_homes().push_back(RememberedHome{
      .data_dir = data_dir,
      .database_path = paths.database_path.lexically_normal(),
      .roots = {data_dir, paths.recovery_dir.lexically_normal(),
                (paths.config_dir / kAppIdentifier).lexically_normal()},
      .data_folder = *data_folder,
      .database = *database,
  });
}

void forget_home_in_place(const AppPaths& paths) {
  std::lock_guard lock(homes_mutex);
  forget_locked(paths.data_dir.lexically_normal());
}

Status check_home_in_place(const fs::path& target) {
  const fs::path place = target.lexically_normal();
  std::lock_guard lock(homes_mutex);
  for (const RememberedHome& home : remembered_homes()) {
    if (std::none_of(home.roots.begin(), home.roots.end(),
                     [&](const fs::path& root) { return is_inside(place, root); })) {
      continue;
    }
    // A failed stat yields no identity, which never equals a stored one, so a removed folder is
    // refused like a replaced one.
    if (identity_of(home.data_dir) == home.data_folder && identity_of(home.database_path) == home.database) {
      continue;
    }
    return fail(std::string(kHomeMovedText) + home.data_dir.string() + std::string(kHomeMovedAdvice));
  }
  return {};
}

}  // namespace lumora::platform
