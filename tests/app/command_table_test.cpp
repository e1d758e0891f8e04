// The command table as a listing, one line per row in the table's order:
// name, mode, the flags that decide its lane and what it needs, and its
// argument keys. The committed listing is the table's contract; a new
// command adds its line there (LUMORA_UPDATE_GOLDEN=1 writes it), and
// moving rows between the table's files changes nothing.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_probe.h"

namespace lumora::app {
namespace {

const char* mode_name(command::CommandMode mode) {
  switch (mode) {
    case command::CommandMode::kSync:
      return "sync";
    case command::CommandMode::kAsyncPool:
      return "async-pool";
    case command::CommandMode::kAsyncTask:
      return "async-task";
  }
  return "?";
}

TEST(CommandTable, ListingMatchesTheCommittedOne) {
  std::string listing;
  for (const command::CommandEntry& spec : command_table()) {
    listing += std::string(spec.name) + " " + mode_name(spec.mode);
    if (!spec.needs_state) listing += " stateless";
    if (spec.needs_app_handle) listing += " needs-handle";
    if (spec.waits_outside) listing += " waits-outside";
    listing += " {";
    for (std::size_t i = 0; i < spec.argument_keys.size(); ++i) {
      if (i > 0) listing += ", ";
      listing += spec.argument_keys[i];
    }
    listing += "}\n";
    EXPECT_TRUE(spec.run) << spec.name << " has no work";
  }
  testing::expect_golden_file(std::filesystem::path(LUMORA_TEST_DATA_DIR) / "app" / "golden" / "command_table.txt",
                              listing);
}

}  // namespace
}  // namespace lumora::app
