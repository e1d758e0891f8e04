// The activity list: the mapping of `audit_events` rows (written by
// db/audit_writer.h) into the activity items the front end lists. Pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/result.h"

namespace lumora::app {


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

// The one-line Chinese summary of an action; "provider.tested" and
// "runtime.recovery_warning" show their detail "message" text when there is
// one.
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

// The record's codec is compiled once, in activity_items.cpp.
namespace lumora {
extern template struct json::Codec<app::ActivityItem>;
}  // namespace lumora
