// The command "load_older_messages": the message pane's next page of an open
// conversation, read on a connection of its own; with `through_created_at`,
// every message before the cursor back to that time (what the pane held,
// read again after the poll replaced its snapshot whole). Changes nothing.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "conversations/conversation_message.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::conversations {

Result<OlderMessages> load_older_messages_command(command::CommandContext& context, std::string conversation_id,
                                                  std::string before_message_id,
                                                  std::optional<std::string> through_created_at = std::nullopt);

}  // namespace lumora::conversations
