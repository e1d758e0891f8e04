// The one table of the commands the front end can call: each entry names
// the command, its mode, its arguments in reading order and its work, which
// lives with its subsystem. Besides the mode, an entry says whether its
// work needs the shared state, the desktop's windows, and whether a mode
// sync work waits on the outside (which decides its lane; see
// command_dispatcher.h).
#pragma once

#include <span>

#include "app/command_dispatcher.h"

namespace lumora::app {

std::span<const command::CommandEntry> command_table();

}  // namespace lumora::app
