// The folder table of docs/layout.md: one row per folder of src/ with the
// folders its files include directly. Only the table is read; the prose
// around it is for people.
//
// Thread-safety: none needed; a pure function of its text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace lumora::layout {

struct LayoutRow {
  std::string folder;                     // "stores", "main.cpp"
  std::vector<std::string> includes;      // as listed, without backticks
};

// The rows of the one table whose header is `Folder | Holds | Includes`,
// in page order. "Includes" is `—` (or empty) for none, otherwise folders
// in backticks separated by commas. Returns an error naming the line when
// there is no such table, there are two, a row has the wrong number of cells,
// a folder is named twice, or a listed folder is not in backticks.
Result<std::vector<LayoutRow>> read_layout_table(std::string_view markdown);

}  // namespace lumora::layout
