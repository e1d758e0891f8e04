#include "app/command_table.h"

#include <vector>

namespace lumora::app {

std::span<const CommandEntry> command_table() {
  // Commands are registered here as their subsystems arrive.
  static const std::vector<CommandEntry> kTable = {};
  return kTable;
}

}  // namespace lumora::app
