// Knowledge entries as read back from the `knowledge` table: the record the
// snapshot lists and the reply planner draws on, and its list reads.
//
// Readers only; the knowledge commands write the rows. Each read runs on the
// caller's connection (one thread at a time) and keeps nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::pipeline {

// What matching a buyer message reads of an entry besides its fields:
// worked out once per loaded list (prepare_knowledge_matching) instead of
// once per message.
struct KnowledgeMatchingText {
  std::vector<std::string> keywords;  // the keyword pieces, lower-cased
  std::set<std::string> terms;        // terms of title, category, question, guidance and keywords
  std::vector<std::size_t> term_hashes;  // std::hash of each term, sorted: a quick first test
  std::string question;               // the question, normalised for matching
  // Set when built by a knowledge index (knowledge_index.h): which index
  // holds the text, and its place there.
  std::uint64_t index_stamp = 0;
  std::size_t index_place = 0;
};

// One row of `knowledge`. `keywords` is one text with the keywords joined by
// ","; `store_ids` falls back to the row's own store. The row's `enabled`
// column only filters the reads; it is not part of the record.
struct KnowledgeEntry {
  std::string id;
  std::string store_id;
  std::string knowledge_type;
  std::string product_id;
  std::string product_title;
  std::string title;
  std::string category;
  std::string question;
  std::string answer;
  std::string guidance;
  std::string source_message_id;
  std::string incorrect_reply;
  std::string keywords;
  bool approved = false;
  bool applies_to_all_stores = false;
  std::vector<std::string> store_ids;
  std::string updated_at;
  // Set by prepare_knowledge_matching; none until then (matching then works
  // it out itself). Not part of the record's JSON forms.
  std::shared_ptr<const KnowledgeMatchingText> matching;

  friend constexpr auto json_record(const KnowledgeEntry*) {
    using K = KnowledgeEntry;
    return json::record<K>(
        "KnowledgeEntry", json::field("id", &K::id), json::field("store_id", &K::store_id),
        json::field("knowledge_type", &K::knowledge_type), json::field("product_id", &K::product_id),
        json::field("product_title", &K::product_title), json::field("title", &K::title),
        json::field("category", &K::category), json::field("question", &K::question),
        json::field("answer", &K::answer), json::field("guidance", &K::guidance),
        json::field("source_message_id", &K::source_message_id),
        json::field("incorrect_reply", &K::incorrect_reply), json::field("keywords", &K::keywords),
        json::field("approved", &K::approved),
        json::field("applies_to_all_stores", &K::applies_to_all_stores),
        json::field("store_ids", &K::store_ids), json::field("updated_at", &K::updated_at));
  }
};

// The reply pipeline's name for the same record.
using KnowledgeRecord = KnowledgeEntry;

// The keywords text of a stored keywords_json: a JSON array of strings joined
// with "," (no spaces; the empty array gives ""), anything else unchanged.
std::string knowledge_keywords_text(std::string_view keywords_json);

// Maps one row of the knowledge statements (id, store_id, knowledge_type,
// product_id, product_title, title, category, question, answer, guidance,
// source_message_id, incorrect_reply, keywords_json, approved,
// applies_to_all_stores, store_ids_json, updated_at). store_ids_json that is
// not a list of texts reads as empty; an empty list becomes [store_id] when
// store_id is not empty. A NULL or wrongly typed column fails.
db::DbResult<KnowledgeEntry> map_knowledge_row(const db::Row& row);
inline db::DbResult<KnowledgeEntry> read_knowledge_row(const db::Row& row) {
  return map_knowledge_row(row);
}

// Every entry, enabled or not, most recently updated first.
Result<std::vector<KnowledgeEntry>> load_knowledge(db::DbConnection& connection);

// The enabled and approved entries, most recently updated first.
Result<std::vector<KnowledgeEntry>> load_enabled_approved_knowledge(db::DbConnection& connection);

// The enabled and approved entries that apply to the store: to all stores,
// owned by it, or listing it in store_ids_json; most recently updated first.
Result<std::vector<KnowledgeEntry>> load_store_knowledge(db::DbConnection& connection,
                                                         std::string_view store_id);

}  // namespace lumora::pipeline

// The record's codec is compiled once, in knowledge_entry.cpp.
namespace lumora {
extern template struct json::Codec<pipeline::KnowledgeEntry>;
}  // namespace lumora
