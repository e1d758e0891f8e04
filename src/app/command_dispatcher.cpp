#include "app/command_dispatcher.h"

#include <fmt/format.h>

#include "app/command_table.h"

namespace lumora::app {

Result<std::string> dispatch_command(Application& application, std::string_view name,
                                     const json::Value& arguments) {
  for (const auto& entry : command_table()) {
    if (entry.name == name) {
      CommandCall call{entry.name, &arguments};
      try {
        return entry.handler(application, call);
      } catch (const std::exception& error) {
        // A fault inside a command body is answered, never allowed to end
        // the process or leave the caller waiting.
        return fail(fmt::format("command {} failed: {}", name, error.what()));
      } catch (...) {
        return fail(fmt::format("command {} failed", name));
      }
    }
  }
  return fail(fmt::format("Command {} not found", name));
}

}  // namespace lumora::app
