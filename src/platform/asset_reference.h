// Controlled asset references and files inside the asset folder.
//
// A reference is "asset://listing-assets/" (exact, case-sensitive) followed
// by a path relative to the folder "listing-assets". The relative path is
// judged on its text first, as a Windows-born reference would be: its parts
// are split on "/" and "\", and a leading separator (a root or a share), a
// drive prefix ("C:"), a leading "." part or any ".." part make it illegal;
// Linux alone would take "C:x" or "..\x" for plain names. The file is then
// resolved canonically (links followed) and must lie inside the canonical
// folder, compared part by part, so a sibling "listing-assets2" is outside.
//
// Callers put their own texts on the failures. Pure functions over the file
// system; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumora::platform {

inline constexpr std::string_view kListingAssetsReferencePrefix = "asset://listing-assets/";

// The text after the prefix (possibly empty); none when the reference does
// not begin with the prefix exactly.
std::optional<std::string_view> listing_asset_reference_rest(std::string_view reference);

// The relative path that `rest` names, its parts split on "/" and "\" with
// empty parts and "." parts after the first dropped ("sub/./a.png" is
// "sub/a.png"); none when the text is illegal (see above).
std::optional<std::filesystem::path> relative_asset_path(std::string_view rest);

enum class AssetFileFailure {
  kFolderUnavailable,  // the folder does not resolve
  kUnresolvable,       // the file does not resolve (missing, bad name, loop)
  kOutside,            // it resolves outside the folder
  kNotRegularFile,     // a folder, FIFO, socket or device
};

struct AssetFileError {
  AssetFileFailure failure;
  std::string cause;  // the system's text for the first two failures, else empty
};

// The canonical path of `path` (relative to `folder`, or absolute) when it
// resolves to a regular file inside the canonical `folder`. Checked on the
// resolved path before anything opens it, so a FIFO never blocks a reader.
Result<std::filesystem::path, AssetFileError> resolve_asset_file(const std::filesystem::path& folder,
                                                                 const std::filesystem::path& path);

// True when `inner` is `outer` or lies below it, compared part by part on
// paths the caller has already made canonical (or normal).
bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// True when `path` resolves to a regular file inside the resolved
// `directory` (links followed, compared part by part); a folder, a FIFO or
// any error, a missing path included, gives false.
bool path_is_within_directory(const std::filesystem::path& path, const std::filesystem::path& directory);

}  // namespace lumora::platform
