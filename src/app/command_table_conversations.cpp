// The command table's rows for the reply pipeline, message intake and
// conversations; command_table.cpp adds them in the table's order.
#include "app/command_table_rows.h"

#include "conversations/conversation_state_commands.h"
#include "conversations/older_messages_command.h"
#include "conversations/role_debug.h"
#include "conversations/simulate_incoming_command.h"
#include "pipeline/reply_record_commands.h"
#include "pipeline/role_profile_commands.h"
#include "sessions/manual_reply_command.h"

namespace lumora::app::command_rows {

constexpr command::CommandCallers kDormant = tool_only("dormant: the reply rules and the role trial have no view yet");
constexpr command::CommandCallers kNoModeSwitch = tool_only("dormant: the conversation view has no mode switch yet");

void add_conversation_commands(std::vector<command::CommandEntry>& table) {
  table.insert(table.end(), {
      // Reply pipeline: the seller's rules, knowledge entries and text replacements
      entry("upsert_rule", kDormant, command::CommandMode::kSync, &pipeline::upsert_rule, arg<pipeline::UpsertRuleInput>("input")),
      entry("delete_rule", kDormant, command::CommandMode::kSync, &pipeline::delete_rule, arg<std::string>("ruleId")),
      entry("upsert_knowledge", kView, command::CommandMode::kSync, &pipeline::upsert_knowledge,
              arg<pipeline::UpsertKnowledgeInput>("input")),
      entry("delete_knowledge", kView, command::CommandMode::kSync, &pipeline::delete_knowledge, arg<std::string>("knowledgeId")),
      entry("upsert_replacement", kDormant, command::CommandMode::kSync, &pipeline::upsert_replacement,
              arg<pipeline::UpsertReplacementInput>("input")),
      entry("delete_replacement", kDormant, command::CommandMode::kSync, &pipeline::delete_replacement,
              arg<std::string>("replacementId")),
      // Reply pipeline: the AI role profile
      entry("get_ai_role_profile", kView, command::CommandMode::kSync, &pipeline::get_ai_role_profile_command),
      entry("save_ai_role_profile", kView, command::CommandMode::kSync, &pipeline::save_ai_role_profile_command,
              arg<pipeline::StoreCustomerProfile>("profile")),
      // Reply pipeline: the role dry run (plans once; waits on the model)
      entry("debug_role_reply", kDormant, command::CommandMode::kSync, kCallsService, &conversations::debug_role_reply,
              arg<conversations::RoleDebugInput>("input")),
      // Message intake: the test dialog's buyer message (plans a reply; may wait on the model)
      entry("simulate_incoming", kView, command::CommandMode::kSync, kCallsService, &conversations::simulate_incoming,
              arg<conversations::SimulateIncomingInput>("input")),
      // Conversations: the seller's state changes and manual reply (the page send waits on the platform)
      entry("set_conversation_mode", kNoModeSwitch, command::CommandMode::kSync, &conversations::set_conversation_mode,
              arg<std::string>("conversationId"), arg<ConversationMode>("mode")),
      entry("mark_conversation_read", kView, command::CommandMode::kSync, &conversations::mark_conversation_read,
              arg<std::string>("conversationId")),
      // The message pane's older messages of an open conversation (read only)
      entry("load_older_messages", kView, command::CommandMode::kSync, &conversations::load_older_messages_command,
              arg<std::string>("conversationId"), arg<std::string>("beforeMessageId"),
              arg<std::optional<std::string>>("throughCreatedAt")),
      entry("mark_conversation_reviewed", kView, command::CommandMode::kSync, &conversations::mark_conversation_reviewed,
              arg<std::string>("conversationId")),
      entry("send_manual_reply", kView, command::CommandMode::kSync, command::CommandOptions{.waits_outside = true},
              &sessions::send_manual_reply, arg<std::string>("conversationId"), arg<std::string>("text")),
  });
}

}  // namespace lumora::app::command_rows
