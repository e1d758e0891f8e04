// The poll's delta: what changed since a revision the front end holds, from
// the database's change feeds, placed so the front end can merge it.
#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/poll_cache.h"
#include "app/poll_cache_members.h"
#include "common/json/json.h"
#include "conversations/conversation_message.h"
#include "db/row_list.h"

namespace lumora::app {

using namespace poll_members;

namespace {

// The lowest rowid left by a cut after ?1: every message stored since is above it.
constexpr std::string_view kLowestLeftSinceSql =
    "SELECT MIN(remaining) FROM message_tail_cuts WHERE cut > ?1";
// A conversation written without an id marks a NULL key, which names nothing to list.
constexpr std::string_view kChangedIdsSql =
    "SELECT conversation_id FROM conversation_changes WHERE change > ?1 AND conversation_id IS NOT NULL";
// The messages deleted after removal ?1 that are not there again, with their conversations.
constexpr std::string_view kRemovedMessagesSql =
    "SELECT r.message_id, COALESCE(r.conversation_id, '') FROM message_removals r WHERE r.change > ?1 "
    "AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.id = r.message_id) ORDER BY r.change";

// The ?2 newest audit rows up to id ?1, each with the conversation it names ("" for none).
constexpr std::string_view kHeldActivitySql =
    "SELECT id, CASE WHEN entity_type = 'conversation' THEN COALESCE(entity_id, '') ELSE '' END FROM audit_events "
    "WHERE id <= ?1 ORDER BY id DESC LIMIT ?2";

db::DbResult<std::pair<std::int64_t, std::string>> read_activity_row(const db::Row& row) {
  auto id = LUMORA_TRY(row.column_int(0));
  auto conversation_id = LUMORA_TRY(row.column_text(1));
  return std::pair(id, std::move(conversation_id));
}

db::DbResult<std::pair<std::string, std::string>> read_removal_row(const db::Row& row) {
  auto id = LUMORA_TRY(row.column_text(0));
  auto conversation_id = LUMORA_TRY(row.column_text(1));
  return std::pair(std::move(id), std::move(conversation_id));
}

}  // namespace

// "<key>":{"items":[…],"removed":[…]} of the list of `member` (kept in
// `items`) for the changed ids.
std::string PollCache::write_changed_items(std::string_view key, std::size_t member, const ItemList& items,
                                           const std::vector<std::string>& changed) {
  std::string out;
  const std::string& text = app_sections_[member].json;
  std::vector<std::size_t> listed;
  std::vector<std::string> removed;
  for (const auto& id : changed) {
    auto found = items.places.find(id);
    if (found == items.places.end()) {
      removed.push_back(id);
    } else {
      listed.push_back(found->second);
    }
  }
  std::sort(listed.begin(), listed.end());
  json::write_string(out, key);
  out += R"(:{"items":[)";
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::size_t at = listed[i];
    const auto [offset, length] = items.spans[at];
    write_placed_entry(out, at == 0 ? nullptr : &items.ids[at - 1], "item",
                       std::string_view(text).substr(offset, length));
  }
  out += R"(],"removed":)";
  out += json::to_text(removed);
  out.push_back('}');
  return out;
}

// Audit rows are never changed or deleted and, while the count of rows that
// arrived out of id order stands, each new one has a higher id than any
// before: the list held is the newest rows up to the held highest id, as
// many as the list holds now at most (it holds every row, or as many as it
// ever does). When those rows' items read now what they read then (the
// activity base over them matches the held one), only the new rows and the
// ones that fell off its end change.
Result<std::optional<std::string>> PollCache::write_changed_activity(db::DbConnection& connection,
                                                                     const Revisions& revisions,
                                                                     std::string_view key, const PollRevision& held) {
  if (held.audit_high_id > activity_high_id_) return std::optional<std::string>();
  const auto held_rows = LUMORA_TRY(db::query_rows(
      connection, kHeldActivitySql,
      {db::SqlValue(held.audit_high_id), db::SqlValue(static_cast<std::int64_t>(activity_list_.ids.size()))},
      read_activity_row));
  std::vector<std::string> named;
  named.reserve(held_rows.size());
  for (const auto& row : held_rows) named.push_back(row.second);
  if (activity_base(revisions, named) != held.activity_base) return std::optional<std::string>();

  std::vector<std::string> changed;
  for (const auto& id : activity_list_.ids) {
    std::int64_t number = 0;
    std::from_chars(id.data(), id.data() + id.size(), number);
    if (number <= held.audit_high_id) break;  // newest first: the rest were held
    changed.push_back(id);
  }
  for (const auto& row : held_rows) {
    std::string id = std::to_string(row.first);
    if (!activity_list_.places.contains(id)) changed.push_back(std::move(id));
  }
  return std::optional<std::string>(write_changed_items(key, kAudit, activity_list_, changed));
}

