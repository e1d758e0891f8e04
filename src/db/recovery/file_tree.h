// Folder trees of the recovery copy: the one-way mirror that refreshes the
// copy of the browser profiles, and the restore that brings back only what
// is missing in the live folder.
//
// Symbolic links are passed over on both sides (entries are looked at with
// lstat), so neither operation ever reads or writes outside the two trees.
// Anything that is neither a folder nor a regular file (sockets, FIFOs) is
// passed over too.
//
// Thread-safety: no shared state; two calls must not write the same target
// tree at the same time.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace lumora::db {

// Mirrors `source` into `target`, adding and refreshing, never deleting.
// A file is copied only when its copy is missing, differs in size or is
// older than the source; a copied file keeps the source's last-write time, so
// an unchanged file is passed over the next time. Stops at the first error.
Status copy_dir_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies into `target` every entry of `source` that `target` lacks; an
// existing entry of any kind is left as it is. Returns true when anything
// was copied. Stops at the first error; what was copied before stays.
Result<bool> restore_missing_tree(const std::filesystem::path& source,
                                  const std::filesystem::path& target);

}  // namespace lumora::db
