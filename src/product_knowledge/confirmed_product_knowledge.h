// The product facts a human confirmed, as knowledge entries of a reply: the
// store's own knowledge followed by one entry per confirmed item of each
// enabled store product carrying the title in question.
//
// Stateless and read-only; runs on the caller's connection and thread. The
// entries built here are never stored; they live for one reply.
#pragma once

#include <optional>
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
// same product id. Any database failure returns its text and no list.
Result<std::vector<pipeline::KnowledgeEntry>> load_confirmed_product_knowledge_entries(
    db::DbConnection& connection, std::string_view store_id, const std::optional<std::string>& product_title);

// The same after the store's knowledge as load_store_knowledge read it (a
// reader that keeps it for a burst of messages): `entries`, then the
// product's confirmed items.
Result<std::vector<pipeline::KnowledgeEntry>> load_confirmed_product_knowledge_entries(
    db::DbConnection& connection, std::vector<pipeline::KnowledgeEntry> entries, std::string_view store_id,
    const std::optional<std::string>& product_title);

}  // namespace lumora::product_knowledge
