#include "db/recovery/recovery_layout.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "common/text.h"
#include "platform/paths.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;

// The last named component, ignoring trailing separators and "." the way a
// path's file name is usually meant ("/a/b/" names "b"); none for a root or
// a path ending in "..".
std::optional<std::string> last_component(const fs::path& path) {
  std::optional<std::string> last;
  for (const auto& part : path.relative_path()) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// The name that isolates one data folder's recovery copy from another's.
std::optional<std::string> isolation_name(const fs::path& app_data_dir) {
  auto name = last_component(app_data_dir);
  if (!name || !is_valid_utf8(*name) || is_blank(*name)) return std::nullopt;
  return name;
}

}  // namespace

fs::path webview_accounts_relative() { return fs::path("webview2") / "accounts"; }

fs::path profile_lock_target(const fs::path& recovery_dir, std::string_view profile_id) {
  return recovery_dir / kProfileLocksName / std::string(profile_id);
}

Result<fs::path> recovery_dir_for(const fs::path& local_root, const fs::path& app_data_dir) {
  auto name = isolation_name(app_data_dir);
  if (!name) {
    return fail(fmt::format("无法从应用数据目录确定恢复快照隔离标识：{}", app_data_dir.string()));
  }
  return local_root / platform::kRecoveryFolderName / *name;
}

bool is_standard_data_dir(const fs::path& app_data_dir) {
  auto name = isolation_name(app_data_dir);
  return name && *name == platform::kAppIdentifier;
}

bool is_valid_manifest_name(std::string_view name) {
  if (name.size() <= 5 || !name.ends_with(kKeyFileSuffix)) return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return fs::path(name).filename() == fs::path(name);
}

}  // namespace lumora::db
