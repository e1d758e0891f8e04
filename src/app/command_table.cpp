#include "app/command_table.h"

#include <vector>

#include "app/bootstrap.h"
#include "app/command_registration.h"
#include "app/start_with_session.h"
#include "app/user_manual.h"
#include "runtime/supervisor_command.h"
#include "sessions/poll_platform_sessions.h"

namespace lumora::app {

std::span<const CommandSpec> command_table() {
  // Every command whose work exists; each subsystem adds its rows as it
  // arrives. A name not listed here is not a command.
  static const std::vector<CommandSpec> kTable = {
      command("bootstrap", CommandMode::kSync, &bootstrap),
      command("get_startup_status", CommandMode::kSync, &get_startup_status_command),
      command("set_startup_enabled", CommandMode::kSync, &set_startup_enabled_command, arg<bool>("enabled")),
      command("open_user_manual", CommandMode::kSync, &open_user_manual_command),
      command("get_runtime_supervisor", CommandMode::kAsyncPool, &runtime::get_runtime_supervisor),
      command("poll_platform_sessions", CommandMode::kAsyncTask, &sessions::poll_platform_sessions),
      // AI gateway and model centre
      // AI tasks
  };
  return kTable;
}

}  // namespace lumora::app
