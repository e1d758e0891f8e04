// The poll cache's parts shared by the files that build its answers: the
// application snapshot's members, the keys of sections built from tables,
// the lists the delta answers by item and the form of their entries.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_snapshot.h"
#include "app/poll_cache.h"
#include "common/json/json.h"
#include "db/schema/list_item_changes.h"

namespace lumora::app::poll_members {

// The application snapshot's members, in the order of its fields.
enum Member : std::size_t {
  kStats,
  kStores,
  kConversations,
  kMessages,
  kRules,
  kKnowledge,
  kLearningCandidates,
  kReplacements,
  kAudit,
  kSettings,
  kTokenUsage,
  kPlatformAccounts,
  kWorkflowTasks,
  kProducts,
  kInventory,
  kErpConnections,
  kMemberCount,
};
static_assert(kMemberCount == json::Codec<AppSnapshot>::kSize);

// One entry of a delta's list: {"after":<the id it follows, or null>,"<key>":<its JSON>}.
inline void write_placed_entry(std::string& out, const std::string* after, std::string_view key,
                               std::string_view entry) {
  out += R"({"after":)";
  if (after == nullptr) {
    out += "null";
  } else {
    json::write_string(out, *after);
  }
  out += R"(,")";
  out += key;
  out += R"(":)";
  out += entry;
  out.push_back('}');
}

// A missing counter reads as -1, which no written counter holds.
inline std::int64_t revision_of(const Revisions& revisions, std::string_view name) {
  auto found = revisions.find(name);
  return found == revisions.end() ? -1 : found->second;
}

// The key of a section built from the tables `names`: their counters. A
// counter row gone (until the next start writes it again) tells nothing of
// its table, so a key with one missing ends with a number no other key
// holds: what depends on it is rebuilt on every poll rather than trusted.
inline std::string key_of(const Revisions& revisions, std::span<const std::string_view> names) {
  static std::atomic<std::uint64_t> unkeyed{0};
  std::string key;
  bool missing = false;
  for (std::string_view name : names) {
    missing = missing || !revisions.contains(name);
    key += name;
    key += '=';
    key += std::to_string(revision_of(revisions, name));
    key += ';';
  }
  if (missing) {
    key += "unkeyed#";
    key += std::to_string(++unkeyed);
    key += ';';
  }
  return key;
}

// The members the delta answers by item, in the order of db::kListItemTables.
constexpr std::array<Member, 4> kItemListMembers = {kRules, kKnowledge, kReplacements, kProducts};
static_assert(db::kListItemTables.size() == kItemListMembers.size());

// The index in kItemListMembers of `member`, if it is one.
inline std::optional<std::size_t> item_list_of(std::size_t member) {
  for (std::size_t i = 0; i < kItemListMembers.size(); ++i) {
    if (kItemListMembers[i] == member) return i;
  }
  return std::nullopt;
}
// The list items changed after change ?1, each "<table>:<id>". A row written
// without an id (by another tool: the schema lets SQLite keep one) marks
// a NULL key, which stays when the row is gone and names nothing to list.
constexpr std::string_view kChangedListItemsSql =
    "SELECT item FROM list_item_changes WHERE change > ?1 AND item IS NOT NULL";

}  // namespace lumora::app::poll_members
