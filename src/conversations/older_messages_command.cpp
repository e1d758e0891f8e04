/*
 * Reads one page of older messages inside a single deferred transaction on a freshly opened
 * connection, and turns a failure to begin or to commit into the command's error text.
 */
#include "conversations/older_messages_command.h"

#include "command/app_state.h"
#include "command/command_context.h"
#include "db/connection.h"

namespace lumora::conversations {

Result<OlderMessages> load_older_messages_command(command::CommandContext& context, std::string conversation_id,
                                                  std::string before_message_id,
                                                  std::optional<std::string> through_created_at) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  // Every statement of the page read sees the same snapshot, and a deferred transaction that only
  // reads takes no write lock.
  auto begun = db::Transaction::begin(connection, db::Transaction::Mode::kDeferred);
  if (!begun) return fail(db::db_error_text(begun.error()));
  auto older = LUMORA_TRY(load_older_messages(connection, conversation_id, before_message_id, kOlderMessagesPage,
                                                      through_created_at));
  if (auto done = begun->commit(); !done) return fail(db::db_error_text(done.error()));
  return older;
}

}  // namespace lumora::conversations
