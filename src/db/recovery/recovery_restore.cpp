#include "db/recovery/recovery_restore.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json/text_reader.h"
#include "common/json/writer.h"
#include "common/system_error.h"
#include "db/recovery/database_check.h"
#include "db/recovery/file_copy.h"
#include "db/recovery/file_tree.h"
#include "db/recovery/recovery_copy.h"
#include "db/recovery/recovery_layout.h"
#include "db/recovery/recovery_secrets.h"
#include "platform/durable_file.h"
#include "platform/file_lock.h"
#include "platform/user_secret.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;
using namespace recovery_files;

// Files SQLite keeps beside a database. Left behind by a database that is
// gone, they belong to another file: a log applied to the restored copy
// would corrupt it.
constexpr std::array<std::string_view, 3> kDatabaseSideSuffixes = {"-wal", "-shm", "-journal"};
constexpr int kMaxAsideAttempts = 100;

// Renames `path` to the first free name "<path>.stale", "<path>.stale-2", ...
Result<fs::path> move_aside(const fs::path& path) {
  Status last;
  for (int attempt = 1; attempt <= kMaxAsideAttempts; ++attempt) {
    fs::path aside = path.string() + (attempt == 1 ? ".stale" : fmt::format(".stale-{}", attempt));
    last = rename_if_absent(path, aside);
    if (last) return aside;
  }
  return std::unexpected(std::move(last).error());
}

// A zero-length database file is what a crash or a full disk leaves while
// the file is being created: it holds nothing and counts as missing. So does
// a file of one page and no table, which any opening of the missing file
// leaves (the journal mode written in its header): taken for a database, it
// would get a new, empty schema, and the next recovery copy would replace
// the one holding the seller's data. One that a connection holds a lock on
// is being created right now (another process opening a new home at the
// same moment) and is no leftover.
bool is_empty_database(const fs::path& db_path) {
  const EntryFacts facts = look_at(db_path);
  if (facts.kind != EntryKind::kRegular) return false;
  if (facts.size == 0) return !sqlite_lock_held(db_path);
  return holds_no_schema(db_path);
}

bool database_absent(const fs::path& db_path) {
  return look_at(db_path).kind == EntryKind::kMissing || is_empty_database(db_path);
}

// Moves a zero-length database and the files SQLite keeps beside it to
// ".stale" names (renamed, never deleted), one warning per file moved.
Status move_empty_database_aside(const fs::path& db_path, RestoreOutcome& outcome) {
  if (!is_empty_database(db_path)) return {};
  const std::uint64_t size = look_at(db_path).size;
  auto aside = move_aside(db_path);
  if (!aside) return fail(fmt::format("无法移开空的数据库文件 {}: {}", db_path.string(), aside.error()));
  outcome.warnings.push_back(fmt::format("数据库文件 {} 为空（{}），已移至 {}", db_path.string(),
                                         size == 0 ? "长度为 0" : "没有任何数据表", aside->string()));
  return {};
}

// Moves the "-wal", "-shm" and "-journal" files of a database that is gone
// to ".stale" names, so an old log is not applied to the next file.
Status move_stale_sides(const fs::path& db_path, std::string_view before, RestoreOutcome& outcome) {
  for (std::string_view suffix : kDatabaseSideSuffixes) {
    const fs::path side = db_path.string() + std::string(suffix);
    if (look_at(side).kind == EntryKind::kMissing) continue;
    auto aside = move_aside(side);
    if (!aside) return std::unexpected(std::move(aside).error());
    outcome.warnings.push_back(
        fmt::format("{}已将残留文件 {} 移至 {}", before, side.string(), aside->string()));
  }
  return {};
}

fs::path restore_notice_path(const fs::path& db_path) { return db_path.string() + ".restore-notice"; }

