#include "conversations/send_health.h"

#include <string>

#include "common/time_text.h"
#include "db/execute.h"

namespace lumora::conversations {
namespace {

// The account's latest replies that reached an outcome, newest first
// (confirmed, unconfirmed, or cancelled as too old; a withdrawn one was
// the seller's choice and not a send that failed): a
// reply reads "SEND_UNCONFIRMED" from the moment its send starts, and one
// still on its way (started, no outcome written) is passed over. ?1 account
// id, ?2 the unconfirmed text, ?3 the sending text, ?4 how many in a row,
// ?5 now. The messages are walked newest first (CROSS JOIN keeps them the
// outer loop), so a year of replies is not sorted to find the last three.
constexpr std::string_view kRefreshSql = R"sql(
UPDATE stores SET health_message = next.health_message, runtime_updated_at = ?5, updated_at = ?5
FROM (SELECT CASE WHEN COUNT(*) >= ?4 AND MAX(latest.status = 'SENT') = 0 THEN ?2 ELSE ?3 END
        AS health_message
      FROM (SELECT m.status FROM messages m CROSS JOIN conversations c ON c.id = m.conversation_id
            WHERE c.platform_account_id = ?1 AND m.direction = 'OUTBOUND'
              AND m.status IN ('SENT', 'SEND_UNCONFIRMED', 'CANCELLED')
              AND NOT (m.status = 'SEND_UNCONFIRMED'
                AND EXISTS (SELECT 1 FROM audit_events a WHERE a.action = 'platform.reply_send_started'
                            AND a.entity_id = m.id)
                AND NOT EXISTS (SELECT 1 FROM audit_events a WHERE a.action IN
                                ('platform.reply_verified', 'platform.reply_unconfirmed', 'message.manual_sent')
                                AND a.entity_id = m.id))
            ORDER BY m.rowid DESC LIMIT ?4) AS latest) AS next
WHERE stores.primary_account_id = ?1 AND stores.running = 1 AND stores.runtime_state = 'RUNNING_SEND'
  AND (next.health_message = ?2 OR stores.health_message = ?2)
  AND stores.health_message IS NOT next.health_message
)sql";

}  // namespace

Status refresh_send_health(db::DbConnection& connection, std::string_view account_id,
                           std::string_view sending_health) {
  const std::string now = now_text();
  return db::execute(connection, kRefreshSql,
                     {account_id, kUnconfirmedSendsHealth, sending_health, kUnconfirmedSendsInARow, now});
}

}  // namespace lumora::conversations
