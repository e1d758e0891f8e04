/*
 * Reads the folder table out of a Markdown text and turns each row into a folder name with the
 * folders it lists. The table is recognised by its three column titles alone, so other tables in
 * the text are passed over, while a second one with the same titles is an error. Reading stops at
 * the first malformed row with a message that gives its line, counted from 1. The text of the
 * middle column is not read.
 */
#include "layout/layout_table.h"

#include <fmt/format.h>

#include <set>

#include "common/text.h"

namespace lumora::layout {
namespace {

bool is_table_line(std::string_view line) { return trim(line).starts_with('|'); }

// The cells between the outer pipes of one table line, trimmed.
std::vector<std::string> cells_of(std::string_view line) {
  // The line must have passed is_table_line, because the first character is dropped unchecked. The
  // closing pipe is optional: "| a | b |" and "| a | b" both give a and b.
  line = trim(line);
  line.remove_prefix(1);
  if (line.ends_with('|')) line.remove_suffix(1);
  std::vector<std::string> cells;
  for (std::size_t start = 0;;) {
    const auto bar = line.find('|', start);
    cells.emplace_back(trim(line.substr(start, bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

// A folder name as the table writes it: `stores`, `stores/` or stores.
std::string folder_name(std::string_view cell) {
  cell = trim(cell);
  // The length check keeps a lone backtick from counting as both quotes. The backticks come off
  // before the slash, so `stores/` in backticks ends as stores.
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
  if (cell.ends_with('/')) cell.remove_suffix(1);
  return std::string(cell);
}

Result<std::vector<std::string>> listed_folders(std::string_view cell, std::size_t line_number) {
  std::vector<std::string> folders;
  // An empty cell or a dash means that the folder includes no other.
  if (cell.empty() || cell == "—" || cell == "-") return folders;
  for (std::size_t start = 0;;) {
    const auto comma = cell.find(',', start);
    const auto item = trim(cell.substr(start, comma - start));
    // Three characters are the least that hold a name between backticks. An empty item, such as
    // the one after a trailing comma, fails here too.
    if (item.size() < 3 || item.front() != '`' || item.back() != '`')
      return fail(fmt::format("line {}: each folder under Includes goes in backticks: \"{}\"", line_number, item));
    folders.push_back(folder_name(item));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return folders;
}

}  // namespace

Result<std::vector<LayoutRow>> read_layout_table(std::string_view markdown) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= markdown.size();) {
    const auto end = markdown.find('\n', start);
    lines.push_back(markdown.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::vector<std::string> header = {"Folder", "Holds", "Includes"};
  std::vector<LayoutRow> rows;
  std::set<std::string> seen;
  bool found = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_table_line(lines[i]) || cells_of(lines[i]) != header) continue;
    if (found) return fail(fmt::format("line {}: a second table with the columns Folder | Holds | Includes", i + 1));
    found = true;
    // Skip the |---|---|---| line under the header, then read rows up to the
    // first line that is not part of the table.
    std::size_t row = i + 2;
    for (; row < lines.size() && is_table_line(lines[row]); ++row) {
      const auto cells = cells_of(lines[row]);
      // Any pipe inside a cell splits it, so such a row shows up here with too many cells.
      if (cells.size() != 3)
        return fail(fmt::format("line {}: a row has 3 cells, this one has {}", row + 1, cells.size()));
      LayoutRow entry{.folder = folder_name(cells[0]), .includes = {}};
      if (entry.folder.empty()) return fail(fmt::format("line {}: the row names no folder", row + 1));
      // Names are compared after folder_name, so stores and stores/ count as the same row.
      if (!seen.insert(entry.folder).second)
        return fail(fmt::format("line {}: {} has a second row", row + 1, entry.folder));
      entry.includes = LUMORA_TRY(listed_folders(cells[2], row + 1));
      rows.push_back(std::move(entry));
    }
    // This is the first line after the table, or the end of the text. The loop's own increment
    // skips it, which loses nothing because a line that is not a table line cannot be a header.
    i = row;
  }
  // A table with a header and no rows is not an error; it gives an empty list.
  if (!found) return fail("no table with the columns Folder | Holds | Includes");
  return rows;
}

}  // namespace lumora::layout
