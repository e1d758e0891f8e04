// The reads the intake makes about a conversation before it plans a reply:
// the recent history window (cut in the database) and whether the seller
// has already answered a buyer message of the same intent by hand; and the
// conversion of typed dry-run turns into history entries of the same shape.
// The gateway switch is read by ai_model_center::load_gateway_enabled.
//
// Only reads; each call runs on the caller's connection and keeps nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"
#include "pipeline/reply_records.h"

namespace lumora::conversations {

// How many entries a history holds for the max_context_items setting: twice
// the setting clamped to 6..12, so 12 to 24.
std::int64_t history_window_size(std::int64_t max_context_items);

// The newest received buyer messages and sent or platform-queued replies of
// the conversation, at most history_window_size entries, oldest first
// (equal times in insertion order). Drafts and held, unconfirmed,
// superseded or cancelled replies never enter. Fails with the database's
// text.
Result<std::vector<pipeline::HistoryTurn>> load_recent_history(db::DbConnection& connection,
                                                               std::string_view conversation_id,
                                                               std::int64_t max_context_items);

// Whether a manual reply that was sent follows a buyer message whose intent
// is `intent` in this conversation (a reply counts for the buyer message
// just before it only). A blank product title or "未关联商品" gives false
// without reading. Answered from the kept intents of the seller's replies
// (manual_reply_intents.h), as a walk over the whole conversation would
// answer. Fails with the database's text.
Result<bool> has_manual_reply_precedent(db::DbConnection& connection, std::string_view conversation_id,
                                        CustomerIntent intent, std::string_view product_title);

// One typed dry-run turn as a history entry: "ai", "outbound" or "assistant"
// reply, "user", "inbound" or "customer" buyer (trimmed, ASCII case
// ignored), the text trimmed and cut to 1000 characters. None for another
// direction or a blank text.
std::optional<pipeline::HistoryTurn> debug_turn_to_history(std::string_view direction, std::string_view text);

}  // namespace lumora::conversations