// The notice's text; none when it cannot be read. No notice is the usual
// case and no failure: it is not read, so the log tells no system error.
std::optional<std::string> notice_text(const fs::path& notice) {
  if (look_at(notice).kind == EntryKind::kMissing) return std::nullopt;
  auto text = read_file(notice);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Puts a restored file in place (`put_in_place`) only once its notice is on
// the disk: `told` (the outcome with the restore in it) is recorded first,
// and on a notice that cannot be written nothing is put in place, so the
// next start restores and tells again. A disk the copy fills once the small
// notice is written loses nothing: the copy fails and the notice is put back
// as it was, since nothing was restored.
template <typename PutInPlace>
Status tell_then_put_in_place(const fs::path& db_path, RestoreOutcome& told, PutInPlace put_in_place) {
  const fs::path notice = restore_notice_path(db_path);
  const std::optional<std::string> before = notice_text(notice);
  if (auto written = add_to_restore_notice(db_path, told); !written) {
    return fail(fmt::format("无法写入还原记录 {}: {}", notice.string(), written.error()));
  }
  Status placed = put_in_place();
  if (placed) return placed;
  const auto lock = lock_restore_notice(db_path);
  if (before) {
    (void)write_file_replacing(notice, *before, 0600);
  } else {
    (void)::unlink(notice.c_str());
  }
  if (db_path.has_parent_path()) platform::sync_folder(db_path.parent_path());
  return placed;
}

Status restore_database(const fs::path& db_path, const fs::path& copy, RestoreOutcome& outcome) {
  if (const fs::path folder = db_path.parent_path(); !folder.empty()) {
    if (auto created = create_folders(folder); !created) {
      return fail(fmt::format("无法创建应用数据目录 {}: {}", folder.string(), created.error()));
    }
  }
  auto cannot_restore = [&](const std::string& cause) {
    return fail(fmt::format("无法从恢复副本还原数据库 {}: {}", copy.string(), cause));
  };
  if (auto moved = move_empty_database_aside(db_path, outcome); !moved) return cannot_restore(moved.error());
  if (auto moved = move_stale_sides(db_path, "还原数据库前", outcome); !moved) return cannot_restore(moved.error());
  // Read before the copy: the seller must learn from when the restored
  // data is, since whatever was saved after it is not there.
  const std::string copy_time = local_write_time_text(copy);
  RestoreOutcome told = outcome;
  told.restored = true;
  told.warnings.push_back(fmt::format("已从 {} 写入的恢复副本还原数据库文件 {}；此后保存的数据不在还原后的数据库中",
                                      copy_time, db_path.string()));
  if (auto placed = tell_then_put_in_place(
          db_path, told, [&] { return copy_file_if_absent(copy, db_path, Durability::kSynced); });
      !placed) {
    return cannot_restore(placed.error());
  }
  outcome = std::move(told);
  return {};
}

// Brings back one mirrored profile's missing files under the profile's own
// lock (recovery_layout.h). A lock another holder has means the profile is
// being removed right now, and a mirror gone by the time the lock is had
// was removed: either way nothing is copied. A link or a file standing
// where the live folder belongs is left alone, as everything live is.
Result<bool> restore_profile(const fs::path& mirror, const fs::path& live, const fs::path& recovery_dir,
                             RestoreOutcome& outcome) {
  const EntryKind present = look_at(live).kind;
  if (present != EntryKind::kMissing && present != EntryKind::kDirectory) return false;
  const fs::path lock_target = profile_lock_target(recovery_dir, mirror.filename().string());
  auto lock = platform::try_lock_now(lock_target.parent_path(), lock_target.filename().string());
  if (!lock) {
    outcome.warnings.push_back(
        fmt::format("未能从恢复副本还原浏览器资料 {}: {}", mirror.filename().string(), lock.error()));
    return false;
  }
  if (!lock->has_value() || look_at(mirror).kind != EntryKind::kDirectory) return false;
  if (present == EntryKind::kMissing) {
    LUMORA_TRY(copy_dir_tree(mirror, live));
    return true;
  }
  return restore_missing_tree(mirror, live);
}

// Each mirrored profile folder in turn (restore_profile); anything else in
// the mirror's profiles folder is passed over.
Result<bool> restore_profiles(const fs::path& mirror_accounts, const fs::path& live_accounts,
                              const fs::path& recovery_dir, RestoreOutcome& outcome) {
  bool restored = false;
  std::error_code error;
  fs::directory_iterator it(mirror_accounts, error);
  if (error) return fail(fmt::format("无法读取会话目录 {}: {}", mirror_accounts.string(), error_code_text(error)));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path mirror = it->path();
    if (look_at(mirror).kind != EntryKind::kDirectory) continue;
    if (LUMORA_TRY(restore_profile(mirror, live_accounts / mirror.filename(), recovery_dir, outcome))) {
      restored = true;
    }
  }
  if (error) return fail(fmt::format("无法读取会话目录 {}: {}", mirror_accounts.string(), error_code_text(error)));
  return restored;
}

