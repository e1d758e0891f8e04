// File steps shared by the listing photo import and the image exports:
// copying a file's bytes into a file the caller created exclusively, and the
// system's text for a failed file-system call.
//
// Thread-safety: no shared state; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.h"

namespace lumora::listing {

// The system's wording of a failed std::filesystem call.
std::string file_error_text(const std::error_code& error);

// Creates `target` exclusively (never an existing name), copies `source`
// into it and flushes it. Result: true when created and copied; false when
// the name already existed (nothing written); the system's text on any
// other failure, after which no partial file is left.
Result<bool> copy_into_new_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies `source` whole under a hidden temporary name in `folder`, then
// gives it the first of `names` that is free: a kill mid-copy leaves no half
// file under a name the seller opens, and a name taken meanwhile is passed
// over, never overwritten. A folder whose file system has no hard links
// (a FAT stick) gets each name created and written in place instead. The
// name taken, or nothing when every name is taken; the system's text on any
// other failure, after which no file of the copy is left. A copy that lands
// also removes the hidden temporaries of killed copies in `folder` that no
// one has written for ten minutes (a copy under way writes all the time).
Result<std::optional<std::filesystem::path>> copy_to_first_free_name(
    const std::filesystem::path& source, const std::filesystem::path& folder,
    const std::vector<std::string>& names);

// Copies `source` over `target` through a temporary file beside it and a
// rename, so a failed copy leaves the previous `target` as it was; the
// temporary is hidden and named as copy_to_first_free_name's, and a copy
// of either that lands takes the abandoned ones of its folder away.
Status replace_with_copy(const std::filesystem::path& source, const std::filesystem::path& target);

// The same with `bytes` for content.
Status replace_with_bytes(std::string_view bytes, const std::filesystem::path& target);

}  // namespace lumora::listing
