/*
 * Turns failures into answers, picks a command's lane and gathers the login surfaces from the
 * context.
 */
#include "command/command_context.h"

#include <fmt/format.h>

#include "common/json/writer.h"

namespace lumora::command {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string state_not_managed_text(std::string_view name) {
  return fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
      name);
}

CommandAnswer failure_answer(std::string_view text) {
  std::string body;
  json::write_string(body, text);
  return CommandAnswer{false, std::move(body)};
}

Lane lane_of(const CommandEntry& spec) {
  // Either condition is enough: an async entry goes outside even with waits_outside false, and
  // only an unflagged kSync entry stays short.
  if (spec.mode != CommandMode::kSync || spec.waits_outside) return Lane::kOutside;
  return Lane::kShort;
}

desktop::LoginSurfaces CommandContext::login_surfaces() const {
  // Tested first because handle() dereferences the pointer unchecked; window_gate keeps its
  // default here.
  if (!has_handle()) return {.shell = nullptr, .clients = clients_};
  return {.shell = &handle().shell(),
          .clients = &handle().desktop_clients(),
          .window_gate = handle().account_window_gate()};
}

}  // namespace lumora::command
