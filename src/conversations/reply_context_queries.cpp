/*
 * Supplies reply planning with its view of a conversation: stored messages and typed dry-run turns
 * both end up as pipeline::HistoryTurn, the first through one bounded query, the second through
 * matching of role words. The precedent check loads no history; it filters on the product title
 * and leaves the answer to the manual-reply intent lookup. The functions share only constants, so
 * they can be called in any order.
 */
#include "conversations/reply_context_queries.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "conversations/manual_reply_intents.h"
#include "db/row_list.h"
#include "domain/message_texts.h"
#include "pipeline/mentioned_product.h"

namespace lumora::conversations {
namespace {

// The newest window, newest first; the caller turns it round to oldest
// first (created_at and rowid together order every row, so the reversed
// window is the ascending one without a second sort).
constexpr std::string_view kRecentHistorySql = R"sql(
SELECT direction, text
FROM messages
WHERE conversation_id = ?1
  AND ((direction = 'INBOUND' AND status = 'RECEIVED')
    OR (direction = 'OUTBOUND' AND status IN ('SENT', 'QUEUED_PLATFORM')))
ORDER BY created_at DESC, rowid DESC
LIMIT ?2)sql";

constexpr std::int64_t kMinContextItems = 6;
constexpr std::int64_t kMaxContextItems = 12;
constexpr std::size_t kMaxDebugTurnChars = 1000;

// Entries must stay lower case, because the role is lowered before it is compared with them.
constexpr std::array<std::string_view, 3> kReplyDirections = {"ai", "outbound", "assistant"};
constexpr std::array<std::string_view, 3> kBuyerDirections = {"user", "inbound", "customer"};

// Reads columns by position, so it must follow the SELECT list of kRecentHistorySql: direction
// first, then text.
db::DbResult<pipeline::HistoryTurn> read_history_turn_row(const db::Row& row) {
  pipeline::HistoryTurn turn;
  turn.direction = LUMORA_TRY(row.column_text(0));
  turn.text = LUMORA_TRY(row.column_text(1));
  return turn;
}

}  // namespace

std::int64_t history_window_size(std::int64_t max_context_items) {
  // Clamping comes before doubling: a setting of 0 gives 12, 8 gives 16 and 50 gives 24. The
  // query's LIMIT therefore stays positive whatever the setting holds.
  return std::clamp(max_context_items, kMinContextItems, kMaxContextItems) * 2;
}

Result<std::vector<pipeline::HistoryTurn>> load_recent_history(db::DbConnection& connection,
                                                               std::string_view conversation_id,
                                                               std::int64_t max_context_items) {
  std::vector<pipeline::HistoryTurn> turns = LUMORA_TRY(db::query_rows(
      connection, kRecentHistorySql,
      {db::SqlValue(conversation_id), db::SqlValue(history_window_size(max_context_items))}, read_history_turn_row));
  // Ascending order in the SQL instead would make LIMIT keep the oldest rows and lose the latest
  // messages.
  std::ranges::reverse(turns);
  return turns;
}

Result<bool> has_manual_reply_precedent(db::DbConnection& connection, std::string_view conversation_id,
                                        CustomerIntent intent, std::string_view product_title) {
  // Trimmed first so that a placeholder title padded with spaces still counts as unlinked.
  const std::string_view title = trim(product_title);
  if (title.empty() || title == pipeline::kUnlinkedProductTitle) return false;
  return has_sent_manual_reply_for_intent(connection, conversation_id, intent);
}

std::optional<pipeline::HistoryTurn> debug_turn_to_history(std::string_view direction, std::string_view text) {
  const std::string role = ascii_lower(trim(direction));
  pipeline::HistoryTurn turn;
  if (std::ranges::find(kReplyDirections, role) != kReplyDirections.end()) {
    turn.direction = kOutboundDirection;
  } else if (std::ranges::find(kBuyerDirections, role) != kBuyerDirections.end()) {
    turn.direction = kInboundDirection;
  } else {
    return std::nullopt;
  }
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  // Cutting after the trim keeps leading blanks from using up the limit.
  turn.text = truncate_chars(trimmed, kMaxDebugTurnChars);
  return turn;
}

}  // namespace lumora::conversations
