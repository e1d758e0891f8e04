#include "conversations/conversation_summary.h"

#include <string>
#include <string_view>

#include "common/json/json.h"
#include "db/row_list.h"
#include "pipeline/draft_options.h"

namespace lumora::conversations {
namespace {

// A conversation's "newest" message is the one inserted last (highest rowid):
// created_at texts of messages written in the same millisecond tie. One
// whose store row is gone belongs to a removed store still being purged and
// is not listed (here and in the stamps).
constexpr std::string_view kSummaryColumnsSql = R"sql(
SELECT c.id, c.store_id, c.customer_name, c.customer_ref, c.product_title, c.last_message,
  c.mode, c.unread_count,
  CASE WHEN c.mode = 'HUMAN' AND COALESCE(c.status, '') NOT IN ('HANDLED', 'HUMAN_REVIEWED')
    THEN 1 ELSE 0 END,
  CASE WHEN c.draft <> '' THEN c.draft
    ELSE COALESCE((SELECT m.text FROM messages m
                   WHERE m.conversation_id = c.id AND m.status = 'DRAFT'
                   ORDER BY m.rowid DESC LIMIT 1), '') END,
  COALESCE(c.confidence,
           (SELECT m.confidence FROM messages m
            WHERE m.conversation_id = c.id AND m.direction = 'OUTBOUND'
            ORDER BY m.rowid DESC LIMIT 1)),
  CASE WHEN c.decision_source <> '' THEN c.decision_source
    ELSE COALESCE((SELECT m.source FROM messages m
                   WHERE m.conversation_id = c.id AND m.direction = 'OUTBOUND'
                   ORDER BY m.rowid DESC LIMIT 1), '等待决策') END,
  c.last_activity,
  COALESCE(c.platform_account_id, '') <> '' AND COALESCE(c.external_conversation_id, '') <> ''
FROM conversations c JOIN stores s ON s.id = c.store_id
)sql";

// Conversations of one last activity follow their ids.
const std::string kConversationSummariesSql =
    std::string(kSummaryColumnsSql) + "ORDER BY c.last_activity DESC, c.id ASC";
// ?1 is a JSON array of ids.
const std::string kConversationSummariesOfSql =
    std::string(kSummaryColumnsSql) + "WHERE c.id IN (SELECT value FROM json_each(?1))";

}  // namespace

db::DbResult<ConversationSummary> map_conversation_row(const db::Row& row) {
  ConversationSummary conversation;
  conversation.id = LUMORA_TRY(row.column_text(0));
  conversation.store_id = LUMORA_TRY(row.column_text(1));
  conversation.customer_name = LUMORA_TRY(row.column_text(2));
  conversation.customer_ref = LUMORA_TRY(row.column_text(3));
  conversation.product_title = LUMORA_TRY(row.column_text(4));
  conversation.preview = LUMORA_TRY(row.column_text(5));
  conversation.mode = parse_conversation_mode(LUMORA_TRY(row.column_text(6)));
  conversation.unread = LUMORA_TRY(row.column_int(7));
  conversation.review_pending = LUMORA_TRY(row.column_int(8)) != 0;
  pipeline::DraftOptions draft = pipeline::parse_draft_options(LUMORA_TRY(row.column_text(9)));
  conversation.draft = std::move(draft.selected);
  conversation.draft_options = std::move(draft.options);
  conversation.confidence = LUMORA_TRY(row.column_optional_double(10));
  conversation.decision_source = LUMORA_TRY(row.column_text(11));
  conversation.updated_at = LUMORA_TRY(row.column_text(12));
  conversation.platform_bound = LUMORA_TRY(row.column_int(13)) != 0;
  return conversation;
}

Result<std::vector<ConversationSummary>> load_conversation_summaries(db::DbConnection& connection) {
  return db::query_rows(connection, kConversationSummariesSql, map_conversation_row);
}

Result<std::vector<ConversationSummary>> load_conversation_summaries_of(db::DbConnection& connection,
                                                                         const std::vector<std::string>& ids) {
  return db::query_rows(connection, kConversationSummariesOfSql, {db::SqlValue(json::to_text(ids))},
                        map_conversation_row);
}

}  // namespace lumora::conversations

namespace lumora {
template struct json::Codec<conversations::ConversationSummary>;
}  // namespace lumora
