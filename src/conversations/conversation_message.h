// Messages as the customer-service view lists them: the record, the role
// rule, its row mapping, the snapshot's bounded list, the learning rule's
// full read and the pane's pages of older messages.
//
// Readers only; the intake and the reply commands write the rows. The list
// read runs on the caller's connection (one thread at a time).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::conversations {

// One message of a conversation.
struct ConversationMessage {
  std::string id;
  std::string conversation_id;
  std::string external_id;
  std::string role;
  std::string text;
  std::string status;
  std::string source;
  std::optional<double> confidence;
  std::string created_at;

  friend constexpr auto json_record(const ConversationMessage*) {
    using M = ConversationMessage;
    return json::record<M>(
        "ConversationMessage", json::field("id", &M::id), json::field("conversation_id", &M::conversation_id),
        json::field("external_id", &M::external_id), json::field("role", &M::role),
        json::field("text", &M::text), json::field("status", &M::status), json::field("source", &M::source),
        json::field("confidence", &M::confidence), json::field("created_at", &M::created_at));
  }
};

// The sender of the operator's own replies.
inline constexpr std::string_view kManualSender = "人工客服";

// "customer" when direction is exactly "INBOUND"; else "agent" when sender is
// exactly the manual sender; else "assistant".
std::string_view message_role(std::string_view direction, std::string_view sender);

// Maps one row of the messages query (id, conversation_id, idempotency key
// or id, direction, sender, text, status, source, confidence, created_at):
// the role by message_role, the status with A-Z lowered. A NULL or wrongly
// typed column fails.
db::DbResult<ConversationMessage> map_message_row(const db::Row& row);

// How many of each conversation's newest messages the application snapshot
// carries: enough for the list and the first look at an open conversation;
// the message pane asks for older ones a page at a time.
inline constexpr std::int64_t kSnapshotMessagesPerConversation = 2;
inline constexpr std::int64_t kOlderMessagesPage = 50;

// The snapshot's message list: each conversation's newest
// kSnapshotMessagesPerConversation messages, in the order of every list of
// messages here (created_at, then insertion order; oldest first). Messages
// of a conversation whose store is gone are left out.
Result<std::vector<ConversationMessage>> load_snapshot_messages(db::DbConnection& connection);

// A message with its rowid, for readers that keep a list between reads.
struct NumberedMessage {
  ConversationMessage message;
  std::int64_t rowid = 0;
};

// The snapshot's list, numbered; only of the conversations `ids` (a list of
// ids) when given.
Result<std::vector<NumberedMessage>> load_numbered_snapshot_messages(
    db::DbConnection& connection, const std::optional<std::vector<std::string>>& ids = std::nullopt);

// The messages the learning candidates are counted from, over the whole
// history in the list order: received customer questions and the answers
// the AI gave on its own (cancelled ones left out); only those of the
// conversations `ids` when given. While they hold few answers, of the
// questions only those that count come: the one before each answer and each
// conversation's latest (what a walk over all of them holds at each answer
// and at the end). Handed to `visit` one by one with their
// rowid, none of them kept. The first failing step or row ends it with the
// database's text.
Status visit_learning_messages(db::DbConnection& connection, const std::optional<std::vector<std::string>>& ids,
                               const std::function<void(NumberedMessage)>& visit);

// Those of the conversations `ids` stored above rowid `after_rowid`, in the
// list order: what a reader that counted them through that rowid has not
// seen, read through the rowid range.
Result<std::vector<NumberedMessage>> load_learning_messages_after(db::DbConnection& connection,
                                                                 std::span<const std::string> ids,
                                                                 std::int64_t after_rowid);

// Where the newest of those of conversation `id` at or below rowid
// `through_rowid` stands in the list order; none when it holds none.
struct LearningPlace {
  std::string created_at;
  std::int64_t rowid = 0;
};
Result<std::optional<LearningPlace>> latest_learning_place(db::DbConnection& connection, std::string_view id,
                                                           std::int64_t through_rowid);

// Every rowid the updates' feed (db/schema/conversation_changes.h) marks
// after update `after_update`, with its message as it stands now whatever
// its conversation (none when no message with an id holds that rowid: it
// was deleted, or replaced by an insert of its id or key), in no particular
// order.
struct UpdatedRow {
  std::int64_t rowid = 0;
  std::optional<ConversationMessage> message;
};
Result<std::vector<UpdatedRow>> load_updated_rows(db::DbConnection& connection, std::int64_t after_update);

// Whether an answer those messages count is stored above `after_rowid`, or
// in one of the conversations `ids`.
Result<bool> has_learning_answers(db::DbConnection& connection, std::int64_t after_rowid,
                                  std::span<const std::string> ids);

// The buyers' messages (role "customer") whose rowid is above `after_rowid`,
// of conversations whose store is still there, in the list order: what
// arrived since a reader last looked, however many per conversation.
Result<std::vector<ConversationMessage>> load_customer_messages_after(db::DbConnection& connection,
                                                                   std::int64_t after_rowid);

// The messages changed in place (status, text) after update `after_update`
// of the updates' feed (db/schema/conversation_changes.h), of conversations
// whose store is still there, in the list order.
Result<std::vector<ConversationMessage>> load_updated_messages(db::DbConnection& connection,
                                                             std::int64_t after_update);

// A page of older messages of one conversation, oldest first.
struct OlderMessages {
  std::vector<ConversationMessage> messages;
  bool has_more = false;

  friend constexpr auto json_record(const OlderMessages*) {
    using O = OlderMessages;
    return json::record<O>("OlderMessages", json::field("messages", &O::messages),
                           json::field("has_more", &O::has_more));
  }
};

// Up to `page` messages of the conversation that come before
// `before_message_id` in the list order; `has_more` when still older ones
// exist. With `through_created_at`, instead every one before it whose
// created_at is that or later, however many (what a pane paged back that far
// holds, read again), and `has_more` when earlier ones exist. Unknown
// conversation: "会话 {id} 不存在"; a message that is not in that
// conversation: "消息 {id} 不在会话 {conversation} 中".
Result<OlderMessages> load_older_messages(db::DbConnection& connection, std::string_view conversation_id,
                                          std::string_view before_message_id,
                                          std::int64_t page = kOlderMessagesPage,
                                          std::optional<std::string_view> through_created_at = std::nullopt);

}  // namespace lumora::conversations

// The records' codecs are compiled once, in conversation_message.cpp.
namespace lumora {
extern template struct json::Codec<conversations::ConversationMessage>;
extern template struct json::Codec<conversations::OlderMessages>;
}  // namespace lumora
