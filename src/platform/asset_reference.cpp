/*
 * Maps asset references and stored path texts to files, in two stages: the text is judged first,
 * then the file system resolves links and the result is checked against the folder.
 * relative_asset_path and stored_asset_path work on text alone, so their results may not exist or
 * may lead out through a link. resolve_asset_file and path_is_within_directory make that final
 * check, and both rely on path_lies_within.
 */
#include "platform/asset_reference.h"

#include <system_error>
#include <vector>

#include "common/system_error.h"
#include "common/text.h"

namespace lumora::platform {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running one step past the end emits the last part too. "a//b" gives "a", "", "b", and an empty
  // text gives one empty part, so the result always has a front.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string cause_of(const std::error_code& error) { return errno_text(error.value()); }

}  // namespace

std::optional<std::string_view> listing_asset_reference_rest(std::string_view reference) {
  if (!reference.starts_with(kListingAssetsReferencePrefix)) return std::nullopt;
  return reference.substr(kListingAssetsReferencePrefix.size());
}

std::optional<std::filesystem::path> relative_asset_path(std::string_view rest) {
  if (!rest.empty() && is_separator(rest.front())) return std::nullopt;
  if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') return std::nullopt;
  const auto parts = split_parts(rest);
  if (parts.front() == ".") return std::nullopt;
  std::filesystem::path relative;
  for (std::string_view part : parts) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    relative /= std::string(part);
  }
  return relative;
}

// Walks both paths together, so "/a/b2" is not taken as below "/a/b", as a plain string prefix
// test would have it. A trailing slash on `outer` adds an empty last part that has to match as
// well.
bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

Result<std::filesystem::path, AssetFileError> resolve_asset_file(const std::filesystem::path& folder,
                                                                 const std::filesystem::path& path) {
  std::error_code error;
  const auto root = std::filesystem::canonical(folder, error);
  if (error) return std::unexpected(AssetFileError{AssetFileFailure::kFolderUnavailable, cause_of(error)});
  // An absolute `path` replaces the folder here, as a full path should.
  const auto real = std::filesystem::canonical(root / path, error);
  // Links are followed before the containment test, so a link inside the folder that points
  // elsewhere ends as kOutside.
  if (error) return std::unexpected(AssetFileError{AssetFileFailure::kUnresolvable, cause_of(error)});
  if (!path_lies_within(real, root)) return std::unexpected(AssetFileError{AssetFileFailure::kOutside, {}});
  if (!std::filesystem::is_regular_file(real, error) || error) {
    return std::unexpected(AssetFileError{AssetFileFailure::kNotRegularFile, {}});
  }
  return real;
}

// Unlike resolve_asset_file, a relative `path` is resolved against the working directory, not
// against `directory`.
bool path_is_within_directory(const std::filesystem::path& path, const std::filesystem::path& directory) {
  std::error_code error;
  const auto root = std::filesystem::canonical(directory, error);
  if (error) return false;
  const auto real = std::filesystem::canonical(path, error);
  if (error) return false;
  return path_lies_within(real, root) && std::filesystem::is_regular_file(real, error);
}

std::string stored_asset_path_text(const std::filesystem::path& folder, const std::filesystem::path& file) {
  const auto root = folder.lexically_normal();
  const auto normal = file.lexically_normal();
  // The folder itself is excluded, because its path relative to itself would be stored as ".".
  if (!root.empty() && normal != root && path_lies_within(normal, root)) {
    return normal.lexically_relative(root).generic_string();
  }
  return file.string();
}

std::optional<std::filesystem::path> stored_asset_path(const std::filesystem::path& folder, std::string_view stored) {
  if (is_blank(stored)) return std::nullopt;
  const std::filesystem::path path{std::string(stored)};
  if (!path.is_absolute()) {
    auto relative = relative_asset_path(stored);
    if (!relative || relative->empty()) return std::nullopt;
    return folder / *relative;
  }
  if (path_lies_within(path.lexically_normal(), folder.lexically_normal())) return path;
  std::optional<std::filesystem::path> rest;
  for (const std::filesystem::path& part : path) {
    if (part == kListingAssetsFolderName) {
      // Starting afresh at each match makes the last one count:
      // "/old/listing-assets/x/listing-assets/a.png" leaves "a.png".
      rest = std::filesystem::path();
    } else if (rest) {
      // A dot part below the old folder could climb out of the new one, so the path is returned
      // unmoved for the caller's check to judge.
      if (part == ".." || part == ".") return path;
      *rest /= part;
    }
  }
  // Empty when the path ends at the asset folder itself and so names no file in it.
  if (!rest || rest->empty()) return path;
  return folder / *rest;
}

Result<std::filesystem::path, AssetFileError> resolve_stored_asset_file(const std::filesystem::path& folder,
                                                                        std::string_view stored) {
  auto path = stored_asset_path(folder, stored);
  if (!path) return std::unexpected(AssetFileError{AssetFileFailure::kUnresolvable, {}});
  return resolve_asset_file(folder, *path);
}

}  // namespace lumora::platform
