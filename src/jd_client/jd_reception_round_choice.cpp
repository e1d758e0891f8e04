/*
 * Picks the sessions and message counts of a round by comparing the client's state with stored
 * meta rows. choose_jd_sessions puts each session through jd_session_needs_reception, then sorts
 * and cuts the list; catchup is filled before the cut, so it can name buyers who are not chosen. A
 * stored time is seeded here when none is readable but not advanced: the round does that after a
 * complete take, so a session that was cut or failed stays a candidate.
 */
#include "jd_client/jd_reception_round_choice.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/hashing.h"
#include "common/signed_number.h"
#include "common/text.h"
#include "db/meta_values.h"
#include "db/row_list.h"
#include "domain/message_texts.h"
#include "jd_client/jd_watermark.h"

namespace lumora::jd_client {
namespace {

constexpr std::size_t kNotifiedSessionLimit = 20;
constexpr std::size_t kQuietSessionLimit = 5;
constexpr std::size_t kInboundAfterReplyLimit = 3;

// COUNT yields a row even without a match, so an absent key (0) can be told from a failed lookup.
constexpr std::string_view kMetaExistsSql = "SELECT COUNT(*) FROM meta WHERE key = ?1";

}  // namespace

std::string jd_session_timestamp_key(std::string_view account_id, std::string_view customer_ref) {
  return "jd_session_timestamp:" + fnv1a64_fields_hex({account_id, customer_ref});
}

std::string jd_pending_notification_key(std::string_view account_id) {
  return "jd_pending_notification:" + fnv1a64_fields_hex({account_id});
}

std::string jd_fingerprint_hex(std::string_view first, std::string_view second) {
  return fnv1a64_fields_hex({first, second});
}

// Inserts and lookups in a JdCustomerSet both need this folding, or "Buyer9 " and "buyer9" would
// count as two buyers.
std::string jd_folded_customer(std::string_view text) { return to_lower(collapse_white_space(text)); }

bool is_jd_buyer_session(const desktop::JdSession& session) {
  return session.customer && ascii_lower(session.app) == "im.customer";
}

std::string jd_customer_key(const desktop::JdSession& session) {
  return is_blank(session.customer_ref) ? session.id : session.customer_ref;
}

bool jd_session_needs_reception(const desktop::JdSession& session, db::DbConnection& connection, std::string_view account_id,
                                JdCustomerSet& catchup, bool pending_notification_detected) {
  if (!is_jd_buyer_session(session)) return false;
  if (session.timestamp > 0 && !is_blank(session.customer_ref)) {
    const std::string key = jd_session_timestamp_key(account_id, session.customer_ref);
    auto stored = db::read_meta_text(connection, key);
    // A failed read, a missing row and an unparsable value all end as nullopt and lead to seeding
    // below.
    const std::optional<std::int64_t> seen = stored && *stored ? parse_signed(**stored) : std::nullopt;
    if (seen) {
      // With 100 stored, a session at 150 is chosen even with no unread messages; at 100 it falls
      // through to the unread and reminder test.
      if (*seen < session.timestamp) {
        catchup.insert(jd_folded_customer(session.customer_ref));
        return true;
      }
    } else {
      (void)store_meta_integer(connection, key, session.timestamp);
    }
  }
  return session.newmsg >= 1 || pending_notification_detected;
}

std::vector<desktop::JdSession> choose_jd_sessions(std::span<const desktop::JdSession> sessions, db::DbConnection& connection,
                                          std::string_view account_id, JdCustomerSet& catchup,
                                          bool pending_notification_detected) {
  std::vector<desktop::JdSession> chosen;
  for (const desktop::JdSession& session : sessions) {
    if (jd_session_needs_reception(session, connection, account_id, catchup, pending_notification_detected))
      chosen.push_back(session);
  }
  // Unread count outranks recency: 3 unread at time 10 goes before 0 unread at time 99. The cut
  // below relies on this order.
  std::stable_sort(chosen.begin(), chosen.end(), [](const desktop::JdSession& left, const desktop::JdSession& right) {
    if (left.newmsg != right.newmsg) return left.newmsg > right.newmsg;
    return left.timestamp > right.timestamp;
  });
  const std::size_t limit = pending_notification_detected ? kNotifiedSessionLimit : kQuietSessionLimit;
  if (chosen.size() > limit) chosen.resize(limit);
  return chosen;
}

std::size_t count_inbound_after_last_outbound(std::span<const desktop::JdMessage> messages) {
  std::optional<std::uint64_t> outbound_mark;
  std::vector<std::uint64_t> inbound;
  for (const desktop::JdMessage& message : messages) {
    const auto mid = jd_stable_mid(message);
    if (!mid) continue;
    // The highest id marks the last reply, so the page's listing order does not matter.
    if (message.direction == kOutboundDirection) outbound_mark = std::max(outbound_mark.value_or(0), *mid);
    if (message.direction == kInboundDirection) inbound.push_back(*mid);
  }
  std::sort(inbound.begin(), inbound.end());
  // unique drops only adjacent repeats, hence the sort before it.
  inbound.erase(std::unique(inbound.begin(), inbound.end()), inbound.end());
  if (inbound.empty()) return 0;
  if (!outbound_mark) return 1;
  // Inbound 5, 7, 7, 9 with outbound 6 leaves 7 and 9, so 2; four distinct ids above the mark
  // would be capped at 3.
  const auto after = static_cast<std::size_t>(
      std::count_if(inbound.begin(), inbound.end(), [&](std::uint64_t mid) { return mid > *outbound_mark; }));
  return std::min(after, kInboundAfterReplyLimit);
}

bool jd_reception_catchup_needed(db::DbConnection& connection, std::string_view account_id,
                                 std::string_view customer_key, std::span<const desktop::JdMessage> messages,
                                 bool recent_notification_signal) {
  if (!recent_notification_signal) return false;
  auto rows = db::query_rows(connection, kMetaExistsSql,
                             {db::SqlValue(jd_reception_mid_key(account_id, customer_key))}, db::int_column0);
  if (!rows || rows->empty() || rows->front() != 0) return false;
  const desktop::JdMessage* newest = nullptr;
  std::uint64_t newest_mid = 0;
  for (const desktop::JdMessage& message : messages) {
    const auto mid = jd_stable_mid(message);
    // On equal ids the later listed message wins, and its direction decides the answer.
    if (mid && (newest == nullptr || *mid >= newest_mid)) {
      newest = &message;
      newest_mid = *mid;
    }
  }
  return newest != nullptr && newest->direction == kInboundDirection;
}

void clear_jd_pending_notification(db::DbConnection& connection, std::string_view account_id) {
  (void)db::delete_meta_key(connection, jd_pending_notification_key(account_id));
}

}  // namespace lumora::jd_client
