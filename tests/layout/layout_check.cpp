/*
 * Compares three views of a source tree, its table rows, its real folders and its includes, and
 * returns the differences as lines of text. The table and the includes are each turned into a
 * graph of folder names, and breadth-first searches over these graphs find the cycles. Cycles
 * within the table are looked for first, on the table alone; cycles closed by an unlisted include
 * are looked for later, in the union of both graphs. Ordered maps and sets keep the output the
 * same for the same input.
 */
#include "layout/layout_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace lumora::layout {
namespace {

using Graph = std::map<std::string, std::set<std::string>>;

// Each row becomes a key, even with no edges, while a listed folder without a row appears only as
// a target. The searches therefore treat a name that is not a key as a dead end. A folder listing
// itself is dropped, so it makes no cycle.
Graph graph_of(const std::vector<LayoutRow>& table) {
  Graph graph;
  for (const auto& row : table) {
    auto& edges = graph[row.folder];
    for (const auto& to : row.includes) {
      if (to != row.folder) edges.insert(to);
    }
  }
  return graph;
}

// The shortest way from `start` back to itself, as the folders passed
// ("a", "b", "a"); empty when there is none.
std::vector<std::string> shortest_cycle_through(const Graph& graph, const std::string& start) {
  std::map<std::string, std::string> came_from;
  std::deque<std::string> queue{start};
  while (!queue.empty()) {
    const auto at = queue.front();
    queue.pop_front();
    const auto edges = graph.find(at);
    if (edges == graph.end()) continue;
    for (const auto& next : edges->second) {
      // Tested before the visited check, since the start is never entered in came_from and meeting
      // it again is what ends the search.
      if (next == start) {
        std::vector<std::string> cycle{start};
        // Walks back from the last folder, inserting each right behind the start. For a -> b -> c
        // -> a it begins at c and builds a, c, then a, b, c.
        for (auto step = at; step != start; step = came_from[step]) cycle.insert(cycle.begin() + 1, step);
        cycle.push_back(start);
        return cycle;
      }
      if (came_from.contains(next)) continue;
      came_from[next] = at;
      queue.push_back(next);
    }
  }
  return {};
}

// The shortest way from `start` to `goal` through the graph, both ends
// included ("b", "c", "a"); empty when there is none.
std::vector<std::string> shortest_path(const Graph& graph, const std::string& start, const std::string& goal) {
  // The start is its own predecessor, which marks it as visited; the walk back stops on reaching
  // it.
  std::map<std::string, std::string> came_from{{start, start}};
  std::deque<std::string> queue{start};
  while (!queue.empty()) {
    const auto at = queue.front();
    queue.pop_front();
    if (at == goal) {
      std::vector<std::string> path{goal};
      for (auto step = goal; step != start; step = came_from[step]) path.insert(path.begin(), came_from[step]);
      return path;
    }
    const auto edges = graph.find(at);
    if (edges == graph.end()) continue;
    for (const auto& next : edges->second) {
      // The insertion fails for a folder already reached, which keeps the earlier and thus
      // shortest way to it.
      if (came_from.emplace(next, at).second) queue.push_back(next);
    }
  }
  return {};
}

// One line per distinct shortest cycle through each folder, each written from
// its smallest folder so that the same loop is named once.
std::vector<std::string> cycles_of(const Graph& graph, const std::string& prefix) {
  std::set<std::vector<std::string>> cycles;
  for (const auto& [folder, edges] : graph) {
    auto cycle = shortest_cycle_through(graph, folder);
    if (cycle.empty()) continue;
    // The repeated end must go before the rotation, or it would land in the middle. For b, c, a, b
    // this leaves b, c, a, rotated to a, b, c and closed again as a, b, c, a. Found from any of
    // its folders, the loop is then the same entry in the set.
    cycle.pop_back();
    std::ranges::rotate(cycle, std::ranges::min_element(cycle));
    cycle.push_back(cycle.front());
    cycles.insert(std::move(cycle));
  }
  std::vector<std::string> lines;
  for (const auto& cycle : cycles) lines.push_back(fmt::format("{}{}", prefix, fmt::join(cycle, " -> ")));
  return lines;
}

}  // namespace

std::vector<std::string> check_layout(const std::vector<LayoutRow>& table,
                                      const std::vector<std::string>& folders,
                                      const std::vector<FolderInclude>& includes) {
  std::vector<std::string> violations = cycles_of(graph_of(table), "cycle in the table: ");

  std::set<std::string> rows;
  for (const auto& row : table) rows.insert(row.folder);
  const std::set<std::string> tree(folders.begin(), folders.end());
  for (const auto& row : table) {
    for (const auto& to : row.includes) {
      if (!rows.contains(to)) violations.push_back(fmt::format("the row of {} lists {}, which has no row", row.folder, to));
    }
  }
  for (const auto& row : table) {
    if (!tree.contains(row.folder))
      violations.push_back(fmt::format("the table has a row for {}, which is not a folder of the tree", row.folder));
  }
  for (const auto& folder : folders) {
    if (!rows.contains(folder)) violations.push_back(fmt::format("folder missing from the table: {}", folder));
  }

  const auto listed = graph_of(table);
  Graph used;
  for (const auto& include : includes) {
    // Includes inside one folder and those from a folder without a row are left out, so they
    // neither count as use nor add edges to the search for cycles.
    if (include.from != include.to && rows.contains(include.from)) used[include.from].insert(include.to);
  }
  // The folders' real dependencies: what the table lists and what the files
  // do, so that a cycle an unlisted include closes is found through both.
  Graph actual = listed;
  for (const auto& [from, tos] : used) actual[from].insert(tos.begin(), tos.end());

  std::set<std::pair<std::string, std::string>> named;
  for (const auto& include : includes) {
    if (include.from == include.to || !rows.contains(include.from)) continue;
    const auto row = listed.find(include.from);
    if (row != listed.end() && row->second.contains(include.to)) continue;
    // An edge is reported once, at its first include. Further files with the same edge are skipped
    // before the search, so its cycle is not repeated either.
    if (!named.emplace(include.from, include.to).second) continue;
    violations.push_back(fmt::format("{} includes {}: {} does not list {}", include.file, include.header,
                                     include.from, include.to));
    // Searches from the included folder back to the including one. If stores includes sessions,
    // the path sessions, stores gets stores put in front and reads stores -> sessions -> stores.
    const auto back = shortest_path(actual, include.to, include.from);
    if (!back.empty()) violations.push_back(fmt::format("cycle: {} -> {}", include.from, fmt::join(back, " -> ")));
  }
  for (const auto& row : table) {
    const auto files = used.find(row.folder);
    for (const auto& to : row.includes) {
      // A folder with no crossing include has no entry in the used graph, so everything it lists
      // except itself is reported.
      if (to == row.folder || (files != used.end() && files->second.contains(to))) continue;
      violations.push_back(fmt::format("the row of {} lists {}, which no file of {} includes", row.folder, to, row.folder));
    }
  }
  return violations;
}

}  // namespace lumora::layout
