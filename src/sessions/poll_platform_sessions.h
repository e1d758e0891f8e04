// The command "poll_platform_sessions": the front end's regular poll, which
// answers both snapshots side by side.
#pragma once

#include "app/command_dispatcher.h"

namespace lumora::sessions {

// {"app": <application snapshot>, "operations": <operations snapshot>},
// answered from the pieces the application state keeps (app/poll_cache.h).
// Starting the background session cycle joins this poll when the platform
// sessions exist.
Result<app::RawJson> poll_platform_sessions(app::CommandContext& context);

}  // namespace lumora::sessions
