// The command "poll_platform_sessions": the front end's regular poll, which
// answers both snapshots side by side.
#pragma once

#include <optional>
#include <string>

#include "command/command_context.h"

namespace lumora::sessions {

// {"app": <application snapshot>, "operations": <operations snapshot>},
// answered from the pieces the program keeps between polls
// (command/program_answers.h).
//
// The front end's periodic poll passes `knownRevision`, the revision of the
// last answer it holds ("" for none). The answer then names its revision,
// {"app": …, "operations": …, "revision": "…"}, or, when nothing changed
// since, is only {"unchanged": true, "revision": "…"}: a poll that finds
// nothing new costs the same whatever the size of the data. When the
// revision is one a poll of this file gave (in any process) and the change
// since can be followed, the answer is what changed,
// {"delta": true, …, "revision": "…"} (app/poll_cache.h), which the front
// end merges into what it holds. Without the argument the answer is the two
// snapshots alone.
//
// In the desktop program each poll also asks the platform poll loop for a
// background session cycle (none starts while one is queued or running).
Result<command::RawJson> poll_platform_sessions(command::CommandContext& context,
                                            std::optional<std::string> known_revision);

}  // namespace lumora::sessions
