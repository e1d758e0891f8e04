#include "app/command_table.h"

#include <vector>

#include "app/bootstrap.h"
#include "app/command_registration.h"
#include "runtime/supervisor_command.h"
#include "sessions/poll_platform_sessions.h"

namespace lumora::app {

std::span<const CommandSpec> command_table() {
  // Every command whose work exists; each subsystem adds its rows as it
  // arrives. A name not listed here is not a command.
  static const std::vector<CommandSpec> kTable = {
      command("bootstrap", CommandMode::kSync, &bootstrap),
      command("get_runtime_supervisor", CommandMode::kAsyncPool, &runtime::get_runtime_supervisor),
      command("poll_platform_sessions", CommandMode::kAsyncTask, &sessions::poll_platform_sessions),
  };
  return kTable;
}

}  // namespace lumora::app
