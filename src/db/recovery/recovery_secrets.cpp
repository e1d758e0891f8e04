#include "db/recovery/recovery_secrets.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json/json.h"
#include "common/system_error.h"
#include "common/text.h"
#include "db/recovery/database_check.h"
#include "db/recovery/file_copy.h"
#include "db/recovery/recovery_layout.h"
#include "db/secret_files.h"
#include "platform/durable_file.h"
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

// How a key file reads under the user's key.
enum class KeyFileReading {
  kOpens,            // decrypts (to a key or to nothing)
  kDamaged,          // its content is no sealed key of this user: altered, cut short, emptied
  kSealedElsewhere,  // whole, sealed under another user's or machine's key
  kUnreadable,       // the file itself cannot be read
};

KeyFileReading read_key_file(platform::UserSecretProtector& protector, const fs::path& path) {
  auto loaded = load_secret_file(protector, path);
  if (loaded) {
    // Only whether it opens matters: the key itself does not outlive the look.
    if (*loaded) sodium_memzero(loaded->value().data(), loaded->value().size());
    return KeyFileReading::kOpens;
  }
  if (names_secret_sealed_elsewhere(loaded.error())) return KeyFileReading::kSealedElsewhere;
  if (loaded.error().starts_with(kDecryptKeyFailedPrefix) || loaded.error() == kDecryptedKeyInvalid) {
    return KeyFileReading::kDamaged;
  }
  return KeyFileReading::kUnreadable;
}

// Whether the copy at `copy` is the one to keep rather than replace with the
// live file: it opens and the live one does not.
bool keeps_sound_copy(platform::UserSecretProtector* protector, const fs::path& live, const fs::path& copy) {
  if (protector == nullptr || look_at(copy).kind != EntryKind::kRegular) return false;
  return read_key_file(*protector, live) != KeyFileReading::kOpens &&
         read_key_file(*protector, copy) == KeyFileReading::kOpens;
}

struct CopiedKeyFiles {
  std::vector<std::string> names;  // every name the copy holds for the manifest
  std::vector<std::string> kept;   // names whose sound copy a live file did not replace
};

// Copies the key files and returns the names copied.
Result<CopiedKeyFiles> copy_key_files(const fs::path& live_secrets, const fs::path& copy_secrets,
                                      platform::UserSecretProtector* protector) {
  CopiedKeyFiles copied_files;
  std::vector<std::string>& names = copied_files.names;
  if (look_at(live_secrets).kind != EntryKind::kDirectory) return copied_files;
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
    // A key file the disk or a cut-short write damaged would replace the
    // only sound one left, which the next start puts back.
    if (keeps_sound_copy(protector, entry, copy_secrets / name)) {
      copied_files.kept.push_back(name);
      names.push_back(name);
      continue;
    }
    if (auto copied = copy_file_replacing(entry, copy_secrets / name, Durability::kSynced); !copied) {
      return fail(fmt::format("无法备份加密凭据 {}：{}", name, copied.error()));
    }
    names.push_back(name);
  }
  if (error) return fail(fmt::format("无法读取加密凭据条目：{}", error_code_text(error)));
  return copied_files;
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

Status copy_secret_files_to_recovery(const fs::path& data_dir, const fs::path& current_state_dir,
                                     platform::UserSecretProtector* protector) {
  const fs::path copy_secrets = secrets_in(current_state_dir);
  if (auto created = create_folders(copy_secrets, kSecretFolderMode); !created) {
    return fail(fmt::format("无法创建加密凭据恢复目录：{}", created.error()));
  }
  auto copied = LUMORA_TRY(copy_key_files(secrets_in(data_dir), copy_secrets, protector));
  std::vector<std::string>& names = copied.names;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::string manifest = json::to_text(names);
  if (auto written = write_file_replacing(current_state_dir / kSecretManifestName, manifest, kManifestMode);
      !written) {
    return fail(fmt::format("无法保存加密凭据恢复清单：{}", written.error()));
  }
  if (!copied.kept.empty()) {
    std::string kept;
    for (const auto& name : copied.kept) {
      if (!kept.empty()) kept += "、";
      kept += fmt::format("{}（恢复副本中的是 {} 的版本）", name, local_write_time_text(copy_secrets / name));
    }
    return fail(fmt::format("密钥文件 {} 在 {} 中已无法用本机用户密钥解开，未用它替换恢复副本中可用的密钥",
                            kept, secrets_in(data_dir).string()));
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

namespace {

// Whether the live key file is damaged while its copy opens.
bool damaged_with_sound_copy(platform::UserSecretProtector& protector, const fs::path& live, const fs::path& copy) {
  return look_at(live).kind == EntryKind::kRegular && look_at(copy).kind == EntryKind::kRegular &&
         read_key_file(protector, live) == KeyFileReading::kDamaged &&
         read_key_file(protector, copy) == KeyFileReading::kOpens;
}

// Puts the copy's sound key file in place of a damaged live one, which is
// kept under a second name first, so the key's path never stands empty.
// Under the key file's lock, where both are read again: another start may
// have mended it a moment ago. Returns whether it did.
Result<bool> mend_damaged_key_file(platform::UserSecretProtector& protector, const fs::path& live,
                                   const fs::path& copy, std::vector<std::string>& warnings) {
  auto lock = platform::FileLock::acquire(live);
  if (!lock || !damaged_with_sound_copy(protector, live, copy)) return false;
  const std::string name = live.filename().string();
  // Not worth stopping the start for: the key then counts as not set, and
  // the next start tries again.
  auto kept = platform::keep_under_free_name(live, damaged_kept_base(live), platform::KeepBy::link);
  if (!kept) {
    warnings.push_back(fmt::format("密钥文件 {} 已损坏，无法另存后还原：{}", live.string(), kept.error()));
    return false;
  }
  if (auto copied = copy_file_replacing(copy, live, Durability::kSynced); !copied) {
    warnings.push_back(fmt::format("密钥文件 {} 已损坏，已另存为 {}，但未能从恢复副本还原：{}", live.string(),
                                   kept->string(), copied.error()));
    return false;
  }
  warnings.push_back(fmt::format("密钥文件 {} 已损坏，无法解开，已原样另存为 {}（未删除）；已从恢复副本中 {} 的版本还原，"
                                 "此后在设置中保存的密钥不在其中，请在设置中核对",
                                 name, kept->string(), local_write_time_text(copy)));
  return true;
}

}  // namespace

Result<SecretRestore> restore_secret_files(const fs::path& data_dir, const fs::path& current_state_dir,
                                           platform::UserSecretProtector* protector) {
  SecretRestore outcome;
  const fs::path manifest = current_state_dir / kSecretManifestName;
  if (look_at(manifest).kind == EntryKind::kMissing) return outcome;
  auto names = read_manifest(manifest);
  if (!names) {
    outcome.warnings.push_back(std::move(names).error());
    return outcome;
  }
  const fs::path live_secrets = secrets_in(data_dir);
  const fs::path copy_secrets = secrets_in(current_state_dir);
  for (const auto& name : *names) {
    if (protector != nullptr && damaged_with_sound_copy(*protector, live_secrets / name, copy_secrets / name)) {
      if (LUMORA_TRY(mend_damaged_key_file(*protector, live_secrets / name, copy_secrets / name, outcome.warnings))) {
        outcome.restored = true;
      }
      continue;
    }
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
