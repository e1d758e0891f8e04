// The command "bootstrap": the front end's first snapshot.
#pragma once

#include "app/app_snapshot.h"
#include "app/command_dispatcher.h"

namespace lumora::app {

// Records "app.bootstrap" and returns a fresh application snapshot.
Result<AppSnapshot> bootstrap(command::CommandContext& context);

}  // namespace lumora::app
