/*
 * Rebuilds the full state of a poll from a held state and a delta. An answer's text is parsed, its
 * revision compared or taken over, and its content then either leaves the held value alone, is
 * merged into it or replaces it. Merging overwrites plain members by name and rebuilds each list
 * separately: dropped items go, and new or changed ones are put in after the item they name.
 * Failures come back as error results, and the merge works on copies, so its inputs stay
 * unchanged.
 */
#include "support/poll_delta_merge.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/json/text_reader.h"

namespace lumora::testing {
namespace {

std::string text_of(const json::Value* value) {
  auto text = value ? value->string_if() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

// The held list without the dropped items, each placed item after the one
// it names (the key "" standing for the first place).
Result<json::Array> place_items(const json::Array& held, const std::set<std::string>& dropped_groups,
                                std::string_view group_key, std::string_view item_key, const json::Array& placed,
                                std::string_view placed_member) {
  // Maps the id an item comes after to that item, with nullopt for the head of the list. A key
  // holds one follower, so items placed in a row must each name the one before, not share a
  // predecessor.
  std::map<std::optional<std::string>, json::Value> followers;
  for (const auto& entry : placed) {
    const json::Value* after = entry.find("after");
    const json::Value* item = entry.find(placed_member);
    if (after == nullptr || item == nullptr) return fail(std::string("a placed item without its place"));
    followers[after->is_null() ? std::nullopt : std::optional<std::string>(text_of(after))] = *item;
  }
  json::Array out;
  // Emits the item placed after the key, then the one placed after that item, until the chain
  // ends. With a and c held, b placed after a and d after b, the call for a adds b and d, and c
  // comes next.
  auto follow = [&](std::optional<std::string> key) {
    for (auto next = followers.find(key); next != followers.end(); next = followers.find(key)) {
      // The item is moved out before the erase, which invalidates the iterator. Erasing also means
      // a placed item is emitted at most once, so a chain that loops back still ends.
      json::Value item = std::move(next->second);
      followers.erase(next);
      key = text_of(item.find(item_key));
      out.push_back(std::move(item));
    }
  };
  // Items for the head have to go out before any held item.
  follow(std::nullopt);
  for (const auto& item : held) {
    // A dropped item does not start a chain here. If it was sent again, its new copy does so from
    // wherever that copy is placed.
    if (dropped_groups.contains(text_of(item.find(group_key)))) continue;
    out.push_back(item);
    follow(text_of(item.find(item_key)));
  }
  // Whatever remains names an id that was never emitted, so the held list is not the one the delta
  // was built on.
  if (!followers.empty()) return fail(std::string("the delta does not fit the held lists"));
  return out;
}

}  // namespace

Result<json::Value> merge_poll_delta(const json::Value& held, const json::Value& delta) {
  const json::Value* held_app = held.find("app");
  const json::Value* changed_members = delta.find("app");
  if (held_app == nullptr || changed_members == nullptr || !changed_members->is_object()) {
    return fail(std::string("not a held answer and a delta"));
  }
  // Conversations that are removed or sent again. Both lose their old entry, and the same set
  // drops their held messages by conversation_id, so a conversation that is sent again needs its
  // messages in the delta too.
  std::set<std::string> changed;
  for (const auto& id : delta.find("removed")->as_array()) changed.insert(text_of(&id));
  for (const auto& entry : delta.find("conversations")->as_array()) {
    changed.insert(text_of(entry.find("conversation")->find("id")));
  }
  json::Value app = *held_app;
  // Plain members go first, so that the lists built below have the last word on their own names.
  for (const auto& [name, value] : changed_members->as_object()) app[name] = value;
  const json::Array none;
  const json::Value* conversations = held_app->find("conversations");
  const json::Value* messages = held_app->find("messages");
  app["conversations"] = LUMORA_TRY(place_items(conversations ? conversations->as_array() : none, changed, "id",
                                                "id", delta.find("conversations")->as_array(), "conversation"));
  app["messages"] = LUMORA_TRY(place_items(messages ? messages->as_array() : none, changed, "conversation_id", "id",
                                           delta.find("messages")->as_array(), "message"));
  if (const json::Value* lists = delta.find("lists"); lists != nullptr) {
    for (const auto& [name, list] : lists->as_object()) {
      std::set<std::string> dropped;
      // An item sent again is dropped as well as a removed one. Otherwise its old and new copies
      // would both end up in the list.
      for (const auto& id : list.find("removed")->as_array()) dropped.insert(text_of(&id));
      for (const auto& entry : list.find("items")->as_array()) dropped.insert(text_of(entry.find("item")->find("id")));
      // The starting point is the held list, not the copy being changed. A name not held yet
      // starts from an empty list.
      const json::Value* items = held_app->find(name);
      app[name] = LUMORA_TRY(place_items(items ? items->as_array() : none, dropped, "id", "id",
                                         list.find("items")->as_array(), "item"));
    }
  }
  json::Value merged = json::Value::object();
  merged["app"] = std::move(app);
  // The operations snapshot: its changed members where they stand, its
  // listing drafts by item as the lists above.
  const json::Value* held_operations = held.find("operations");
  if (held_operations == nullptr) return fail(std::string("no operations snapshot held"));
  json::Value operations = *held_operations;
  // Members the delta does not name keep their held values.
  if (const json::Value* members = delta.find("operations"); members != nullptr) {
    for (const auto& [name, value] : members->as_object()) operations[name] = value;
  }
  if (const json::Value* lists = delta.find("operation_lists"); lists != nullptr) {
    for (const auto& [name, list] : lists->as_object()) {
      std::set<std::string> dropped;
      for (const auto& id : list.find("removed")->as_array()) dropped.insert(text_of(&id));
      for (const auto& entry : list.find("items")->as_array()) dropped.insert(text_of(entry.find("item")->find("id")));
      const json::Value* items = held_operations->find(name);
      operations[name] = LUMORA_TRY(place_items(items ? items->as_array() : none, dropped, "id", "id",
                                                list.find("items")->as_array(), "item"));
    }
  }
  merged["operations"] = std::move(operations);
  return merged;
}

Result<json::Value> poll_snapshots(std::string_view answer) {
  auto parsed = json::parse(answer);
  if (!parsed) return fail(std::string("not JSON: ") + std::string(answer.substr(0, 80)));
  json::Value value = std::move(*parsed);
  // Without the revision, a merged state and a full answer can be compared by content alone.
  value.as_object().erase("revision");
  return value;
}

Result<PollAnswerKind> apply_poll_answer(std::string_view answer, json::Value& held, std::string& revision) {
  json::Value value = LUMORA_TRY(poll_snapshots(answer));
  // Parsed a second time because the value above has already lost its revision. The same text has
  // just parsed, so the result needs no check.
  auto parsed = json::parse(answer);
  const std::string named = text_of(parsed->find("revision"));
  if (named.empty()) return fail(std::string("an answer without its revision"));
  if (const json::Value* unchanged = value.find("unchanged"); unchanged && unchanged->bool_if() == true) {
    // An unchanged answer carries no state, so it only makes sense for the revision already held.
    if (named != revision) return fail(std::string("unchanged for another revision"));
    return PollAnswerKind::kUnchanged;
  }
  revision = named;
  if (const json::Value* delta = value.find("delta"); delta && delta->bool_if() == true) {
    // The merge reads the old held value in full before the result is assigned over it.
    held = LUMORA_TRY(merge_poll_delta(held, value));
    return PollAnswerKind::kDelta;
  }
  // The buyers' messages a whole answer names ride beside its snapshots.
  value.as_object().erase("customer_messages");
  held = std::move(value);
  return PollAnswerKind::kFull;
}

}  // namespace lumora::testing
