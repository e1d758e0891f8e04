// The one table of the commands the front end can call: each entry names
// the command, its mode, its arguments in reading order and its work, which
// lives with its subsystem.
#pragma once

#include <span>

#include "app/command_dispatcher.h"

namespace lumora::app {

std::span<const CommandSpec> command_table();

}  // namespace lumora::app
