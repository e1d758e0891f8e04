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
// The asset folder's own name in every home.
inline constexpr std::string_view kListingAssetsFolderName = "listing-assets";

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

// Stored file paths. A picture this program makes below the folder is
// stored by its path relative to the folder ("generated/x/main-01-….png"),
// so a home moved or copied elsewhere still finds it; rows written before
// hold the absolute path the home had then. These two are the one way every
// reader and writer of such a path goes.

// The text to store for `file`: its path relative to `folder` when it lies
// below it (compared on the normal forms), else the whole path.
std::string stored_asset_path_text(const std::filesystem::path& folder, const std::filesystem::path& file);

// The path a stored text names in today's home: a relative text below
// `folder` (none when illegal, as relative_asset_path judges); an absolute
// one inside `folder` as it stands; an absolute one written where the home
// stood before by its part below its last "listing-assets" folder, below
// `folder`; any other absolute path as it stands (and so outside). None for
// a blank text. The result is not resolved: callers still check the file
// (resolve_asset_file, path_is_within_directory).
std::optional<std::filesystem::path> stored_asset_path(const std::filesystem::path& folder, std::string_view stored);

// stored_asset_path, then resolve_asset_file: the canonical file inside
// `folder` that a stored text names.
Result<std::filesystem::path, AssetFileError> resolve_stored_asset_file(const std::filesystem::path& folder,
                                                                        std::string_view stored);

// True when `inner` is `outer` or lies below it, compared part by part on
// paths the caller has already made canonical (or normal).
bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// True when `path` resolves to a regular file inside the resolved
// `directory` (links followed, compared part by part); a folder, a FIFO or
// any error, a missing path included, gives false.
bool path_is_within_directory(const std::filesystem::path& path, const std::filesystem::path& directory);

}  // namespace lumora::platform
