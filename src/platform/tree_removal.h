// Removing a folder with everything in it without ever following a symbolic
// link: every step works relative to an open folder, each name below the
// base is opened with O_NOFOLLOW, and a link met anywhere (the target
// itself included) is removed as a link, never entered. A link on the way
// to the target (one of the leading names) stops the removal with ELOOP, so
// nothing outside the base can be touched, not even by a link planted while
// the removal runs.
//
// Thread-safety: no shared state; safe from any thread.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace lumora::platform {

// Removes base/relative with everything in it. `relative` is made of plain
// names (no "..", ".", or root); `base` itself is taken as it is. Removal
// goes on past an entry that cannot be removed and reports the first
// failure's errno; nothing at the path (ENOENT, or ENOTDIR for a leading
// name that is not a folder) is reported too, so the caller decides whether
// that is a success (see is_not_found_errno).
Result<void, int> remove_tree_beneath(const std::filesystem::path& base, const std::filesystem::path& relative);

// True for the errno values that mean "nothing there": ENOENT and ENOTDIR.
bool is_not_found_errno(int error_number);

}  // namespace lumora::platform
