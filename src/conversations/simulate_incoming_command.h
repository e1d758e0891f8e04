// The "simulate_incoming" command: a buyer message the seller types in the
// test dialog goes through the same intake as a platform message (with the
// platform flag off) and the refreshed snapshot comes back.
#pragma once

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/result.h"
#include "conversations/incoming_message.h"

namespace lumora::conversations {

// Runs the intake on the calling thread (it may wait on the model) and
// answers the snapshot built after it, or the intake's error text.
Result<command::SnapshotAnswer> simulate_incoming(command::CommandContext& context, SimulateIncomingInput input);

}  // namespace lumora::conversations