// The name the damaged database is kept under: "<db>.damaged-<local
// date-time of the process clock>", "-1", "-2" ... after it when a name of
// that second is taken already, so a file set aside earlier is never
// replaced. A second name (a hard link), so the database path never stands
// empty: an opening meanwhile would create a new, empty database there, and
// the next recovery copy would take that for the seller's data. A file
// system without hard links gets a copy under that name instead.
Result<fs::path> keep_damaged_database(const fs::path& db_path) {
  const std::string base = damaged_kept_base(db_path);
  auto linked = platform::keep_under_free_name(db_path, base, platform::KeepBy::link);
  if (linked) return linked;
  for (int attempt = 0; attempt < kMaxAsideAttempts; ++attempt) {
    const fs::path kept = attempt == 0 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, attempt));
    if (look_at(kept).kind != EntryKind::kMissing) continue;
    LUMORA_TRY(copy_file_if_absent(db_path, kept, Durability::kSynced));
    return kept;
  }
  return std::unexpected(std::move(linked).error());
}

// Why a damaged live file is not one to set aside, or nothing when it is:
// another process has it open, it reads as sound now (another start put a
// copy in its place a moment ago), or only its schema is not understood (a
// schema object this build of SQLite cannot parse, written by another tool
// or a newer build): the data is all there, and a copy would lose whatever
// was saved since. A file of another program in the database's place holds
// nothing of the seller's and goes aside as a damaged one does.
enum class AsideReason { kNone, kDamaged, kOtherProgram };

AsideReason set_aside_reason(const fs::path& db_path) {
  if (look_at(db_path).kind != EntryKind::kRegular || sqlite_lock_held(db_path)) return AsideReason::kNone;
  if (is_other_programs_database(db_path)) return AsideReason::kOtherProgram;
  const std::optional<std::string> damage = database_damage(db_path);
  return damage && !damage->starts_with("malformed database schema") ? AsideReason::kDamaged : AsideReason::kNone;
}

// A database copy that fails SQLite's quick check (written before copies
// were checked, or damaged on the disk since) put in place of a missing
// database would keep the seller out at every start, where a new database
// would do: it is never restored (restore_from_recovery_copy), and the
// start renames it aside in its recovery folder, never deleted, so
// the next copy does not replace it and whoever repairs it finds it. Under
// the lock of the copy's writers, where the copy is checked again: another
// process may have written a sound one a moment ago. True when it was
// set aside.
Result<bool> set_damaged_copy_aside(const fs::path& copy, const fs::path& recovery_dir, RestoreOutcome& outcome) {
  if (look_at(copy).kind != EntryKind::kRegular || !database_damage(copy)) return false;
  const platform::FileLock folder_lock = LUMORA_TRY(lock_recovery_folder(recovery_dir));
  const std::optional<std::string> damage = database_damage(copy);
  if (!damage || look_at(copy).kind != EntryKind::kRegular) return false;
  const std::string copy_time = local_write_time_text(copy);
  auto kept = platform::keep_under_free_name(copy, damaged_kept_base(copy), platform::KeepBy::rename);
  if (!kept) return fail(fmt::format("无法移开已损坏的恢复副本 {}: {}", copy.string(), kept.error()));
  platform::sync_folder(copy.parent_path());
  outcome.warnings.push_back(fmt::format("{} 写入的恢复副本 {} 已损坏（{}），未用它还原数据库，已原样移至 {}（未删除）",
                                         copy_time, copy.string(), *damage, kept->string()));
  return true;
}

}  // namespace

Result<RestoreOutcome> restore_from_recovery_copy(const fs::path& db_path, const fs::path& app_local_data_dir,
                                                  const fs::path& recovery_dir,
                                                  platform::UserSecretProtector* protector) {
  RestoreOutcome outcome;
  const fs::path current = recovery_dir / kCurrentStateName;

  const fs::path database_copy = current / platform::kDatabaseFileName;
  const auto creating = database_absent(db_path) ? LUMORA_TRY(lock_while_database_is_new(db_path))
                                                 : std::optional<platform::FileLock>();
  if (database_absent(db_path) && look_at(database_copy).kind == EntryKind::kRegular) {
    if (auto damage = database_damage(database_copy)) {
      outcome.warnings.push_back(fmt::format("{} 写入的恢复副本 {} 已损坏（{}），未用它还原数据库",
                                             local_write_time_text(database_copy), database_copy.string(), *damage));
    } else {
      LUMORA_TRY(restore_database(db_path, database_copy, outcome));
    }
  }

  const fs::path accounts_copy = current / webview_accounts_relative();
  if (look_at(accounts_copy).kind == EntryKind::kDirectory) {
    if (LUMORA_TRY(restore_profiles(accounts_copy, app_local_data_dir / webview_accounts_relative(), recovery_dir,
                                    outcome))) {
      outcome.restored = true;
    }
  }

  if (db_path.has_relative_path()) {
    auto secrets = LUMORA_TRY(restore_secret_files(db_path.parent_path(), current, protector));
    if (secrets.restored) outcome.restored = true;
    for (auto& warning : secrets.warnings) outcome.warnings.push_back(std::move(warning));
  }
  return outcome;
}

