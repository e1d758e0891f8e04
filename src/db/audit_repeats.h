// Repeated audit events, counted instead of written.
//
// An event identical in action, entity (type and id) and detail to the last
// event of that action for that entity, which was seen less than the repeat
// window ago, is a repeat: the audit writer counts it in a run instead of
// appending a row. A failure that recurs every few seconds (a closed JD
// client, a reply the page will not take) so leaves one row and a count,
// not one row per try.
//
// A run's count becomes a row of the same action and entity, whose detail
// is the repeated event's detail with "repeatCount", "firstRepeatAt",
// "lastRepeatAt" and "repeatOf" (the id of the repeated row) added, when
//  - an event of that action and entity with another detail comes;
//  - the window passes with no repeat: the next audit write of any kind
//    writes it, and the same event after that is written afresh;
//  - the repeats have gone on for an hour without their count written, so a
//    failure that goes on all night still shows in the activity list.
// audit_events stays append-only: nothing here updates or deletes its rows.
//
// The runs live in the database (audit_repeats) and change in the
// transaction of the audit write they belong to, so the program and
// lumora-invoke count into one run, and a kill at any point loses no count.
// Every function runs on the caller's connection inside that transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// The window when the settings row does not say (its column's default).
inline constexpr std::chrono::minutes kDefaultAuditRepeatWindow{10};
// The longest window taken from the settings; it keeps the time arithmetic
// far from overflowing whatever the stored number.
inline constexpr std::chrono::minutes kLongestAuditRepeatWindow{30 * 24 * 60};
// The longest span of counted repeats whose count is not yet written.
inline constexpr std::chrono::hours kLongestUnwrittenRepeats{1};

// The members a count row adds to the repeated event's detail.
inline constexpr std::string_view kRepeatCountMember = "repeatCount";
inline constexpr std::string_view kFirstRepeatAtMember = "firstRepeatAt";
inline constexpr std::string_view kLastRepeatAtMember = "lastRepeatAt";
inline constexpr std::string_view kRepeatOfMember = "repeatOf";

// The action and entity an event is about; one run per key.
struct AuditEventKey {
  std::string_view action;
  std::string_view entity_type;
  std::string_view entity_id;
};

// One run as stored.
struct RepeatRun {
  std::string action;
  std::string entity_type;
  std::string entity_id;
  std::int64_t event_id = 0;         // the audit row the run repeats
  std::string detail_sha256;         // of that row's detail text
  std::string seen_at;               // the newest occurrence, written or counted
  std::int64_t repeat_count = 0;     // counted since a row was last written for the run
  std::optional<std::string> first_repeat_at;  // the oldest of those; none while zero

  AuditEventKey key() const { return {action, entity_type, entity_id}; }
};

// settings.audit_repeat_window_minutes as a window: zero or less turns the
// counting off, more than kLongestAuditRepeatWindow reads as that; without
// the settings row, the default. On a database failure returns its text.
Result<std::chrono::minutes> read_audit_repeat_window(DbConnection& connection);

// False for the events written every time: actions whose rows the code that
// reads them counts one by one or compares by time, and details that carry
// model usage, which the usage totals sum row by row (told here whether the
// detail carries it).
bool may_count_repeats(std::string_view action, bool carries_model_usage);
// True when the detail has the member the usage totals count ("modelUsage").
bool carries_model_usage(const json::Value& detail);

// The run of the key, if any.
Result<std::optional<RepeatRun>> find_repeat_run(DbConnection& connection, const AuditEventKey& key);

// Drops every run last seen before `cutoff` (timestamp text) and returns
// those of them that hold a count, oldest first (by seen_at, then key).
Result<std::vector<RepeatRun>> take_runs_seen_before(DbConnection& connection, std::string_view cutoff);

// Makes the row just written the run of its key, seen at `at`, nothing counted.
Status start_repeat_run(DbConnection& connection, const AuditEventKey& key, std::int64_t event_id,
                        std::string_view detail_sha256, std::string_view at);

// Counts one repeat seen at `at`.
Status count_repeat(DbConnection& connection, const AuditEventKey& key, std::string_view at);

// Zeroes the count of the key's run once its row is written.
Status clear_repeat_count(DbConnection& connection, const AuditEventKey& key);

// The detail of the run's count row: the repeated row's detail (an object;
// any other value is kept under "detail") with the four members added.
Result<json::Value> repeat_count_detail(DbConnection& connection, const RepeatRun& run);

}  // namespace lumora::db
