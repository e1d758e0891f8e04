/*
 * Runs the seller's reply through the shared manual-reply routine, with a page sender built anew
 * for each command from the context's handle and database path.
 */
#include "sessions/manual_reply_command.h"

#include "command/app_state.h"
#include "conversations/manual_reply.h"
#include "sessions/page_send_roads.h"

namespace lumora::sessions {

Result<command::SnapshotAnswer> send_manual_reply(command::CommandContext& context, std::string conversation_id,
                                                  std::string text) {
  // Null stands for no handle, so handle() is called only when has_handle() is true.
  HandlePageReplySender sender(context.has_handle() ? &context.handle() : nullptr, context.state().db_path());
  return conversations::send_manual_reply_through(context.state(), sender, conversation_id, text);
}

}  // namespace lumora::sessions
