// Which of the JD client's sessions a reception round looks at, and how many
// of a session's messages it asks the intake for. A session is a candidate
// when it is a buyer's and it shows unread messages, the client shows a
// new-message reminder, or its last-activity time moved past the one stored
// for it (the timestamp catch-up). A session seen for the first time only
// has its time stored: it is never chosen by its time alone.
//
// The keys of the `meta` rows the round and the watch cycle keep per
// account and buyer live here too.
//
// Runs on the caller's connection and thread; the rest is pure.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "desktop/jd_page_records.h"

namespace lumora::jd_client {

// Lower-cased texts (customer references of the round).
using JdCustomerSet = std::set<std::string, std::less<>>;

// "jd_session_timestamp:" + the field hash of the account id and the
// customer reference (as given).
std::string jd_session_timestamp_key(std::string_view account_id, std::string_view customer_ref);
// "jd_pending_notification:" + the field hash of the account id.
std::string jd_pending_notification_key(std::string_view account_id);
// The field hash of the two texts, 16 lower-case hexadecimal digits.
std::string jd_fingerprint_hex(std::string_view first, std::string_view second);

// A buyer's session: "customer" set and app "im.customer" in any letter case.
bool is_jd_buyer_session(const desktop::JdSession& session);
// "customerRef" when it is not blank, else "id"; untrimmed.
std::string jd_customer_key(const desktop::JdSession& session);

// Whether the round handles the session. A newer time than the stored one
// adds the trimmed, lower-cased customer reference to `catchup`; a session
// without a stored time gets its time stored (a failing write is ignored).
bool jd_session_needs_reception(const desktop::JdSession& session, db::DbConnection& connection, std::string_view account_id,
                                JdCustomerSet& catchup, bool pending_notification_detected);

// The candidates among `sessions`, by unread count and then by time, both
// descending (stable), at most 20 with a reminder window and 5 without.
std::vector<desktop::JdSession> choose_jd_sessions(std::span<const desktop::JdSession> sessions, db::DbConnection& connection,
                                          std::string_view account_id, JdCustomerSet& catchup,
                                          bool pending_notification_detected);

// How many buyer messages (distinct stable ids) came after the seller's
// last message with a stable id: 0 without buyer messages, 1 without a
// seller message, else at most 3.
std::size_t count_inbound_after_last_outbound(std::span<const desktop::JdMessage> messages);

// With a recent reminder, a buyer without a watermark whose newest message
// (by stable id) is the buyer's: the round takes that one message instead
// of only marking the buyer. A failing lookup counts as "has a watermark".
bool jd_reception_catchup_needed(db::DbConnection& connection, std::string_view account_id,
                                 std::string_view customer_key, std::span<const desktop::JdMessage> messages,
                                 bool recent_notification_signal);

// Forgets the account's reminder sighting; a failure is ignored.
void clear_jd_pending_notification(db::DbConnection& connection, std::string_view account_id);

// Lower-cased copy of the text with its white-space runs as one blank and
// none at either end.
std::string jd_folded_customer(std::string_view text);

}  // namespace lumora::jd_client
