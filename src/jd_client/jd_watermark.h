// Per buyer of a JD account, the highest stable message id already taken
// from the client's chat: the watermark. It lives in the key-value table
// `meta` under "jd_reception_mid:" and the field hash of the account id and
// the customer key, its value an unsigned decimal. Messages at or below it
// were handled (taken, or answered by the seller in the client); only the
// buyer's messages above it are new.
//
// Stable ids are the client's own message numbers: an id that is not plain
// digits (the page script's composite fallbacks) gives no order, so such a
// message never counts as new and never moves the watermark.
//
// The store functions run on the caller's connection and join its
// transaction when one is open; the rest are pure. One thread per
// connection, as everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"
#include "desktop/jd_page_records.h"

namespace lumora::jd_client {

inline constexpr std::string_view kJdReceptionMidKeyPrefix = "jd_reception_mid:";

// The message's "externalId" trimmed of white space, when what remains is
// non-empty, only ASCII digits and fits an unsigned 64-bit integer; none
// otherwise.
std::optional<std::uint64_t> jd_stable_mid(const desktop::JdMessage& message);

// "jd_reception_mid:" followed by the field hash of the account id and the
// customer key (both as given, untrimmed).
std::string jd_reception_mid_key(std::string_view account_id, std::string_view customer_key);

// A stored watermark value: unsigned decimal digits with an optional
// leading '+', fitting 64 bits. Anything else ("-1", "abc", "", " 7") is no
// watermark, so a damaged row is rebuilt rather than trusted.
std::optional<std::uint64_t> parse_jd_watermark(std::string_view stored);

// The watermark stored under `key`: none when there is no row or its value
// does not parse. A failing read returns the database's error text.
Result<std::optional<std::uint64_t>> read_jd_watermark(db::DbConnection& connection, std::string_view key);

// Inserts the `meta` row, or replaces the value of the existing key, with
// `value` as decimal text. On failure returns the database's error text.
Status store_meta_unsigned(db::DbConnection& connection, std::string_view key, std::uint64_t value);

// The same for a signed value ('-' before a negative one).
Status store_meta_integer(db::DbConnection& connection, std::string_view key, std::int64_t value);

}  // namespace lumora::jd_client
