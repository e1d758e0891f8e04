// The seller's conversation state commands from the inbox: who answers the
// buyer (the conversation's mode and the status that goes with it), clearing
// the unread count, and marking a conversation in HUMAN mode as handled.
// Each answers with the refreshed application snapshot, built on the
// connection it wrote with, or with one error text.
//
// Each write is a single statement in autocommit; the audit event follows as
// its own statement, so when it fails the change stays and the call fails.
//
// Thread-safety: each call opens its own connection; runs on any command
// thread.
#pragma once

#include <string>
#include <string_view>

#include "command/program_answers.h"
#include "common/result.h"
#include "conversations/conversation_mode_status.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::conversations {


// "会话 <id> 不存在".
std::string missing_conversation_text(std::string_view conversation_id);

// The answer of mark_conversation_reviewed when nothing was waiting.
inline constexpr std::string_view kNothingToReviewText = "该会话不存在，或待人工提醒已处理";

// Sets the unread count to 0. Fails with missing_conversation_text when no
// conversation has the id, or with the database's text.
Status reset_unread_count(db::DbConnection& connection, std::string_view conversation_id);

// Sets status "HANDLED" and unread count 0 on a conversation in mode "HUMAN"
// that is not done yet (status other than "HANDLED" and "HUMAN_REVIEWED",
// null counting as pending). Fails with kNothingToReviewText when no such
// conversation exists, or with the database's text.
Status mark_human_conversation_handled(db::DbConnection& connection, std::string_view conversation_id);

// Stores the mode's name, its status and the current time as last activity
// (also when the mode is unchanged), then audits "conversation.mode_changed".
// Draft, unread count and messages stay. Fails with
// missing_conversation_text (no audit event then).
Result<command::SnapshotAnswer> set_conversation_mode(command::CommandContext& context, std::string conversation_id,
                                               ConversationMode mode);

// reset_unread_count; no audit event.
Result<command::SnapshotAnswer> mark_conversation_read(command::CommandContext& context, std::string conversation_id);

// mark_human_conversation_handled, then audits "customer.human_reviewed"
// with {"unreadCleared": true}. The mode stays HUMAN.
Result<command::SnapshotAnswer> mark_conversation_reviewed(command::CommandContext& context, std::string conversation_id);

}  // namespace lumora::conversations
