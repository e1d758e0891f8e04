// Change counters for the tables the two snapshots read. Every insert and
// delete on one of them, and every update that leaves a row with another
// value in at least one column, advances its row in snapshot_revisions,
// inside the writer's own transaction, whichever connection or process
// writes. A reader that sees the same counters as before, inside one read
// transaction, knows those tables hold what they held then; an update that
// writes the values a row already holds moves nothing, so a background pass
// that finds nothing new leaves the front end's poll unchanged.
//
// audit_events is append-only; its row "audit_events" advances on every
// insert, and "audit_events.reordered" only when a row arrives whose id is
// not above every id seen before ("audit_events.high_id" keeps that id), so
// a reader may add the rows after the last id it read instead of reading all
// of them again while "audit_events.reordered" stands still.
//
// "rules.definition" advances on every insert and delete of a rule and on
// every update that changes a column other than hit_count.
//
// "messages.rewritten" advances on every update that changes a message and
// on every delete of one (not on inserts), so a reader may add the newly inserted messages to a list
// it holds while it stands still, provided the row count agrees.
//
// Set-up is idempotent: counters and triggers are created when missing and
// a second run changes nothing. The update triggers name the table's columns
// as they stand at set-up, so set-up runs after every column addition of the
// start (last in init_schema); an update trigger whose stored text differs
// (an earlier version's, or one from before a column was added) is replaced.
// Everything runs in one immediate transaction on the caller's connection,
// which must not be inside a transaction.
#pragma once

#include <array>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::db {

// The counted tables; each has a row of that name in snapshot_revisions.
// The last five are read by the message intake's kept reply material and
// model route (conversations/intake_material_cache.h).
inline constexpr std::array<std::string_view, 21> kRevisedTables = {
    "stores",          "platform_accounts", "conversations",     "messages",
    "settings",        "audit_events",      "knowledge",         "rules",
    "replacements",    "workflow_tasks",    "products",          "inventory",
    "erp_connections", "approval_policies", "platform_approval_channels", "listing_drafts",
    "ai_role_profile", "ai_provider_profiles", "ai_model_profiles", "ai_model_credentials",
    "ai_model_call_records"};

inline constexpr std::string_view kAuditReorderedRevision = "audit_events.reordered";
inline constexpr std::string_view kAuditHighIdRevision = "audit_events.high_id";
inline constexpr std::string_view kMessagesRewrittenRevision = "messages.rewritten";
// Moves with every update of a message that names one of the columns a
// message is read by besides its status (its id, conversation, direction,
// sender, text, source, confidence or time), whether or not the value
// changed: while it stands, what was updated in place is a status alone,
// the only column the program's own updates write.
inline constexpr std::string_view kMessagesReshapedRevision = "messages.reshaped";
// Moves with every change of a rule except its hit count, which every stored
// rule reply raises: what a reply is planned from, not how often it was used.
inline constexpr std::string_view kRuleDefinitionsRevision = "rules.definition";

// Creates snapshot_revisions with a row per counted table (and the two audit
// rows, the message row) and the triggers that advance them, replacing
// update triggers that are not as this version writes them. On failure
// returns the database's text and leaves the file as it was.
Status ensure_snapshot_revisions(DbConnection& connection);

}  // namespace lumora::db
