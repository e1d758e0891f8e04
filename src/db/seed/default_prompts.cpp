#include "db/seed/default_prompts.h"

#include <string>
#include <vector>

#include "common/time_text.h"
#include "db/execute.h"
#include "db/read_only_pass.h"
#include "db/seed/default_prompt_texts.h"

namespace lumora::db {
namespace {

// TRIM without a character list removes spaces only: a prompt of line breaks
// or tabs is not blank.
constexpr std::string_view kReplaceOutdatedSystemPrompt =
    "UPDATE settings SET system_prompt = ?1 "
    "WHERE TRIM(system_prompt) = '' OR system_prompt IN (?2, ?3, ?4, ?5)";

constexpr std::string_view kReplaceOutdatedFallbackReply =
    "UPDATE settings SET fallback_reply = ?1 "
    "WHERE TRIM(fallback_reply) = '' OR fallback_reply IN (?2, ?3, ?4)";

// The meta row that says the seller deleted the built-in entry: its answer
// speaks of medicines, which a shop of any other goods must be able to drop
// for good.
#define LUMORA_BUILTIN_KNOWLEDGE_DELETED_KEY "'builtin_knowledge_deleted:kb-cold-chain-transport'"

constexpr std::string_view kInsertBuiltinKnowledge =
    "INSERT OR IGNORE INTO knowledge "
    "(id, title, category, question, answer, keywords_json, enabled, approved, created_at, updated_at) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, 1, 1, ?7, ?7 "
    "WHERE NOT EXISTS (SELECT 1 FROM meta WHERE key = " LUMORA_BUILTIN_KNOWLEDGE_DELETED_KEY ")";

constexpr std::string_view kRememberBuiltinKnowledgeDeletedSql =
    "INSERT OR REPLACE INTO meta (key, value) VALUES (" LUMORA_BUILTIN_KNOWLEDGE_DELETED_KEY ", ?1)";

// Whether the insert above has a row to add, asked first with the same
// values (each check names the highest-numbered one): a read takes no
// write lock, a write statement does even when it changes nothing.
constexpr std::string_view kBuiltinKnowledgeMissingSql =
    "SELECT (NOT EXISTS (SELECT 1 FROM knowledge WHERE id = ?1) "
    "AND NOT EXISTS (SELECT 1 FROM meta WHERE key = " LUMORA_BUILTIN_KNOWLEDGE_DELETED_KEY ")) OR ?7 IS NULL";
#undef LUMORA_BUILTIN_KNOWLEDGE_DELETED_KEY

constexpr std::string_view kOutdatedSystemPromptStoredSql =
    "SELECT EXISTS (SELECT 1 FROM settings WHERE TRIM(system_prompt) = '' "
    "OR system_prompt IN (?2, ?3, ?4, ?5))";
constexpr std::string_view kOutdatedFallbackReplyStoredSql =
    "SELECT EXISTS (SELECT 1 FROM settings WHERE TRIM(fallback_reply) = '' OR fallback_reply IN (?2, ?3, ?4))";

// Stores that are not demo stores come first in line for shared knowledge;
// only when there is none do the demo stores take it.
constexpr std::string_view kSelectRealStoreIds =
    "SELECT id FROM stores WHERE integration_kind <> 'DEMO' ORDER BY created_at, id";
constexpr std::string_view kSelectAllStoreIds = "SELECT id FROM stores ORDER BY created_at, id";

constexpr std::string_view kSelectStorelessKnowledgeIds =
    "SELECT id FROM knowledge WHERE TRIM(store_id) = '' ORDER BY created_at, id";

constexpr std::string_view kAssignKnowledgeToStore =
    "UPDATE knowledge SET store_id = ?1 WHERE id = ?2 AND TRIM(store_id) = ''";

// ?1 the source entry, ?2 the store, ?3 the copy's id.
constexpr std::string_view kInsertKnowledgeStoreCopy =
    "INSERT OR IGNORE INTO knowledge "
    "(id, store_id, knowledge_type, product_id, product_title, title, category, question, answer, "
    "keywords_json, enabled, approved, created_at, updated_at) "
    "SELECT ?3, ?2, knowledge_type, product_id, product_title, title, category, question, answer, "
    "keywords_json, enabled, approved, created_at, updated_at FROM knowledge WHERE id = ?1";

constexpr std::string_view kStoreCopyIdInfix = "__store__";

// Column 0 of every row as text.
Result<std::vector<std::string>> read_ids(DbConnection& connection, std::string_view sql) {
  auto statement = prepare_statement(connection, sql);
  if (!statement) return fail(db_error_text(statement.error()));
  std::vector<std::string> ids;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return fail(db_error_text(stepped.error()));
    if (!*stepped) break;
    auto id = statement->column_text(0);
    if (!id) return fail(db_error_text(id.error()));
    ids.push_back(std::move(*id));
  }
  return ids;
}

Status assign_storeless_knowledge(DbConnection& connection) {
  std::vector<std::string> store_ids = LUMORA_TRY(read_ids(connection, kSelectRealStoreIds));
  if (store_ids.empty()) store_ids = LUMORA_TRY(read_ids(connection, kSelectAllStoreIds));
  // Without any store the entries wait, store-less, for a later start.
  if (store_ids.empty()) return {};

  const std::vector<std::string> entry_ids =
      LUMORA_TRY(read_ids(connection, kSelectStorelessKnowledgeIds));
  for (const std::string& entry_id : entry_ids) {
    // The copies go in before the entry leaves the store-less set: should a
    // statement fail, the entry is still store-less at the next start, which
    // then makes the missing copies too.
    for (std::size_t index = 1; index < store_ids.size(); ++index) {
      const std::string& store_id = store_ids[index];
      std::string copy_id = entry_id;
      copy_id += kStoreCopyIdInfix;
      copy_id += store_id;
      LUMORA_TRY(execute(connection, kInsertKnowledgeStoreCopy, {entry_id, store_id, std::move(copy_id)}));
    }
    LUMORA_TRY(execute(connection, kAssignKnowledgeToStore, {store_ids.front(), entry_id}));
  }
  return {};
}

}  // namespace

Status remember_deleted_knowledge(DbConnection& connection, std::string_view knowledge_id) {
  if (knowledge_id != kColdChainKnowledge.id) return {};
  return execute(connection, kRememberBuiltinKnowledgeDeletedSql, {now_text()});
}

Status migrate_default_prompts(DbConnection& connection) {
  const std::string timestamp = now_text();

  LUMORA_TRY(with_error_text(execute_when(connection, kOutdatedSystemPromptStoredSql, kReplaceOutdatedSystemPrompt,
                                          {kDefaultSystemPrompt, kOutdatedSystemPromptA, kOutdatedSystemPromptB,
                                           kOutdatedSystemPromptC, kOutdatedOneLineSystemPrompt})));
  LUMORA_TRY(with_error_text(execute_when(connection, kOutdatedFallbackReplyStoredSql, kReplaceOutdatedFallbackReply,
                                          {kDefaultFallbackReply, kOutdatedFallbackReplies[0],
                                           kOutdatedFallbackReplies[1], kOutdatedFallbackReplies[2]})));

  const BuiltinKnowledgeEntry& entry = kColdChainKnowledge;
  LUMORA_TRY(with_error_text(execute_when(connection, kBuiltinKnowledgeMissingSql, kInsertBuiltinKnowledge,
                                          {entry.id, entry.title, entry.category, entry.question, entry.answer,
                                           entry.keywords_json, timestamp})));

  return assign_storeless_knowledge(connection);
}

}  // namespace lumora::db
