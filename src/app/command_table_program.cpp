// The command table's rows for the program's own commands (start-up, the
// manual, updates, the supervisor, the session poll); command_table.cpp adds
// them in the table's order.
#include "app/command_table_rows.h"

#include "app/bootstrap.h"
#include "app/start_with_session.h"
#include "app/user_manual.h"
#include "app/web_address_command.h"
#include "cloud_client/update_check.h"
#include "cloud_client/update_install.h"
#include "operations/bootstrap_operations.h"
#include "runtime/supervisor_command.h"
#include "sessions/customer_service_surface.h"
#include "sessions/poll_platform_sessions.h"

namespace lumora::app::command_rows {

// Appends the rows in the order written and leaves the earlier ones in place. All of them are
// kView, so each name must also appear in the front end's sources; renaming a command here means
// renaming its call there. A repeated call would append every row twice.
void add_program_commands(std::vector<command::CommandEntry>& table) {
  // Six rows set needs_state to false: the two start-up settings, the manual, the web address, the
  // update check and the install. A handler among them that begins to use the shared state needs
  // other options. kStatelessOpener and kStatelessService hold equal values, and the two names
  // only record what is waited for. The start-up rows write their options out because they clear
  // needs_state without setting waits_outside.
  table.insert(table.end(), {
      entry("bootstrap", kView, command::CommandMode::kSync, &bootstrap),
      entry("get_startup_status", kView, command::CommandMode::kSync, command::CommandOptions{.needs_state = false}, &get_startup_status_command),
      entry("set_startup_enabled", kView, command::CommandMode::kSync, command::CommandOptions{.needs_state = false},
              &set_startup_enabled_command, arg<bool>("enabled")),
      entry("open_user_manual", kView, command::CommandMode::kSync, kStatelessOpener, &open_user_manual_command),
      entry("check_for_update", kView, command::CommandMode::kSync, kStatelessService, &cloud_client::check_for_update_command),
      entry("download_and_install_update", kView, command::CommandMode::kSync, kStatelessService,
            &cloud_client::download_and_install_update_command, arg<std::string>("version")),
      entry("open_web_address", kView, command::CommandMode::kSync, kStatelessOpener, &open_web_address_command,
              arg<std::string>("address")),
      entry("get_runtime_supervisor", kView, command::CommandMode::kAsyncPool, &runtime::get_runtime_supervisor),
      entry("bootstrap_operations", kView, command::CommandMode::kAsyncTask, &operations::bootstrap_operations),
      entry("poll_platform_sessions", kView, command::CommandMode::kAsyncTask, &sessions::poll_platform_sessions,
              arg<std::optional<std::string>>("knownRevision")),
      entry("open_platform_customer_service", kView, command::CommandMode::kAsyncTask,
              &sessions::open_platform_customer_service_command, arg<std::string>("accountId"),
              arg<std::optional<std::string>>("surface")),
  });
}

}  // namespace lumora::app::command_rows
