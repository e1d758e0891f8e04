// The command "send_manual_reply": the seller's own reply, sent on the
// reply's one road (page_send_roads.h) and recorded as
// conversations/manual_reply.h describes.
#pragma once

#include <string>

#include "command/command_context.h"
#include "command/program_answers.h"

namespace lumora::sessions {

// send_manual_reply_through with the desktop program's page send (no handle
// under lumora-invoke).
Result<command::SnapshotAnswer> send_manual_reply(command::CommandContext& context, std::string conversation_id,
                                                  std::string text);

}  // namespace lumora::sessions
