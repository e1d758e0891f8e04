// Every row of the command table names its callers. A view command's name
// is in the front end's sources, where its call names it as a quoted string
// (callCommand("toggle_store", …)); a command no view calls says why, and a
// command the front end names is marked view, so the dormant part of the
// table stays visible and a row cannot drift from the front end either way.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::app {
namespace {

using Names = std::set<std::string, std::less<>>;

// The quoted words of a source text: "word" or 'word' in snake case. A
// name in backticks (a doc comment's) is no call.
Names quoted_words(const std::string& source) {
  static const std::regex kQuoted(R"(["']([a-z][a-z0-9_]*)["'])");
  Names words;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kQuoted); it != std::sregex_iterator(); ++it) {
    words.insert((*it)[1].str());
  }
  return words;
}

// The quoted words of the front end's sources that call commands: not its
// tests, not the browser demo's emulators (they answer commands) and not the
// busy labels (they name commands to label their calls).
Names front_end_names(const std::filesystem::path& source_dir) {
  Names names;
  for (const auto& file : std::filesystem::recursive_directory_iterator(source_dir)) {
    const std::filesystem::path& path = file.path();
    const std::string relative = path.lexically_relative(source_dir).generic_string();
    if (!file.is_regular_file() || (path.extension() != ".ts" && path.extension() != ".tsx")) continue;
    if (relative.find(".test.") != std::string::npos || relative.starts_with("lib/demo/") ||
        relative == "lib/run-busy.ts") {
      continue;
    }
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    names.merge(quoted_words(text));
  }
  return names;
}

// What is wrong with the rows' callers, one line per fault.
std::vector<std::string> caller_faults(std::span<const command::CommandEntry> rows, const Names& front_end) {
  std::vector<std::string> faults;
  for (const command::CommandEntry& row : rows) {
    const std::string name(row.name);
    const command::CommandCallers& callers = row.callers;
    const bool named = front_end.contains(row.name);
    if (!callers.view && !callers.tool && !callers.background) faults.push_back(name + ": no caller");
    if (callers.view && !named) faults.push_back(name + ": a view command the front end does not name");
    if (!callers.view && named) faults.push_back(name + ": named by the front end but not marked view");
    if (!callers.view && callers.reason.empty()) faults.push_back(name + ": no view calls it and no reason says why");
  }
  return faults;
}

// A fixture row: a name and its callers, no work.
command::CommandEntry row(std::string_view name, command::CommandCallers callers) {
  command::CommandEntry spec;
  spec.name = name;
  spec.callers = callers;
  return spec;
}

TEST(CommandCallers, EveryRowsCallersAgreeWithTheFrontEnd) {
  const Names front_end = front_end_names(std::filesystem::path(LUMORA_SOURCE_DIR) / "frontend" / "src");
  ASSERT_TRUE(front_end.contains("toggle_store")) << "the front end's sources were not read";
  EXPECT_EQ(caller_faults(command_table(), front_end), std::vector<std::string>{});
}

TEST(CommandCallers, TheCheckFindsEachFaultOnAFixtureTable) {
  const Names front_end = quoted_words(
      "await callCommand(\"toggle_store\", { storeId });\n"
      "ops('hide_platform_login', { accountId });\n"
      "/** The result of `check_for_update` */\n");
  EXPECT_EQ(front_end, (Names{"hide_platform_login", "toggle_store"}));

  const command::CommandCallers view{.view = true, .reason = {}};
  const std::vector<command::CommandEntry> rows = {
      row("toggle_store", view),
      row("check_for_update", view),
      row("sync_erp", {.tool = true, .reason = "dormant: no ERP view yet"}),
      row("cloud_client_flush_queue", {.tool = true, .background = true, .reason = {}}),
      row("hide_platform_login", {.tool = true, .reason = "tool for tests"}),
      row("debug_role_reply", {}),
  };
  EXPECT_EQ(caller_faults(rows, front_end), (std::vector<std::string>{
                                                "check_for_update: a view command the front end does not name",
                                                "cloud_client_flush_queue: no view calls it and no reason says why",
                                                "hide_platform_login: named by the front end but not marked view",
                                                "debug_role_reply: no caller",
                                                "debug_role_reply: no view calls it and no reason says why",
                                            }));
}

TEST(CommandCallers, APlantedViewCommandNamedNowhereInTheFrontEndFails) {
  const Names front_end = front_end_names(std::filesystem::path(LUMORA_SOURCE_DIR) / "frontend" / "src");
  std::vector<command::CommandEntry> rows(command_table().begin(), command_table().end());
  rows.push_back(row("planted_view_command", {.view = true, .reason = {}}));
  EXPECT_EQ(caller_faults(rows, front_end),
            std::vector<std::string>{"planted_view_command: a view command the front end does not name"});
}

}  // namespace
}  // namespace lumora::app
