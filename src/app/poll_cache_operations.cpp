// The poll's operations snapshot, kept in sections: each member but the
// listing drafts as its own text, rebuilt when the tables the members read
// moved; the drafts by draft (operations/listing_draft_list.h), brought up to
// date by their feed. The snapshot's whole text is written only for an
// answer that carries it whole; a delta carries the members whose text
// changed and the drafts the feed names since.
#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/poll_cache.h"
#include "app/poll_cache_members.h"
#include "common/hashing.h"
#include "common/json/json.h"
#include "db/row_list.h"
#include "operations/operations_snapshot.h"

namespace lumora::app {

using namespace poll_members;

namespace {

using OperationsCodec = json::Codec<operations::OperationsSnapshot>;

// The tables the members but the drafts read.
constexpr std::array<std::string_view, 8> kOperationsTables = {
    "stores",          "platform_accounts", "products",          "inventory",
    "erp_connections", "workflow_tasks",    "approval_policies", "platform_approval_channels"};

// A draft written without an id marks a NULL key, which names nothing to list.
constexpr std::string_view kChangedDraftsSql =
    "SELECT draft_id FROM listing_draft_changes WHERE change > ?1 AND draft_id IS NOT NULL";

// Calls `visit(field, index, drafts)` for each member of the snapshot in
// field order, `drafts` true for the listing drafts.
template <class Visit>
void for_each_member(Visit&& visit) {
  std::size_t index = 0;
  json::detail::for_each_field(OperationsCodec::kSpec, [&](const auto& field) {
    using Member = typename std::decay_t<decltype(field)>::MemberType;
    visit(field, index++, std::is_same_v<Member, std::vector<operations::ListingDraft>>);
  });
}

}  // namespace

Status PollCache::refresh_operations(db::DbConnection& connection, const Revisions& revisions) {
  if (operations_sections_.size() != OperationsCodec::kSize) operations_sections_.resize(OperationsCodec::kSize);
  std::string key = key_of(revisions, kOperationsTables);
  if (operations_key_ != key) {
    operations_key_.reset();
    auto snapshot = LUMORA_TRY(operations::load_operations_snapshot_without_drafts(connection));
    for_each_member([&](const auto& field, std::size_t index, bool drafts) {
      sections_lock_.assert_held();
      if (drafts) return;
      std::string text;
      json::Codec<typename std::decay_t<decltype(field)>::MemberType>::write(text, snapshot.*field.member);
      Section& section = operations_sections_[index];
      if (section.json != text || !section.key) section.set(std::move(text));
      section.key = key;
    });
  }
  // The drafts are read last, after the steps that may write.
  LUMORA_TRY(listing_drafts_.update(connection));
  operations_key_ = std::move(key);
  return {};
}

void PollCache::append_operations(std::string& out) {
  const std::string& drafts = listing_drafts_.text();
  std::size_t size = out.size() + drafts.size() + 16 * OperationsCodec::kSize;
  for (const auto& section : operations_sections_) size += section.json.size();
  out.reserve(size + 2);
  out.push_back('{');
  for_each_member([&](const auto& field, std::size_t index, bool is_drafts) {
    sections_lock_.assert_held();
    if (index > 0) out.push_back(',');
    json::write_string(out, field.key);
    out.push_back(':');
    out += is_drafts ? drafts : operations_sections_[index].json;
  });
  out.push_back('}');
}

void PollCache::add_operations_revision(PollRevision& revision) const {
  revision.draft_change = listing_drafts_.through_change();
  for_each_member([&](const auto&, std::size_t index, bool drafts) {
    sections_lock_.assert_held();
    if (!drafts) revision.operations_digests.push_back(operations_sections_[index].digest);
  });
}

Status PollCache::append_operations_delta(db::DbConnection& connection, const PollRevision& held,
                                          const PollRevision& now, std::string& out) {
  // The drafts the feed names since: each listed one after the one it
  // follows now, in list order, and the ids no longer listed.
  std::string drafts;
  if (held.draft_change < now.draft_change) {
    auto ids = LUMORA_TRY(
        db::query_rows(connection, kChangedDraftsSql, {db::SqlValue(held.draft_change)}, db::text_column0));
    std::vector<std::string> removed;
    const auto listed = listing_drafts_.placed(ids, removed);
    drafts = R"("listing_drafts":{"items":[)";
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (i > 0) drafts.push_back(',');
      write_placed_entry(drafts, listed[i].after, "item", *listed[i].json);
    }
    drafts += R"(],"removed":)";
    drafts += json::to_text(removed);
    drafts.push_back('}');
  }
  // A list most of whose drafts changed goes whole when that is shorter.
  const bool drafts_whole = !drafts.empty() && drafts.size() >= listing_drafts_.text_size();

  std::string members;
  std::size_t digest = 0;
  for_each_member([&](const auto& field, std::size_t index, bool is_drafts) {
    sections_lock_.assert_held();
    if (is_drafts) {
      if (!drafts_whole) return;
    } else {
      const bool moved = held.operations_digests[digest] != now.operations_digests[digest];
      ++digest;
      if (!moved) return;
    }
    if (!members.empty()) members.push_back(',');
    json::write_string(members, field.key);
    members.push_back(':');
    members += is_drafts ? listing_drafts_.text() : operations_sections_[index].json;
  });
  if (!members.empty()) {
    out += R"(,"operations":{)";
    out += members;
    out.push_back('}');
  }
  if (!drafts.empty() && !drafts_whole) {
    out += R"(,"operation_lists":{)";
    out += drafts;
    out.push_back('}');
  }
  return {};
}

}  // namespace lumora::app
