// The command "load_older_messages": the message pane's next page of an open
// conversation, read on a connection of its own. Changes nothing.
#pragma once

#include <string>

#include "common/result.h"
#include "conversations/conversation_message.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::conversations {

Result<OlderMessages> load_older_messages_command(command::CommandContext& context, std::string conversation_id,
                                                  std::string before_message_id);

}  // namespace lumora::conversations
