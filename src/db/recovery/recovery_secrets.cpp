#include "db/recovery/recovery_secrets.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json/json.h"
#include "common/system_error.h"
#include "common/text.h"
#include "db/recovery/file_copy.h"
#include "db/recovery/recovery_layout.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;
using namespace recovery_files;

// Key files are readable by their owner only, like the live ones.
constexpr mode_t kSecretFolderMode = 0700;
constexpr mode_t kManifestMode = 0600;

fs::path secrets_in(const fs::path& folder) { return folder / platform::kSecretsFolderName; }

// Copies the key files and returns the names copied.
Result<std::vector<std::string>> copy_key_files(const fs::path& live_secrets,
                                                const fs::path& copy_secrets) {
  std::vector<std::string> names;
  if (look_at(live_secrets).kind != EntryKind::kDirectory) return names;
  std::error_code error;
  fs::directory_iterator it(live_secrets, error);
  if (error) return fail(fmt::format("无法读取加密凭据目录：{}", error_code_text(error)));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path entry = it->path();
    auto facts = read_entry_facts(entry);
    if (!facts) return fail(fmt::format("无法读取加密凭据条目：{}", facts.error()));
    if (facts->kind != EntryKind::kRegular) continue;
    const std::string name = entry.filename().string();
    if (!is_valid_utf8(name) || !is_valid_manifest_name(name)) continue;
    if (auto copied = copy_file_replacing(entry, copy_secrets / name, Durability::kSynced); !copied) {
      return fail(fmt::format("无法备份加密凭据 {}：{}", name, copied.error()));
    }
    names.push_back(name);
  }
  if (error) return fail(fmt::format("无法读取加密凭据条目：{}", error_code_text(error)));
  return names;
}

// The manifest's names, or the warning that makes the restore pass over it.
Result<std::vector<std::string>> read_manifest(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return fail(fmt::format("无法读取加密凭据恢复清单：{}", text.error()));
  auto names = json::from_text<std::vector<std::string>>(*text);
  if (!names) return fail(fmt::format("加密凭据恢复清单无效：{}", names.error().text()));
  // Every name is checked before any file is copied: a manifest that names
  // something outside the key folder is not trusted for its other names either.
  for (const auto& name : *names) {
    if (!is_valid_manifest_name(name)) return fail("加密凭据恢复清单包含非法文件名");
  }
  return std::move(*names);
}

}  // namespace

Status copy_secret_files_to_recovery(const fs::path& data_dir, const fs::path& current_state_dir) {
  const fs::path copy_secrets = secrets_in(current_state_dir);
  if (auto created = create_folders(copy_secrets, kSecretFolderMode); !created) {
    return fail(fmt::format("无法创建加密凭据恢复目录：{}", created.error()));
  }
  auto names = LUMORA_TRY(copy_key_files(secrets_in(data_dir), copy_secrets));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::string manifest = json::to_text(names);
  if (auto written = write_file_replacing(current_state_dir / kSecretManifestName, manifest, kManifestMode);
      !written) {
    return fail(fmt::format("无法保存加密凭据恢复清单：{}", written.error()));
  }
  return {};
}

Status drop_from_secret_manifest(const fs::path& current_state_dir, std::string_view name) {
  const fs::path manifest = current_state_dir / kSecretManifestName;
  if (look_at(manifest).kind == EntryKind::kMissing) return {};
  auto names = read_manifest(manifest);
  if (!names) return {};
  const auto listed = std::find(names->begin(), names->end(), name);
  if (listed == names->end()) return {};
  names->erase(listed);
  if (auto written = write_file_replacing(manifest, json::to_text(*names), kManifestMode); !written) {
    return fail(fmt::format("无法保存加密凭据恢复清单：{}", written.error()));
  }
  return {};
}

Result<SecretRestore> restore_secret_files(const fs::path& data_dir, const fs::path& current_state_dir) {
  SecretRestore outcome;
  const fs::path manifest = current_state_dir / kSecretManifestName;
  if (look_at(manifest).kind == EntryKind::kMissing) return outcome;
  auto names = read_manifest(manifest);
  if (!names) {
    outcome.warning = std::move(names).error();
    return outcome;
  }
  const fs::path live_secrets = secrets_in(data_dir);
  const fs::path copy_secrets = secrets_in(current_state_dir);
  for (const auto& name : *names) {
    if (look_at(live_secrets / name).kind != EntryKind::kMissing) continue;
    if (look_at(copy_secrets / name).kind != EntryKind::kRegular) continue;
    if (auto created = create_folders(live_secrets, kSecretFolderMode); !created) {
      return fail(fmt::format("无法创建加密凭据目录：{}", created.error()));
    }
    // Under the key file's own lock, which every writer of it holds: a
    // clear in another process drops the name from the manifest and then
    // the file while holding it, so the name is looked for again here and a
    // key cleared since the manifest was read is not brought back. A lock
    // that cannot be had leaves the file to the next opening.
    auto lock = platform::FileLock::acquire(live_secrets / name);
    if (!lock) continue;
    auto still_listed = read_manifest(manifest);
    if (!still_listed || std::find(still_listed->begin(), still_listed->end(), name) == still_listed->end()) continue;
    if (look_at(live_secrets / name).kind != EntryKind::kMissing) continue;
    if (auto copied = copy_file_if_absent(copy_secrets / name, live_secrets / name, Durability::kSynced);
        !copied) {
      return fail(fmt::format("无法恢复加密凭据 {}：{}", name, copied.error()));
    }
    outcome.restored = true;
  }
  return outcome;
}

}  // namespace lumora::db
