/*
 * Holds the include graph of a source tree against a table of permitted folder includes, first for
 * the real src/ and docs/layout.md, then for small trees written to a temporary directory. Both
 * take the same path: the page text becomes rows, the tree becomes a list of includes and a list
 * of top folders, and check_layout turns the three into messages, where an empty list means that
 * the table is kept. The parser of the table is tested apart from this, by the rows it yields and
 * by the exact text of its errors.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "layout/folder_includes.h"
#include "layout/layout_check.h"
#include "layout/layout_table.h"
#include "support/file_probe.h"
#include "support/temp_dir.h"

namespace lumora::layout {
namespace {
namespace fs = std::filesystem;

// Indents the lines for a failure message; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "  " + line + "\n";
  return text;
}

// The folders whose files reach `to`, with the file that does it first.
std::map<std::string, std::string> includers_of(const std::vector<FolderInclude>& includes, const std::string& to) {
  std::map<std::string, std::string> includers;
  for (const auto& include : includes) {
    // emplace leaves a key that is already there alone, so of two files of one folder that reach
    // `to` the earlier in `includes` is kept. Includes inside `to` itself are passed over.
    if (include.to == to && include.from != to) includers.emplace(include.from, include.file + " includes " + include.header);
  }
  return includers;
}

TEST(FolderDependencies, TheTreeKeepsTheTable) {
  const fs::path source(LUMORA_SOURCE_DIR);
  const auto page = lumora::testing::read_bytes(source / "docs/layout.md");
  ASSERT_FALSE(page.empty()) << "docs/layout.md is missing";
  const auto table = read_layout_table(page);
  // Fatal, because the table is dereferenced below.
  ASSERT_TRUE(table.has_value()) << "docs/layout.md: " << table.error();

  const auto includes = read_folder_includes(source / "src");
  const auto violations = check_layout(*table, top_folders(source / "src"), includes);
  EXPECT_TRUE(violations.empty()) << violations.size() << " breaks of docs/layout.md:\n" << joined(violations);

  // The two rules that matter most are held here on their own, so that a
  // loosened table cannot let them slip.
  std::vector<std::string> app_includers;
  for (const auto& [folder, first] : includers_of(includes, "app")) {
    // main.cpp stands here as a folder name: a file directly under src/ counts as a folder of its
    // own.
    if (folder != "main.cpp" && folder != "tools") app_includers.push_back(first);
  }
  EXPECT_TRUE(app_includers.empty()) << "only main.cpp and tools/ build on app/:\n" << joined(app_includers);

  // db is in its own set, so an include from one file of db/ to another is not reported.
  const std::set<std::string> below_db = {"db", "common", "platform", "domain"};
  std::vector<std::string> db_reaches;
  for (const auto& include : includes) {
    if (include.from == "db" && !below_db.contains(include.to)) db_reaches.push_back(include.file + " includes " + include.header);
  }
  EXPECT_TRUE(db_reaches.empty()) << "db/ includes only common/, platform/ and domain/:\n" << joined(db_reaches);
}

// A small tree of four layers (common < platform, stores < sessions) that
// each case changes in one place.
struct TreeCase {
  std::string_view name;
  // When empty, kLayers is the table; otherwise these rows replace it whole, so a case that alters
  // one row repeats the others.
  std::vector<std::pair<std::string_view, std::string_view>> rows;   // folder, Includes cell
  // Written in addition to kFiles, which is there in each case.
  std::vector<std::pair<std::string_view, std::string_view>> files;  // path under src/, contents
  // Compared with its order, so the sequence of the messages is part of what a case states.
  std::vector<std::string> expected;                                 // the whole list of violations
};

// sessions reaches common through stores and platform but does not list it; the case of
// sessions/clock.cpp depends on that gap.
const std::vector<std::pair<std::string_view, std::string_view>> kLayers = {
    {"`common`", "—"},
    {"`platform`", "`common`"},
    {"`stores`", "`common`"},
    {"`sessions`", "`stores`, `platform`"},
};

// Each include listed in kLayers is used by a file here, since a listed folder that nobody
// includes is a violation too. The system headers, "sqlite3.h" without a folder and the include of
// stores/store_row.h from its own folder must yield no message.
const std::vector<std::pair<std::string_view, std::string_view>> kFiles = {
    {"common/text.h", "#pragma once\n#include <string>\n"},
    {"platform/paths.h", "#pragma once\n#include \"common/text.h\"\n"},
    {"stores/store.h", "#pragma once\n#include \"common/text.h\"\n#include \"stores/store_row.h\"\n"},
    {"stores/store_row.h", "#pragma once\n#include \"sqlite3.h\"\n"},
    {"sessions/cycle.cpp", "#include \"sessions/cycle.h\"\n#include \"stores/store.h\"\n"},
    {"sessions/cycle.h", "#pragma once\n"},
    {"sessions/window.cpp", "#include \"platform/paths.h\"\n#include <vector>\n"},
};

// Puts prose before and after the table, so the reader has to find the table in the page.
std::string page_of(const std::vector<std::pair<std::string_view, std::string_view>>& rows) {
  std::string page = "# Layout\n\nSome words first.\n\n| Folder | Holds | Includes |\n|---|---|---|\n";
  for (const auto& [folder, includes] : rows) page += fmt::format("| {} | Something. | {} |\n", folder, includes);
  return page + "\nSome words after.\n";
}

std::vector<std::string> violations_of(const TreeCase& c) {
  lumora::testing::TempDir dir;
  auto files = kFiles;
  files.insert(files.end(), c.files.begin(), c.files.end());
  for (const auto& [path, contents] : files) {
    fs::create_directories((dir / "src" / path).parent_path());
    lumora::testing::write_bytes(dir / "src" / path, contents);
  }
  // The page is a temporary that lives until the end of this statement. That is enough, because
  // the rows own their strings.
  const auto table = read_layout_table(page_of(c.rows.empty() ? kLayers : c.rows));
  // An unread table comes back as a list of one message, so the comparison in the test shows the
  // parse error instead of dereferencing nothing.
  if (!table) return {"table not read: " + table.error()};
  return check_layout(*table, top_folders(dir / "src"), read_folder_includes(dir / "src"));
}

TEST(FolderDependencies, FixtureTreesAreJudgedByTheTable) {
  // Extends a copy of kLayers, for cases that need one more row and leave the four others as they
  // are.
  auto with = [](std::vector<std::pair<std::string_view, std::string_view>> more) {
    auto rows = kLayers;
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
  };
  // In the upward case two files of stores include sessions/cycle.h, yet one message is expected:
  // a pair of folders is reported once, with store.cpp as its file. Its directive is written with
  // blanks before and after the `#`, which the reader has to accept. In the last case app has no
  // row and no include either, and both are reported.
  const TreeCase cases[] = {
      {"the tree as it stands keeps its table", {}, {}, {}},
      {"a second include of a listed folder passes",
       {},
       {{"sessions/login.cpp", "#include \"platform/paths.h\"\n#include \"stores/store.h\"\n"}},
       {}},
      {"a folder reached only through a listed one is not listed itself",
       {},
       {{"sessions/clock.cpp", "#include \"common/text.h\"\n"}},
       {"src/sessions/clock.cpp includes common/text.h: sessions does not list common"}},
      {"an upward include names the file first, then the one loop it closes",
       {},
       {{"stores/store.cpp", "#include \"stores/store.h\"\n  #  include \"sessions/cycle.h\"\n"},
        {"stores/store_list.cpp", "#include \"sessions/cycle.h\"\n"}},
       {"src/stores/store.cpp includes sessions/cycle.h: stores does not list sessions",
        "cycle: stores -> sessions -> stores"}},
      {"an include between two siblings is unlisted too",
       {},
       {{"platform/account.cpp", "#include \"stores/store.h\"\n"}},
       {"src/platform/account.cpp includes stores/store.h: platform does not list stores"}},
      {"a listed folder that no file includes",
       {{"`common`", "—"}, {"`platform`", "`common`"}, {"`stores`", "`common`, `platform`"},
        {"`sessions`", "`stores`, `platform`"}},
       {},
       {"the row of stores lists platform, which no file of stores includes"}},
      {"a table that goes in a circle",
       {{"`common`", "`platform`"}, {"`platform`", "`common`"}, {"`stores`", "`common`"},
        {"`sessions`", "`stores`, `platform`"}},
       {{"common/loop.h", "#include \"platform/paths.h\"\n"}},
       {"cycle in the table: common -> platform -> common"}},
      {"a folder the table does not name",
       {},
       {{"imaging/canvas.h", "#include \"common/text.h\"\n"}},
       {"folder missing from the table: imaging"}},
      {"a file at the top of the tree is a folder of its own",
       with({{"`main.cpp`", "`sessions`"}}),
       {{"main.cpp", "#include \"sessions/cycle.h\"\n"}},
       {}},
      {"a row naming a folder without its own row",
       with({{"`tools`", "`app`"}}),
       {{"tools/embed.cpp", "int main() {}\n"}},
       {"the row of tools lists app, which has no row", "the row of tools lists app, which no file of tools includes"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(violations_of(c), c.expected) << c.name;
  }
}

TEST(LayoutTable, RowsAreReadFromTheOneTable) {
  // The first table has other columns and must be passed over without an error. The rows then
  // cover the spellings a cell may have: a trailing slash is dropped from `stores/`, a comma needs
  // no blank after it, and an empty cell means the same as a dash.
  const auto table = read_layout_table(
      "| Other | Table |\n|---|---|\n| x | y |\n\n"
      "| Folder | Holds | Includes |\n| --- | --- | --- |\n"
      "| `common` | The ground. | — |\n| `stores/` | Stores. | `common`,`platform` |\n| `main.cpp` | Entry. | |\n");
  ASSERT_TRUE(table.has_value()) << table.error();
  // Fatal, since the rows are indexed below.
  ASSERT_EQ(table->size(), 3u);
  EXPECT_EQ((*table)[0].folder, "common");
  EXPECT_TRUE((*table)[0].includes.empty());
  EXPECT_EQ((*table)[1].folder, "stores");
  EXPECT_EQ((*table)[1].includes, (std::vector<std::string>{"common", "platform"}));
  EXPECT_TRUE((*table)[2].includes.empty());
}

TEST(LayoutTable, AMalformedTableIsNamedByItsLine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"# Layout\nNo table here.\n", "no table with the columns Folder | Holds | Includes"},
      {"| Folder | Holds | Includes |\n|---|---|---|\n| `a` | A. |\n", "line 3: a row has 3 cells, this one has 2"},
      {"| Folder | Holds | Includes |\n|---|---|---|\n| `a` | A. | — |\n| `a` | Again. | — |\n",
       "line 4: a has a second row"},
      {"| Folder | Holds | Includes |\n|---|---|---|\n| `a` | A. | common |\n",
       "line 3: each folder under Includes goes in backticks: \"common\""},
      {"| Folder | Holds | Includes |\n|---|---|---|\n| `a` | A. | — |\n\n| Folder | Holds | Includes |\n",
       "line 5: a second table with the columns Folder | Holds | Includes"},
  };
  for (const auto& [page, error] : cases) {
    const auto table = read_layout_table(page);
    ASSERT_FALSE(table.has_value()) << page;
    EXPECT_EQ(table.error(), error) << page;
  }
}

}  // namespace
}  // namespace lumora::layout
