/*
 * Reduces a conversation's queued replies to the newest one and says how long a reply must rest
 * after failed dispatches. The waiting time is not stored: it is worked out on each call from the
 * recorded failures and the clock. Coalescing and back-off are independent, so a caller has to ask
 * for both.
 */
#include "conversations/reply_queue.h"

#include <algorithm>

#include "common/json/value.h"
#include "common/time_text.h"
#include "db/audit_writer.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kSupersedeOthersSql =
    "UPDATE messages SET status = 'SUPERSEDED' "
    "WHERE conversation_id = ?1 AND status = 'QUEUED_PLATFORM' AND id <> ?2";

constexpr std::chrono::milliseconds kFirstBackoff{15000};
constexpr std::int64_t kMaxBackoffDoublings = 4;

}  // namespace

Result<std::optional<QueuedPlatformReply>> coalesce_queued_replies(db::DbConnection& connection,
                                                                   std::string_view conversation_id) {
  auto newest = read_newest_queued_reply(connection, conversation_id);
  if (!newest) return std::unexpected(std::move(newest).error());
  if (!*newest) return std::optional<QueuedPlatformReply>{};
  // Refers into newest, so it must not be used after the move in the final return.
  const QueuedPlatformReply& kept = **newest;

  auto superseded = db::with_error_text(
      db::execute_sql(connection, kSupersedeOthersSql, {conversation_id, std::string_view(kept.message_id)}));
  if (!superseded) return std::unexpected(std::move(superseded).error());
  // A call that superseded nothing writes no event, so polling repeatedly does not fill the audit
  // log.
  if (*superseded > 0) {
    const json::Value detail = json::Value::object({
        {"supersededReplyCount", static_cast<long long>(*superseded)},
        {"keptReplyId", kept.message_id},
        {"reason", "MULTIPLE_INBOUND_MESSAGES_IN_ONE_POLL"},
    });
    if (auto written = db::write_audit_event(connection, "platform.reply_queue_coalesced", "conversation",
                                             conversation_id, detail);
        !written) {
      return std::unexpected(std::move(written).error());
    }
  }
  return std::move(*newest);
}

std::chrono::milliseconds reply_dispatch_backoff_window(std::int64_t failures) {
  if (failures <= 0) return std::chrono::milliseconds{0};
  // Three failures give two doublings, 15 s * 4 = 60 s. The cap also keeps the shift small however
  // large the count grows.
  return kFirstBackoff * (std::int64_t{1} << std::min(failures - 1, kMaxBackoffDoublings));
}

bool reply_dispatch_backoff_active(db::DbConnection& connection, std::string_view message_id) {
  const auto stats = read_dispatch_failure_stats(connection, message_id);
  // Unreadable or missing statistics let the reply go rather than hold it without an end.
  if (!stats || stats->failures <= 0 || stats->latest_at.empty()) return false;
  const auto latest = parse_rfc3339(stats->latest_at);
  if (!latest) return false;
  // With two failures the window is 30 s: 29 s after the latest the reply still waits, at exactly
  // 30 s it may go.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now() - *latest);
  const auto window = reply_dispatch_backoff_window(stats->failures);
  // A failure ahead of now by more than the window was timed by a clock since
  // set back: waiting until the clock reaches it would hold the reply for as
  // long as the clock moved.
  return elapsed < window && elapsed > -window;
}

}  // namespace lumora::conversations