Result<RestoreOutcome> restore_at_start_up(const platform::AppPaths& paths) {
  const fs::path recovery_dir = LUMORA_TRY(recovery_dir_for(paths.local_data_root, paths.data_dir));
  RestoreOutcome aside;
  if (database_absent(paths.database_path)) {
    LUMORA_TRY(set_damaged_copy_aside(recovery_dir / kCurrentStateName / platform::kDatabaseFileName, recovery_dir,
                                      aside));
  }
  const auto protector = platform::make_user_secret_protector(paths);
  auto outcome = LUMORA_TRY(
      restore_from_recovery_copy(paths.database_path, paths.local_data_dir, recovery_dir, protector.get()));
  outcome.warnings.insert(outcome.warnings.begin(), aside.warnings.begin(), aside.warnings.end());
  if (database_absent(paths.database_path) && is_standard_data_dir(paths.data_dir)) {
    auto legacy = LUMORA_TRY(restore_from_recovery_copy(paths.database_path, paths.local_data_dir,
                                                        paths.legacy_recovery_root, protector.get()));
    outcome.restored = outcome.restored || legacy.restored;
    outcome.restored_in_notice = outcome.restored_in_notice || legacy.restored_in_notice;
    for (auto& warning : legacy.warnings) outcome.warnings.push_back(std::move(warning));
    for (auto& warning : legacy.warnings_in_notice) outcome.warnings_in_notice.push_back(std::move(warning));
  }
  // No copy anywhere: the empty file and its side files go aside all the
  // same, so the new database starts clean and the old bytes stay on disk.
  // Under the lock of a database being created: a file another start is
  // creating right now looks empty until its opening has read it once.
  if (database_absent(paths.database_path)) {
    const auto creating = LUMORA_TRY(lock_while_database_is_new(paths.database_path));
    if (is_empty_database(paths.database_path)) {
      LUMORA_TRY(move_empty_database_aside(paths.database_path, outcome));
      LUMORA_TRY(move_stale_sides(paths.database_path, "新建数据库前", outcome));
      outcome.warnings.push_back(fmt::format("没有可用的恢复副本，将新建数据库 {}", paths.database_path.string()));
    }
  }
  // The profiles and keys restored and the files moved aside are told at
  // the next start too when this one ends before its records; a notice that
  // cannot be written fails the start rather than going untold.
  if (auto written = add_to_restore_notice(paths.database_path, outcome); !written) {
    return fail(fmt::format("无法写入还原记录 {}: {}", restore_notice_path(paths.database_path).string(),
                            written.error()));
  }
  return outcome;
}

Result<bool> restore_over_damaged_database(const platform::AppPaths& paths, RestoreOutcome& outcome) {
  const fs::path recovery_dir = LUMORA_TRY(recovery_dir_for(paths.local_data_root, paths.data_dir));
  const fs::path copy = recovery_dir / kCurrentStateName / platform::kDatabaseFileName;
  const fs::path& db_path = paths.database_path;
  if (look_at(copy).kind != EntryKind::kRegular || set_aside_reason(db_path) == AsideReason::kNone) return false;
  // A copy damaged too (written before copies were checked) is no way out:
  // the start fails on the live file as it is.
  if (database_damage(copy)) return false;
  // Every writer of the recovery copy holds this lock, and so does another
  // start on the same home that found the file damaged too: no copy of the
  // file is taken while it is replaced, and of two starts the second finds
  // the sound copy already in place and leaves it be.
  const platform::FileLock folder_lock = LUMORA_TRY(lock_recovery_folder(recovery_dir));
  const AsideReason reason = set_aside_reason(db_path);
  if (reason == AsideReason::kNone || look_at(copy).kind != EntryKind::kRegular) return false;
  const std::string copy_time = local_write_time_text(copy);
  auto kept = keep_damaged_database(db_path);
  if (!kept) return fail(fmt::format("无法移开已损坏的数据库文件 {}: {}", db_path.string(), kept.error()));
  // Its log and shared memory go with it, under the same new name: what the
  // log holds belongs to that file, and is kept for whoever repairs it.
  for (std::string_view suffix : kDatabaseSideSuffixes) {
    const fs::path side = db_path.string() + std::string(suffix);
    if (look_at(side).kind == EntryKind::kMissing) continue;
    if (auto moved = rename_if_absent(side, kept->string() + std::string(suffix)); !moved) {
      return fail(fmt::format("无法移开已损坏数据库的文件 {}: {}", side.string(), moved.error()));
    }
  }
  RestoreOutcome told = outcome;
  told.restored = true;
  told.warnings.push_back(fmt::format(
      "数据库文件 {} {}，已原样移至 {}（未删除）；已从 {} 写入的恢复副本还原，"
      "此后保存的数据不在还原后的数据库中；请先备份应用数据目录，再联系技术支持找回",
      db_path.string(),
      reason == AsideReason::kOtherProgram ? "不是本软件的数据库（里面没有本软件的店铺和设置，是其他程序的数据）"
                                           : "已损坏，无法读取",
      kept->string(), copy_time));
  // Written beside the database in full, then renamed over it in one step.
  if (auto placed = tell_then_put_in_place(
          db_path, told, [&] { return copy_file_replacing(copy, db_path, Durability::kSynced); });
      !placed) {
    return fail(fmt::format("无法从恢复副本还原数据库 {}: {}", copy.string(), placed.error()));
  }
  outcome = std::move(told);
  return true;
}