bool PollCache::messages_follow(const PollRevision& held, const PollRevision& now) {
  return held.message_cut < now.message_cut ||
         (held.message_cut == now.message_cut && held.message_rowid <= now.message_rowid);
}

Result<std::vector<conversations::ConversationMessage>> PollCache::customer_messages_since(
    db::DbConnection& connection, const PollRevision& held, const PollRevision& now) {
  // Since a cut of the messages' end, new messages may sit on rowids below
  // the held one: every message stored since is above the lowest rowid left.
  std::int64_t arrived_after = held.message_rowid;
  if (held.message_cut < now.message_cut) {
    auto left = LUMORA_TRY(db::with_error_text(
        db::query_single_row(connection, kLowestLeftSinceSql, {db::SqlValue(held.message_cut)}, db::int_column0)));
    arrived_after = std::min(arrived_after, left);
  }
  return conversations::load_customer_messages_after(connection, arrived_after);
}

// The conversations the feed names since `held`, each listed one with the
// one before it in the list, each of their listed messages likewise; the
// messages deleted and those changed in place since of the listed ones; and
// the buyers' messages since. Read inside the poll's transaction, after the sections were
// brought up to date. A revision no answer of this state could have named
// (another file or stores, a counter ahead of its feed) gets none.
Result<std::optional<std::string>> PollCache::delta_text(db::DbConnection& connection, const Revisions& revisions,
                                                         const PollRevision& held, const PollRevision& now) {
  if (held.base != now.base || held.change > now.change || held.list_change > now.list_change ||
      held.message_cut > now.message_cut || held.message_removal > now.message_removal ||
      held.message_update > now.message_update || held.audit_high_id > now.audit_high_id ||
      !messages_follow(held, now) ||
      held.digests.size() != now.digests.size() || held.draft_change > now.draft_change ||
      held.operations_digests.size() != now.operations_digests.size()) {
    return std::optional<std::string>();
  }
  auto ids = LUMORA_TRY(db::query_rows(connection, kChangedIdsSql, {db::SqlValue(held.change)}, db::text_column0));
  auto arrived = LUMORA_TRY(customer_messages_since(connection, held, now));
  std::vector<std::string> removed_messages;
  if (held.message_removal < now.message_removal) {
    auto removals = LUMORA_TRY(db::query_rows(connection, kRemovedMessagesSql,
                                              {db::SqlValue(held.message_removal)}, read_removal_row));
    for (auto& [id, conversation_id] : removals) {
      if (held_conversations_.contains(conversation_id)) removed_messages.push_back(std::move(id));
    }
  }

  // The record list items the feed names since, by list.
  std::array<std::vector<std::string>, kItemListMembers.size()> changed_items;
  bool items_read = false;
  const auto read_changed_items = [&]() -> Status {
    if (items_read) return {};
    items_read = true;
    auto items = LUMORA_TRY(
        db::query_rows(connection, kChangedListItemsSql, {db::SqlValue(held.list_change)}, db::text_column0));
    for (auto& item : items) {
      const std::size_t colon = item.find(':');
      if (colon == std::string::npos) continue;
      for (std::size_t list = 0; list < db::kListItemTables.size(); ++list) {
        if (db::kListItemTables[list] == std::string_view(item).substr(0, colon)) {
          changed_items[list].push_back(item.substr(colon + 1));
        }
      }
    }
    return {};
  };

  std::string out = R"({"delta":true,"app":{)";
  std::string lists;
  std::size_t index = 0;
  std::size_t digest = 0;
  bool first = true;
  Status listed_items;
  json::detail::for_each_field(json::Codec<AppSnapshot>::kSpec, [&](const auto& field) {
    sections_lock_.assert_held();
    const std::size_t member = index++;
    if (member == kConversations || member == kMessages) return;
    const bool moved = held.digests[digest] != now.digests[digest];
    ++digest;
    if (!moved || !listed_items) return;
    std::optional<std::string> items;
    if (member == kAudit) {
      auto activity = write_changed_activity(connection, revisions, field.key, held);
      if (!activity) {
        listed_items = fail(activity.error());
        return;
      }
      items = std::move(*activity);
    } else if (auto list = item_list_of(member)) {
      listed_items = read_changed_items();
      if (!listed_items) return;
      items = write_changed_items(field.key, member, item_lists_[*list], changed_items[*list]);
    }
    if (items) {
      // A list most of whose items changed goes whole when that is shorter.
      if (items->size() < app_sections_[member].json.size()) {
        if (!lists.empty()) lists.push_back(',');
        lists += *items;
        return;
      }
    }
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, field.key);
    out.push_back(':');
    out += app_sections_[member].json;
  });
  if (!listed_items) return fail(listed_items.error());
  out.push_back('}');
  LUMORA_TRY(append_operations_delta(connection, held, now, out));
  out += R"(,"lists":{)";
  out += lists;
  out.push_back('}');

  std::vector<const HeldConversation*> listed;
  std::vector<std::string> removed;
  std::vector<MessagePlace> places;
  for (const auto& id : ids) {
    auto found = held_conversations_.find(id);
    if (found == held_conversations_.end()) {
      removed.push_back(id);
      continue;
    }
    listed.push_back(&found->second);
    if (auto shown = shown_places_.find(id); shown != shown_places_.end()) {
      places.insert(places.end(), shown->second.begin(), shown->second.end());
    }
  }
  auto place_of = [](const HeldConversation* held_conversation) {
    return ListPlace(held_conversation->summary.updated_at, held_conversation->summary.id);
  };
  std::sort(listed.begin(), listed.end(),
            [&](const auto* a, const auto* b) { return ListOrder()(place_of(a), place_of(b)); });
  std::sort(places.begin(), places.end());

  // The messages changed in place since, of the listed conversations, but
  // those the delta carries anyway among their newest.
  std::vector<conversations::ConversationMessage> updated_messages;
  if (held.message_update < now.message_update) {
    std::set<std::string_view> carried;
    for (const auto& place : places) carried.insert(shown_messages_.find(place)->second.id);
    auto updated = LUMORA_TRY(conversations::load_updated_messages(connection, held.message_update));
    for (auto& message : updated) {
      if (held_conversations_.contains(message.conversation_id) && !carried.contains(message.id)) {
        updated_messages.push_back(std::move(message));
      }
    }
  }

  out += R"(,"conversations":[)";
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i > 0) out.push_back(',');
    auto at = conversation_order_.find(place_of(listed[i]));
    write_placed_entry(out, at == conversation_order_.begin() ? nullptr : &std::prev(at)->first.second,
                       "conversation", listed[i]->json);
  }
  out += R"(],"messages":[)";
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i > 0) out.push_back(',');
    auto at = shown_messages_.find(places[i]);
    write_placed_entry(out, at == shown_messages_.begin() ? nullptr : &std::prev(at)->second.id, "message",
                       at->second.json);
  }
  out += R"(],"removed":)";
  out += json::to_text(removed);
  out += R"(,"removed_messages":)";
  out += json::to_text(removed_messages);
  out += R"(,"updated_messages":)";
  out += json::to_text(updated_messages);
  out += R"(,"customer_messages":)";
  out += json::to_text(arrived);
  out.push_back('}');
  return std::optional<std::string>(std::move(out));
}

}  // namespace lumora::app
