#include "app/command_table.h"

#include <vector>

#include "app/command_registration.h"

namespace lumora::app {

std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> kTable = {};
  return kTable;
}

}  // namespace lumora::app
