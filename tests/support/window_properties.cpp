/*
 * Lists the root window's children with xwininfo, then runs xprop once for each id found.
 */
#include "support/window_properties.h"

#include <regex>
#include <sstream>

#include "support/run_process.h"

namespace lumora::testing {

std::vector<std::string> top_level_window_property(const std::string& display, const std::string& property) {
  auto tree = run_process({"/usr/bin/xwininfo", "-display", display, "-root", "-children"});
  std::vector<std::string> values;
  // Only lines that begin with an indented id match: one starting "  0x1a00003 " yields 0x1a00003,
  // while headings are skipped.
  const std::regex window_id(R"(^\s+(0x[0-9a-f]+) )");
  std::istringstream in(tree.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch id;
    if (!std::regex_search(line, id, window_id)) continue;
    values.push_back(run_process({"/usr/bin/xprop", "-display", display, "-id", id[1], property}).out);
  }
  return values;
}

}  // namespace lumora::testing
