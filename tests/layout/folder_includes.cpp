/*
 * Finds which top-level folders of a source tree include one another by scanning the text of its
 * files, without running a preprocessor. The names from top_folders decide what counts: a quoted
 * include is kept only if the part before its first slash is one of them. Includes within one
 * folder are kept too, so a caller that wants only crossings has to compare the two ends.
 * Directory listings come in no fixed order, so both the names and the files are sorted to give
 * the same result on each run.
 */
#include "layout/folder_includes.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>

namespace lumora::layout {
namespace fs = std::filesystem;
namespace {

bool is_source_file(const fs::path& path) {
  return path.extension() == ".h" || path.extension() == ".cpp";
}

// The quoted name of an `#include "..."` line; nothing for any other line.
std::optional<std::string> quoted_include(std::string_view line) {
  // Works on the caller's view by reference, so each call moves the same cursor on. Blanks may
  // stand before the hash, after it and before the quote.
  auto skip_blanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with("include")) return std::nullopt;
  line.remove_prefix(std::string_view("include").size());
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  const auto close = line.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(0, close));
}

}  // namespace

std::vector<std::string> top_folders(const fs::path& src_root) {
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(src_root)) {
    // A source file directly under the root counts as a folder of its own, under its full file
    // name.
    if (entry.is_directory() || (entry.is_regular_file() && is_source_file(entry.path())))
      folders.push_back(entry.path().filename().string());
  }
  std::ranges::sort(folders);
  return folders;
}

std::vector<FolderInclude> read_folder_includes(const fs::path& src_root) {
  const auto folder_list = top_folders(src_root);
  const std::set<std::string> folders(folder_list.begin(), folder_list.end());
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(src_root)) {
    if (entry.is_regular_file() && is_source_file(entry.path())) files.push_back(entry.path());
  }
  std::ranges::sort(files);

  // A root written with a trailing slash has an empty last component, so "src/" takes its name
  // from the parent path, "src".
  const std::string root_name = src_root.filename().empty() ? src_root.parent_path().filename().string()
                                                            : src_root.filename().string();
  std::vector<FolderInclude> includes;
  for (const auto& path : files) {
    const auto relative = path.lexically_relative(src_root);
    // The first path component: "stores" for stores/a.cpp, and "main.cpp" for a file directly
    // under the root, which matches its entry in top_folders.
    const std::string from = relative.begin()->string();
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
      const auto header = quoted_include(text);
      if (!header) continue;
      const auto slash = header->find('/');
      // For "sessions/b.h" the slash is at 8 and the first 8 characters name the folder. A header
      // without a slash names none.
      if (slash == std::string::npos || !folders.contains(header->substr(0, slash))) continue;
      includes.push_back({.file = (fs::path(root_name) / relative).string(),
                          .header = *header,
                          .from = from,
                          .to = header->substr(0, slash)});
    }
  }
  return includes;
}

}  // namespace lumora::layout
