// The selector profile of a platform account: the CSS selectors of the chat
// page's composer and send button that have worked for the account's store,
// preferred one first, and the last selector failure the page sending met.
// One `platform_selector_profiles` row per account, keyed by the account id
// alone (no foreign key: a removed account's row stays behind, unseen).
//
// The page sending reads the profile before each send and tries its lists
// before the built-in rules; a composer that worked is learnt into it and a
// composer that could not be found is recorded on it (composer_selector.h).
// The page-adaptation commands list, save and reset profiles
// (selector_profile_commands.h).
//
// Thread-safety: each operation runs one statement on the caller's
// connection and thread; no transaction of its own. Times are now_text,
// taken once per statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::sessions {

// Who wrote the lists of a profile.
inline constexpr std::string_view kSelectorSourceLearned = "learned";
inline constexpr std::string_view kSelectorSourceManual = "manual";
// A row first created by a recorded failure, before any selector was stored.
inline constexpr std::string_view kSelectorSourceBuiltin = "builtin";

// One profile row as read (created_at and updated_at are not read).
struct PlatformSelectorProfile {
  std::string account_id;
  std::string platform;
  std::vector<std::string> composer_selectors;
  std::vector<std::string> send_button_selectors;
  std::string source;
  std::string last_matched_composer;
  std::string last_matched_send;
  std::string last_error;  // empty: no failure recorded
  std::optional<std::string> last_error_at;
  std::optional<std::string> learned_at;
};

// The account's profile, none when it has no row. A list column that is not
// a JSON array of strings reads as an empty list. On a database failure
// returns its text.
Result<std::optional<PlatformSelectorProfile>> load_selector_profile(db::DbConnection& connection,
                                                                     std::string_view account_id);

// Writes both lists (compact JSON arrays), the source and the two last
// matches, clears the last error and its time, and sets learned_at and
// updated_at to now; a new row also takes now as created_at, an existing
// row keeps its created_at. On a database failure returns its text.
Status upsert_selector_profile(db::DbConnection& connection, std::string_view account_id,
                               std::string_view platform, const std::vector<std::string>& composer_selectors,
                               const std::vector<std::string>& send_button_selectors, std::string_view source,
                               std::string_view last_matched_composer, std::string_view last_matched_send);

// Records a selector failure: an existing row gets the platform, the error
// and now as last_error_at and updated_at, keeping its lists, source, last
// matches and learned_at; a new row gets source "builtin", empty lists and
// no learned_at. On a database failure returns its text.
Status record_selector_profile_error(db::DbConnection& connection, std::string_view account_id,
                                     std::string_view platform, std::string_view error);

// Deletes the account's row; no row is success too. On a database failure
// returns its text.
Status delete_selector_profile(db::DbConnection& connection, std::string_view account_id);

}  // namespace lumora::sessions
