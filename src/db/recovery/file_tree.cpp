#include "db/recovery/file_tree.h"

#include <fmt/format.h>

#include <functional>
#include <system_error>

#include "common/system_error.h"
#include "db/recovery/file_copy.h"

namespace lumora::db {
namespace {

namespace fs = std::filesystem;
using namespace recovery_files;

// Creates the target folder, then calls `visit` for every entry of `source`
// with its lstat facts, in the order the system lists them. Leftover
// temporary files of an interrupted copy are not visited.
Status for_each_entry(const fs::path& source, const fs::path& target,
                      const std::function<Status(const fs::path&, const EntryFacts&)>& visit) {
  if (auto created = create_folders(target); !created) {
    return fail(fmt::format("无法创建会话恢复目录 {}: {}", target.string(), created.error()));
  }
  std::error_code error;
  fs::directory_iterator it(source, error);
  if (error) return fail(fmt::format("无法读取会话目录 {}: {}", source.string(), error_code_text(error)));
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path entry = it->path();
    if (entry.filename() == kPartialFileName) continue;
    auto facts = read_entry_facts(entry);
    if (!facts) return fail(fmt::format("无法读取会话目录条目: {}", facts.error()));
    LUMORA_TRY(visit(entry, *facts));
  }
  if (error) return fail(fmt::format("无法读取会话目录条目: {}", error_code_text(error)));
  return {};
}

// True when the existing copy can stand for the source file.
bool is_up_to_date(const EntryFacts& source, const EntryFacts& copy) {
  return copy.kind == EntryKind::kRegular && copy.size == source.size &&
         !is_earlier(copy.modified, source.modified);
}

}  // namespace

Status copy_dir_tree(const fs::path& source, const fs::path& target) {
  return for_each_entry(source, target, [&](const fs::path& entry, const EntryFacts& facts) -> Status {
    const fs::path counterpart = target / entry.filename();
    switch (facts.kind) {
      case EntryKind::kDirectory:
        // A link standing where the copy's folder belongs would carry the
        // copy elsewhere; it is replaced by a real folder.
        if (look_at(counterpart).kind == EntryKind::kSymlink) {
          std::error_code ignored;
          fs::remove(counterpart, ignored);
        }
        return copy_dir_tree(entry, counterpart);
      case EntryKind::kRegular: {
        if (is_up_to_date(facts, look_at(counterpart))) return {};
        if (auto copied = copy_file_replacing(entry, counterpart, Durability::kCached); !copied) {
          return fail(fmt::format("无法复制会话文件 {}: {}", entry.string(), copied.error()));
        }
        return {};
      }
      default:
        return {};
    }
  });
}

Result<bool> restore_missing_tree(const fs::path& source, const fs::path& target) {
  bool copied = false;
  LUMORA_TRY(for_each_entry(source, target, [&](const fs::path& entry, const EntryFacts& facts) -> Status {
    const fs::path counterpart = target / entry.filename();
    const EntryKind present = look_at(counterpart).kind;
    switch (facts.kind) {
      case EntryKind::kDirectory:
        if (present == EntryKind::kMissing) {
          LUMORA_TRY(copy_dir_tree(entry, counterpart));
          copied = true;
        } else if (present == EntryKind::kDirectory) {
          // Only a real folder is entered: the restore never writes through a link.
          if (LUMORA_TRY(restore_missing_tree(entry, counterpart))) copied = true;
        }
        return {};
      case EntryKind::kRegular:
        if (present != EntryKind::kMissing) return {};
        if (auto restored = copy_file_if_absent(entry, counterpart, Durability::kCached); !restored) {
          return fail(fmt::format("无法恢复会话文件 {}: {}", counterpart.string(), restored.error()));
        }
        copied = true;
        return {};
      default:
        return {};
    }
  }));
  return copied;
}

}  // namespace lumora::db
