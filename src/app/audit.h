// The audit trail: the one writer of `audit_events` rows and the mapping of
// those rows into the activity items the front end lists.
//
// Every command body and background job that changes or observes something
// records it through write_audit_event on its own connection. The writer
// stores the detail exactly as given: callers must never put an API key, an
// ERP secret or any other secret into it (say whether one is held instead).
//
// Thread-safety: no state and no locks; each caller passes its own
// connection, and the database orders concurrent writers. The activity
// functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::app {

// Records one event. The frequent probe actions ("platform.work_probed",
// "platform.work_probe_standby", "platform.surface_probed",
// "platform.jd_cdp_probed") succeed without touching the connection.
// Otherwise the detail is stored as compact JSON with the members of every
// object in byte order of their keys and text as raw UTF-8, next to the
// current timestamp text. No transaction of its own: inside the caller's
// transaction the row commits or rolls back with it. On a database failure
// returns its text.
Status write_audit_event(db::DbConnection& connection, std::string_view action,
                         std::string_view entity_type, std::string_view entity_id,
                         const json::Value& detail);

// True for the probe actions that are never stored (exact, case-sensitive).
bool is_unrecorded_probe_action(std::string_view action);

// One audit row as stored, read for the activity list.
struct AuditRow {
  std::int64_t id = 0;
  std::string action;
  std::string entity_type;
  std::string entity_id;
  std::string detail_json;
  std::string created_at;
};

// What the activity list needs to know of a store.
struct ActivityStore {
  std::string id;
  std::string name;
};

// What the activity list needs to know of a conversation.
struct ActivityConversation {
  std::string id;
  std::string customer_name;
  std::string store_id;
};

// One entry of the activity list, written with its members in this order.
struct ActivityItem {
  std::string id;
  std::string event_type;
  std::string store_name;
  std::string conversation_name;
  std::string decision;
  std::string source;
  std::string summary;
  std::optional<double> confidence;
  std::string created_at;

  friend constexpr auto json_record(const ActivityItem*) {
    return json::record<ActivityItem>(
        "ActivityItem", json::field("id", &ActivityItem::id),
        json::field("event_type", &ActivityItem::event_type),
        json::field("store_name", &ActivityItem::store_name),
        json::field("conversation_name", &ActivityItem::conversation_name),
        json::field("decision", &ActivityItem::decision),
        json::field("source", &ActivityItem::source),
        json::field("summary", &ActivityItem::summary),
        json::field("confidence", &ActivityItem::confidence),
        json::field("created_at", &ActivityItem::created_at));
  }
};

// The one-line Chinese summary of an action; "provider.tested" shows its
// detail "message" text when there is one.
std::string activity_summary_text(std::string_view action, const json::Value& detail);

// The decision kind of a reply decision text, compared after ASCII
// upper-casing: "auto_sent", "drafted", "human_required", "manual_sent", or
// "ignored" for anything else.
std::string_view activity_decision_kind(std::string_view decision);

// One activity item per row, in the rows' order. Store and conversation names
// are resolved through the given records; unreadable details, missing keys
// and values of the wrong JSON type fall back instead of failing.
std::vector<ActivityItem> build_activity_items(std::span<const AuditRow> rows,
                                               std::span<const ActivityStore> stores,
                                               std::span<const ActivityConversation> conversations);

}  // namespace lumora::app
