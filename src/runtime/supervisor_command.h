// The command "get_runtime_supervisor": one inspection of the runtime on its
// own connection.
#pragma once

#include "app/command_dispatcher.h"

namespace lumora::runtime {

Result<app::RawJson> get_runtime_supervisor(app::CommandContext& context);

}  // namespace lumora::runtime
