// The intake of page messages: after a reading of a session page and its
// sequence check, every new buyer bubble of the open conversation goes to
// the one incoming-message processor as a platform message. The keys come
// from the account, the page's conversation id and the bubble's identity,
// so the same bubble always lands in the same conversation and is taken at
// most once, whichever cycle or rule selected it. The page's chat panel is
// kept on the conversation for diagnosis, and an account whose messages
// were handed over is marked as able to read messages and draft replies.
//
// Without a platform id a bubble's identity is its direction, text and
// occurrence in one reading, so once a buyer's first "在吗" has scrolled off
// the page a second "在吗" has the same identity. When the sequence check
// finds a bubble new by its place on the page (after a contiguous overlap),
// it is a message of its own and takes the next free key of its identity:
// the first take keeps platform_message_key, the n-th adds ":n"
// (platform_message_take_key). The free key is found from the stored
// messages alone, at the moment of the intake: nothing is written for it but
// the message, a message whose intake failed leaves no trace and is given
// the same key if it is ever taken again, and a restart changes nothing.
// Re-reading an unchanged page finds nothing new (the baseline is stored),
// so nothing is added. A bubble with a platform id, or one a rule chose
// because its key is not stored (an empty baseline, older history, the
// fallbacks), keeps its first key: taking it again is a duplicate.
//
// Two accounts of one store signed in to the same platform shop (the same
// account reference) show the same buyers in their two windows, each under
// its own conversation key. A bubble one of them already took (the same
// take of the same identity in the same page conversation) is passed over by
// the other with "platform.message_taken_by_other_account", so the buyer is
// answered once. The pass-over is kept as that account's take of the bubble
// (record_take_passed_over), so the two accounts' takes keep naming the same
// bubbles and the buyer's next copy of the text is new to both.
//
// Runs on the background cycle's thread with the cycle's connection, which
// must not be inside a transaction: the processor commits on it.
#pragma once

#include <string>
#include <string_view>

#include "command/app_state.h"
#include "common/result.h"
#include "conversations/incoming_message.h"
#include "conversations/message_baseline.h"
#include "conversations/message_baseline_store.h"
#include "conversations/page_reading.h"
#include "conversations/session_cycle_rows.h"
#include "db/connection.h"

namespace lumora::conversations {

inline constexpr std::string_view kPlatformConversationKeyPrefix = "platform-conversation-";

// What an account that had messages handed over can do, as stored.
inline constexpr std::string_view kDraftReadyCapabilities = R"(["message_read","draft_generate"])";

// "platform-conversation-" and the field hash of the account id and the
// external conversation id: the id of the conversation row a page
// conversation is stored under. The same hash names its sequence baseline.
std::string platform_conversation_key(std::string_view account_id, std::string_view external_conversation_id);

// The idempotency key a new INBOUND `message` of `reading` is handed over
// with and its take: the next free take of its identity when it is new by
// its place and has no platform id, else platform_message_key as the first
// take. On a failed lookup returns the database's text.
Result<MessageTake> new_page_message_key(db::DbConnection& connection, std::string_view account_id,
                                         const PageReading& reading, const DomMessage& message,
                                         bool new_by_position);

// The processor's record of one page message of `reading`: store and
// account of the account row, the reading's customer (its name, or
// "平台顾客" when it is empty), reference, product title and conversation
// id, the message's text, the conversation key above and `idempotency_key`.
conversations::SimulateIncomingInput page_message_input(const ReadySessionAccount& account,
                                                        const PageReading& reading, const DomMessage& message,
                                                        std::string idempotency_key);

// When the store runs and the reading is real-time ready with a conversation
// id (sequence_check_applies), hands each INBOUND message of the stage's new
// messages to the processor, one at a time in page order with the platform
// flag set, then stores the reading's chat panel on the conversation row
// (when the row exists; also when nothing was new or the check failed).
// When a message was handed over, the account becomes "DRAFT_READY" (unless
// it is "SEND_READY") and its store shows that it runs.
// Never fails: a processor error (or a failed key lookup, which hands
// nothing over) is written as "platform.message_ingest_failed" for that
// message and the next one goes on (the baseline already counts it as seen, so it is not retried); the
// context and capability writes pass their failures over, the next cycle
// writes them again. A sequence check that failed because the database
// cannot store (see runtime::report_reception_outcome) shows in the
// reception's status, as the processor's own failures do. Returns whether
// at least one message was handed over, whatever the processor answered.
bool ingest_page_messages(command::AppState& state, db::DbConnection& connection, const ReadySessionAccount& account,
                          const PageReading& reading, const SequenceStage& stage);

}  // namespace lumora::conversations