namespace {

std::optional<RestoreOutcome> read_restore_notice(const fs::path& db_path) {
  auto text = notice_text(restore_notice_path(db_path));
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  RestoreOutcome notice;
  if (const json::Value* restored = value->find("restored")) notice.restored = restored->bool_if().value_or(false);
  if (const json::Value* warnings = value->find("warnings"); warnings != nullptr && warnings->is_array()) {
    for (const json::Value& warning : warnings->as_array()) {
      if (auto text = warning.string_if()) notice.warnings.emplace_back(*text);
    }
  }
  return notice;
}

// `later` after `earlier`, a warning already told not told again.
RestoreOutcome joined(RestoreOutcome earlier, const RestoreOutcome& later) {
  earlier.restored = earlier.restored || later.restored;
  for (const std::string& warning : later.warnings) {
    if (std::find(earlier.warnings.begin(), earlier.warnings.end(), warning) == earlier.warnings.end()) {
      earlier.warnings.push_back(warning);
    }
  }
  return earlier;
}

}  // namespace

RestoreOutcome with_restore_notice(const fs::path& db_path, const RestoreOutcome& outcome) {
  auto notice = read_restore_notice(db_path);
  return notice ? joined(std::move(*notice), outcome) : outcome;
}

Result<std::optional<platform::FileLock>> lock_while_database_is_new(const fs::path& db_path) {
  const EntryFacts facts = look_at(db_path);
  if (facts.kind != EntryKind::kMissing && (facts.kind != EntryKind::kRegular || facts.size > kLargestDatabasePage)) {
    return std::nullopt;
  }
  if (!db_path.has_parent_path() || look_at(db_path.parent_path()).kind != EntryKind::kDirectory) return std::nullopt;
  return LUMORA_TRY(platform::FileLock::acquire(db_path));
}

Result<platform::FileLock> lock_restore_notice(const fs::path& db_path) {
  return platform::FileLock::acquire(restore_notice_path(db_path));
}

RestoreOutcome not_in_notice(const RestoreOutcome& outcome) {
  RestoreOutcome rest;
  rest.restored = outcome.restored && !outcome.restored_in_notice;
  for (const std::string& warning : outcome.warnings) {
    if (std::ranges::find(outcome.warnings_in_notice, warning) == outcome.warnings_in_notice.end()) {
      rest.warnings.push_back(warning);
    }
  }
  return rest;
}

Status add_to_restore_notice(const fs::path& db_path, RestoreOutcome& outcome) {
  const RestoreOutcome pending = not_in_notice(outcome);
  if (!pending.restored && pending.warnings.empty()) return {};
  const platform::FileLock lock = LUMORA_TRY(lock_restore_notice(db_path));
  const RestoreOutcome notice = with_restore_notice(db_path, pending);
  json::Value warnings = json::Value::array();
  for (const std::string& warning : notice.warnings) warnings.push_back(warning);
  const std::string text =
      json::to_text(json::Value::object({{"restored", notice.restored}, {"warnings", std::move(warnings)}}));
  LUMORA_TRY(write_file_replacing(restore_notice_path(db_path), text, 0600));
  if (db_path.has_parent_path()) platform::sync_folder(db_path.parent_path());
  outcome.restored_in_notice = outcome.restored_in_notice || outcome.restored;
  outcome.warnings_in_notice = outcome.warnings;
  return {};
}

void forget_restore_notice(const fs::path& db_path) {
  const fs::path path = restore_notice_path(db_path);
  if (::unlink(path.c_str()) == 0 && db_path.has_parent_path()) platform::sync_folder(db_path.parent_path());
}

}  // namespace lumora::db
