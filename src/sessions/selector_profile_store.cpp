/*
 * Reads and writes the selector profile row of an account, one SQL statement per operation. The
 * selector lists are kept as JSON text and converted on the way in and out. A save and a recorded
 * failure are both upserts on the account id, but they touch different columns: the save replaces
 * the lists and clears the error, while the failure leaves the lists alone. Callers that need
 * several of these steps to hold together must open the transaction themselves.
 */
#include "sessions/selector_profile_store.h"

#include "common/time_text.h"
#include "db/execute.h"
#include "pipeline/json_string_list.h"
#include "pipeline/store_scope.h"

namespace lumora::sessions {
namespace {

// map_profile_row reads these columns by position, so a change to their order or number must be
// made there as well.
constexpr std::string_view kLoadSql =
    "SELECT account_id, platform, composer_selectors_json, send_button_selectors_json, source, "
    "last_matched_composer, last_matched_send, last_error, last_error_at, learned_at "
    "FROM platform_selector_profiles WHERE account_id = ?1";

// ?8 is one time used for learned_at, created_at and updated_at of a new row. The conflict branch
// leaves out created_at, which is how an existing row keeps its first value. Clearing last_error
// here is what takes an account out of the NEEDS_ATTENTION status after a save.
constexpr std::string_view kUpsertSql =
    "INSERT INTO platform_selector_profiles (account_id, platform, composer_selectors_json, "
    "send_button_selectors_json, source, last_matched_composer, last_matched_send, last_error, last_error_at, "
    "learned_at, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '', NULL, ?8, ?8, ?8) "
    "ON CONFLICT(account_id) DO UPDATE SET platform = excluded.platform, "
    "composer_selectors_json = excluded.composer_selectors_json, "
    "send_button_selectors_json = excluded.send_button_selectors_json, source = excluded.source, "
    "last_matched_composer = excluded.last_matched_composer, last_matched_send = excluded.last_matched_send, "
    "last_error = '', last_error_at = NULL, learned_at = excluded.learned_at, updated_at = excluded.updated_at";

// The insert names neither the list columns nor the last matches, so a new row takes the table's
// defaults for them. The conflict branch leaves out source as well: a failure on a "manual"
// profile stays "manual", and 'builtin' is written only when the row is created here.
constexpr std::string_view kRecordErrorSql =
    "INSERT INTO platform_selector_profiles (account_id, platform, source, last_error, last_error_at, created_at, "
    "updated_at) VALUES (?1, ?2, 'builtin', ?3, ?4, ?4, ?4) "
    "ON CONFLICT(account_id) DO UPDATE SET platform = excluded.platform, last_error = excluded.last_error, "
    "last_error_at = excluded.last_error_at, updated_at = excluded.updated_at";

constexpr std::string_view kDeleteSql = "DELETE FROM platform_selector_profiles WHERE account_id = ?1";

// Maps one row in the column order of kLoadSql. The first column that cannot be read ends the
// mapping with its error, so a half-filled profile is never returned.
db::DbResult<PlatformSelectorProfile> map_profile_row(const db::Row& row) {
  PlatformSelectorProfile profile;
  auto account_id = row.column_text(0);
  if (!account_id) return std::unexpected(account_id.error());
  profile.account_id = std::move(*account_id);
  auto platform = row.column_text(1);
  if (!platform) return std::unexpected(platform.error());
  profile.platform = std::move(*platform);
  auto composer = row.column_text(2);
  if (!composer) return std::unexpected(composer.error());
  // Text that is not a JSON array of strings gives an empty list, so a damaged list column does
  // not make the profile unreadable.
  profile.composer_selectors = pipeline::parse_json_string_list(*composer);
  auto send_button = row.column_text(3);
  if (!send_button) return std::unexpected(send_button.error());
  profile.send_button_selectors = pipeline::parse_json_string_list(*send_button);
  // The order of these pointers must follow columns 4 to 7 of kLoadSql: index 0 fills source from
  // column 4 and index 3 fills last_error from column 7. Swapping two entries would compile and
  // silently mix up the texts.
  std::string* texts[] = {&profile.source, &profile.last_matched_composer, &profile.last_matched_send,
                          &profile.last_error};
  for (int index = 0; index < 4; ++index) {
    auto text = row.column_text(4 + index);
    if (!text) return std::unexpected(text.error());
    *texts[index] = std::move(*text);
  }
  // The two times are read as optional because the column can hold NULL: a save sets last_error_at
  // to NULL, and a row created by a failure gets no learned_at.
  auto last_error_at = row.column_optional_text(8);
  if (!last_error_at) return std::unexpected(last_error_at.error());
  profile.last_error_at = std::move(*last_error_at);
  auto learned_at = row.column_optional_text(9);
  if (!learned_at) return std::unexpected(learned_at.error());
  profile.learned_at = std::move(*learned_at);
  return profile;
}

}  // namespace

Result<std::optional<PlatformSelectorProfile>> load_selector_profile(db::DbConnection& connection,
                                                                     std::string_view account_id) {
  auto profile = db::query_single_row(connection, kLoadSql, {db::SqlValue(account_id)}, map_profile_row);
  if (!profile) {
    // No row is an ordinary answer, an account still on the built-in rules, so it is split from
    // real database failures before those become error text.
    if (profile.error().is_no_rows()) return std::optional<PlatformSelectorProfile>();
    return fail(db::db_error_text(profile.error()));
  }
  return std::optional<PlatformSelectorProfile>(std::move(*profile));
}

Status upsert_selector_profile(db::DbConnection& connection, std::string_view account_id,
                               std::string_view platform, const std::vector<std::string>& composer_selectors,
                               const std::vector<std::string>& send_button_selectors, std::string_view source,
                               std::string_view last_matched_composer, std::string_view last_matched_send) {
  // The values are bound by position to ?1 to ?8 of kUpsertSql. now_text() is called once, so the
  // times written by one save are equal.
  return db::execute(connection, kUpsertSql,
                   {db::SqlValue(account_id), db::SqlValue(platform),
                    db::SqlValue(pipeline::string_list_to_json(composer_selectors)),
                    db::SqlValue(pipeline::string_list_to_json(send_button_selectors)), db::SqlValue(source),
                    db::SqlValue(last_matched_composer), db::SqlValue(last_matched_send), db::SqlValue(now_text())});
}

Status record_selector_profile_error(db::DbConnection& connection, std::string_view account_id,
                                     std::string_view platform, std::string_view error) {
  // The error text is stored as given. An empty one would read back as no failure, because the
  // status rule tests the text and not its time.
  return db::execute(connection, kRecordErrorSql,
                   {db::SqlValue(account_id), db::SqlValue(platform), db::SqlValue(error), db::SqlValue(now_text())});
}

// Removes the lists and any recorded error together, so the next load finds no profile and the
// account shows the default status.
Status delete_selector_profile(db::DbConnection& connection, std::string_view account_id) {
  return db::execute(connection, kDeleteSql, {db::SqlValue(account_id)});
}

}  // namespace lumora::sessions
