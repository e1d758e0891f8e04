// The product facts a human confirmed, as knowledge entries of a reply: the
// store's own knowledge followed by one entry per confirmed item of each
// enabled store product carrying the title in question.
//
// Stateless and read-only; runs on the caller's connection and thread. The
// entries built here are never stored; they live for one reply.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "pipeline/knowledge_entry.h"

namespace lumora::product_knowledge {

// Marker held in `updated_at` of the entries built from confirmed items.
inline constexpr std::string_view kConfirmedEntryMarker = "product_knowledge_confirmed";

// The store's enabled, approved knowledge (newest first), then, when the
// product title (trimmed of all white space) is given, not empty and not the
// "no product" placeholder, one "PRODUCT" entry per confirmed item of every
// enabled store product with that title (newest product first, items in id
// order). Image suggestions are skipped, and so is an item whose trimmed
// content equals the trimmed answer of an entry already in the list for the
// same product id. An entry's keywords are the topics the seller gave its
// fact: a 【】 heading or a "topic：" of the item itself, and the text before
// the colon of the sheet's line that the item still reads as ("保质期" for
// "24个月" of "保质期：24个月"). Any database failure returns its text and
// no list.
Result<std::vector<pipeline::KnowledgeEntry>> load_confirmed_product_knowledge_entries(
    db::DbConnection& connection, std::string_view store_id, const std::optional<std::string>& product_title);

// The same after the store's knowledge as load_store_knowledge read it (a
// reader that keeps it for a burst of messages): `entries`, then the
// product's confirmed items.
Result<std::vector<pipeline::KnowledgeEntry>> load_confirmed_product_knowledge_entries(
    db::DbConnection& connection, std::vector<pipeline::KnowledgeEntry> entries, std::string_view store_id,
    const std::optional<std::string>& product_title);

// What a reply drew on of one entry of that list: enough to tell, when the
// reply is stored, whether the entry still stands as it was read.
struct KnowledgeVersion {
  std::string id;
  std::string updated_at;  // the row's time; the marker for a confirmed item
  std::string answer;      // a confirmed item's content
};
KnowledgeVersion knowledge_version(const pipeline::KnowledgeEntry& entry);

// Whether every entry still stands as it was read: a store entry still
// enabled and approved with the same `updated_at` (any edit moves it), a
// confirmed item still with its content in a sheet still confirmed. One
// statement for all of them; true for none.
Result<bool> knowledge_versions_stand(db::DbConnection& connection, std::span<const KnowledgeVersion> versions);

}  // namespace lumora::product_knowledge
