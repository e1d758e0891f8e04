/*
 * Reads, writes and removes the session's autostart entry through a store the caller owns. The
 * wanted command is worked out from the running program's path on each call, so the entry is the
 * only lasting state. Status and refresh both compare the two texts, and the command functions
 * build a store and session for one call.
 */
#include "app/start_with_session.h"

#include <utility>

#include "command/app_state.h"

namespace lumora::app {

StartWithSession::StartWithSession(platform::AutostartStore& store, ExecutableLocator locate_executable)
    : store_(store), locate_executable_(std::move(locate_executable)) {}

Result<std::string> StartWithSession::autostart_command() const {
  auto executable = locate_executable_();
  if (!executable) return fail(std::string(kExecutablePathUnreadable) + ": " + executable.error());
  return platform::autostart_command_for(*executable);
}

Result<std::optional<std::string>> StartWithSession::read_autostart_value() const { return store_.read(); }

Status StartWithSession::set_startup_enabled(bool enabled) {
  // Removal comes before the path lookup, so switching off works even when the program's path
  // cannot be read.
  if (!enabled) return store_.remove();
  auto executable = locate_executable_();
  if (!executable) return fail(std::string(kExecutablePathUnreadable) + ": " + executable.error());
  return store_.write(*executable);
}

Result<StartupStatus> StartWithSession::get_startup_status() const {
  std::string command = LUMORA_TRY(autostart_command());
  std::optional<std::string> value = LUMORA_TRY(read_autostart_value());
  StartupStatus status;
  status.supported = true;
  status.enabled = value.has_value() && *value == command;
  // The value is moved only after the comparison above has used it. An entry for /old/app while
  // /new/app runs gives enabled false and shows the old command.
  status.command = value ? std::move(*value) : std::move(command);
  status.message = std::string(kStartupMessage);
  return status;
}

void StartWithSession::refresh_autostart() {
  auto command = autostart_command();
  if (!command) return;
  auto value = read_autostart_value();
  // No entry: the user switched it off, or never on. Leave it so.
  if (value && !value->has_value()) return;
  // A failed read skips both checks and falls through to exists(); dereferencing twice is valid
  // because an empty value has already returned.
  if (value && **value == *command) return;
  // An entry that cannot be read still counts when it is there.
  if (!store_.exists()) return;
  (void)set_startup_enabled(true);
}

Result<StartupStatus> get_startup_status_command(command::CommandContext& context) {
  platform::DesktopEntryAutostart store(context.paths().autostart_dir);
  return StartWithSession(store).get_startup_status();
}

Result<StartupStatus> set_startup_enabled_command(command::CommandContext& context, bool enabled) {
  platform::DesktopEntryAutostart store(context.paths().autostart_dir);
  StartWithSession session(store);
  LUMORA_TRY(session.set_startup_enabled(enabled));
  return session.get_startup_status();
}

}  // namespace lumora::app

namespace lumora {
// Pairs with the header's extern template, which keeps other files from instantiating the codec
// themselves.
template struct json::Codec<app::StartupStatus>;
}  // namespace lumora
