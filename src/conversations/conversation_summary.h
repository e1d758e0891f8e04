// Conversations as the customer-service view lists them: the record, its row
// mapping and the list read of the application snapshot.
//
// Readers only; the intake and the conversation commands write the rows. The
// list read runs on the caller's connection (one thread at a time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"

namespace lumora::conversations {

// One conversation with its pending draft and the latest decision.
struct ConversationSummary {
  std::string id;
  std::string store_id;
  std::string customer_name;
  std::string customer_ref;
  std::string product_title;
  std::string preview;
  ConversationMode mode = ConversationMode::kAuto;
  std::int64_t unread = 0;
  bool review_pending = false;
  std::string draft;
  std::vector<std::string> draft_options;
  std::optional<double> confidence;
  std::string decision_source;
  std::string updated_at;
  // Bound to a platform conversation: only there does a sent reply reach a
  // buyer; elsewhere it is recorded on this computer.
  bool platform_bound = false;

  friend constexpr auto json_record(const ConversationSummary*) {
    using C = ConversationSummary;
    return json::record<C>(
        "ConversationSummary", json::field("id", &C::id), json::field("store_id", &C::store_id),
        json::field("customer_name", &C::customer_name), json::field("customer_ref", &C::customer_ref),
        json::field("product_title", &C::product_title), json::field("preview", &C::preview),
        json::field("mode", &C::mode), json::field("unread", &C::unread),
        json::field("review_pending", &C::review_pending), json::field("draft", &C::draft),
        json::field("draft_options", &C::draft_options), json::field("confidence", &C::confidence),
        json::field("decision_source", &C::decision_source), json::field("updated_at", &C::updated_at),
        json::field("platform_bound", &C::platform_bound));
  }
};

// Maps one row of the conversations query (id, store_id, customer_name,
// customer_ref, product_title, last_message, mode, unread_count, review flag,
// draft text, confidence, decision source, last_activity, bound flag): mode through
// parse_conversation_mode, review_pending when the flag is not 0, the draft
// split by parse_draft_options. A NULL or wrongly typed column fails.
db::DbResult<ConversationSummary> map_conversation_row(const db::Row& row);

// Every conversation, most recent activity first (ties by id). The draft, confidence and
// decision source fall back to the conversation's newest DRAFT message and
// newest OUTBOUND message (by insertion); review is pending for a conversation
// whose stored mode is exactly "HUMAN" and that is neither handled nor
// reviewed.
Result<std::vector<ConversationSummary>> load_conversation_summaries(db::DbConnection& connection);

// The summaries of the conversations with these ids, in no fixed order;
// ids without a conversation are left out.
Result<std::vector<ConversationSummary>> load_conversation_summaries_of(db::DbConnection& connection,
                                                                         const std::vector<std::string>& ids);

}  // namespace lumora::conversations

// The record's codec is compiled once, in conversation_summary.cpp.
namespace lumora {
extern template struct json::Codec<conversations::ConversationSummary>;
}  // namespace lumora
