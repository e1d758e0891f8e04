// The command "get_runtime_supervisor": one inspection of the runtime on its
// own connection, with the service reports this process could not write.
#pragma once

#include "command/command_context.h"

namespace lumora::runtime {

Result<command::RawJson> get_runtime_supervisor(command::CommandContext& context);

}  // namespace lumora::runtime
