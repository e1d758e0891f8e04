#include "stores/account_meta_purge.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "conversations/message_baseline_store.h"
#include "db/execute.h"
#include "db/meta_values.h"
#include "db/row_list.h"
#include "db/row_readers.h"

namespace lumora::stores {
namespace {

constexpr std::string_view kStoreAccountsSql = "SELECT id FROM platform_accounts WHERE store_id = ?1";
// Every external conversation an account of the store stored a message of.
constexpr std::string_view kAccountConversationsSql =
    "SELECT DISTINCT c.platform_account_id, c.external_conversation_id FROM conversations c "
    "JOIN platform_accounts a ON a.id = c.platform_account_id AND a.store_id = ?1 "
    "WHERE c.external_conversation_id IS NOT NULL AND c.external_conversation_id <> ''";
// Every external conversation a baseline names, with the baseline's key: a
// first sight saves one before any message of it is stored. ?1 the
// baselines' key prefix.
constexpr std::string_view kBaselineConversationsSql =
    "SELECT key, CASE WHEN json_valid(value) THEN json_extract(value, '$.externalConversationId') END FROM meta "
    "WHERE substr(key, 1, length(?1)) = ?1";
// A pass-over names the twin that took the bubble, and twins are accounts
// of one store.
constexpr std::string_view kDeletePassedOverSql =
    "DELETE FROM meta WHERE substr(key, 1, length(?2)) = ?2 "
    "AND value IN (SELECT id FROM platform_accounts WHERE store_id = ?1)";

}  // namespace

Status delete_store_account_meta(db::DbConnection& connection, std::string_view store_id) {
  const std::vector<std::string> accounts =
      LUMORA_TRY(db::query_rows(connection, kStoreAccountsSql, {db::SqlValue(store_id)}, db::text_column0));
  for (const std::string& account_id : accounts) {
    LUMORA_TRY(db::delete_meta_key(connection, conversations::last_page_conversation_key(account_id)));
  }
  const auto stored = LUMORA_TRY(db::query_rows(
      connection, kAccountConversationsSql, {db::SqlValue(store_id)},
      [](const db::Row& row) -> db::DbResult<std::pair<std::string, std::string>> {
        return std::pair{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1))};
      }));
  std::set<std::pair<std::string, std::string>> pairs(stored.begin(), stored.end());
  // The keys are hashes: a baseline is the account's when its key is the one
  // the account would give the conversation it names.
  const auto baselines = LUMORA_TRY(db::query_rows(
      connection, kBaselineConversationsSql, {conversations::kDomSequenceKeyPrefix},
      [](const db::Row& row) -> db::DbResult<std::pair<std::string, std::optional<std::string>>> {
        return std::pair{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_optional_text(1))};
      }));
  for (const auto& [key, external_id] : baselines) {
    if (!external_id) continue;
    for (const std::string& account_id : accounts) {
      if (conversations::dom_sequence_key(account_id, *external_id) == key) pairs.emplace(account_id, *external_id);
    }
  }
  for (const auto& [account_id, external_id] : pairs) {
    LUMORA_TRY(db::delete_meta_key(connection, conversations::dom_sequence_key(account_id, external_id)));
    LUMORA_TRY(db::delete_meta_key(connection, conversations::pending_intake_key(account_id, external_id)));
  }
  return db::execute(connection, kDeletePassedOverSql, {store_id, conversations::kPassedOverTakeKeyPrefix});
}

}  // namespace lumora::stores
