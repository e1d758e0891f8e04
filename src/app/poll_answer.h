// The answer of the regular poll: both snapshots side by side,
// {"app": <application snapshot>, "operations": <operations snapshot>}.
// The poll answers from the sections the program's answers keep
// (poll_cache.h); the full build reads everything afresh and gives the same
// text for the same committed state.
//
// Thread-safety: any thread, each with its own connection, which must not be
// inside a transaction.
#pragma once

#include <string>

#include "app/poll_cache.h"
#include "command/app_state.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::app {


// Today's local date and the key flags held in memory (one lock at a time).
Result<PollInputs> current_poll_inputs(const command::AppState& state);

// The answer from the state's poll cache, rebuilding what changed.
Result<std::string> cached_poll_answer(PollCache& cache, command::AppState& state, db::DbConnection& connection);

// The answer built from nothing, in one read transaction.
Result<std::string> full_poll_answer(command::AppState& state, db::DbConnection& connection);

}  // namespace lumora::app
