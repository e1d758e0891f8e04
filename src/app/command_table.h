// The one table of the commands the front end can call: name and handler.
// Each handler reads its arguments (command_args.h), runs the work that
// lives with its subsystem and answers with compact JSON text.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/command_args.h"
#include "common/result.h"

namespace lumora::app {

struct CommandEntry {
  std::string_view name;
  std::function<Result<std::string>(Application&, const CommandCall&)> handler;
};

std::span<const CommandEntry> command_table();

}  // namespace lumora::app
