// The check of a source tree against its folder table: every folder has a
// row, each row lists exactly the folders its files include (no include
// missing from the row, no listed folder that nothing includes), and neither
// the table nor the includes go around in a cycle.
//
// Thread-safety: none needed; a pure function of its arguments.
#pragma once

#include <string>
#include <vector>

#include "layout/folder_includes.h"
#include "layout/layout_table.h"

namespace lumora::layout {

// Each violation as one readable line, in this order:
//   "cycle in the table: a -> b -> a"
//   "the row of a lists x, which has no row"
//   "the table has a row for x, which is not a folder of the tree"
//   "folder missing from the table: x"
//   "src/stores/a.cpp includes sessions/b.h: stores does not list sessions"
//   "cycle: stores -> sessions -> stores"   (right after the include whose
//                                            edge closes it, once per edge)
//   "the row of a lists x, which no file of a includes"
// An empty list means the tree keeps the table. Only the first include of an
// unlisted edge is named; includes from a folder that has no row are not
// listed one by one: the missing row says it once.
std::vector<std::string> check_layout(const std::vector<LayoutRow>& table,
                                      const std::vector<std::string>& folders,
                                      const std::vector<FolderInclude>& includes);

}  // namespace lumora::layout
