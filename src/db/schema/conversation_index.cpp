/*
 * Tries to create the unique index first and looks for duplicates only when that fails. The search
 * reads the blocking rows in sorted order and folds them into groups, which are then written out
 * as the error message. Apart from the index, nothing in the database is changed.
 */
#include "db/schema/conversation_index.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/schema/core_tables.h"

namespace lumora::db {
namespace {

// Every conversation whose (account, external id) pair occurs more than
// once, grouped by pair, oldest first within a group.
constexpr std::string_view kDuplicateConversationsSql = R"sql(
SELECT CAST(c.platform_account_id AS TEXT), CAST(c.external_conversation_id AS TEXT), CAST(c.id AS TEXT)
FROM conversations c
JOIN (
  SELECT platform_account_id, external_conversation_id
  FROM conversations
  WHERE platform_account_id IS NOT NULL AND external_conversation_id IS NOT NULL
  GROUP BY platform_account_id, external_conversation_id
  HAVING COUNT(*) > 1
) d ON d.platform_account_id = c.platform_account_id
   AND d.external_conversation_id = c.external_conversation_id
ORDER BY c.platform_account_id, c.external_conversation_id, c.created_at, c.id
)sql";

// Keeps the message readable when an old file holds many duplicates.
constexpr std::size_t kMaxListedGroups = 20;

// One (account, external id) pair with its conversations, oldest first; the query's HAVING clause
// means a pair has at least two.
struct DuplicateGroup {
  std::string account_id;
  std::string external_id;
  std::vector<std::string> conversation_ids;
};

// Returns an empty list when no pair repeats, and gives up on the first row that cannot be read,
// so a partial list never reaches the caller.
Result<std::vector<DuplicateGroup>> find_duplicate_groups(DbConnection& connection) {
  auto statement = prepare_statement(connection, kDuplicateConversationsSql);
  if (!statement) return fail(db_error_text(statement.error()));
  std::vector<DuplicateGroup> groups;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return fail(db_error_text(stepped.error()));
    if (!*stepped) break;
    auto account = statement->column_text(0);
    auto external = statement->column_text(1);
    auto id = statement->column_text(2);
    if (!account) return fail(db_error_text(account.error()));
    if (!external) return fail(db_error_text(external.error()));
    if (!id) return fail(db_error_text(id.error()));
    // Comparing with the last group alone is enough because the query sorts by pair. Rows (A,1,x),
    // (A,1,y), (A,2,z), (A,2,w) give two groups of two ids; without that ORDER BY a pair could be
    // split over several groups.
    if (groups.empty() || groups.back().account_id != *account ||
        groups.back().external_id != *external) {
      groups.push_back({std::move(*account), std::move(*external), {}});
    }
    groups.back().conversation_ids.push_back(std::move(*id));
  }
  return groups;
}

std::string duplicate_conversations_text(const std::vector<DuplicateGroup>& groups) {
  std::string text = "无法创建会话唯一索引：以下会话的平台账号与外部会话编号重复：";
  for (std::size_t i = 0; i < groups.size() && i < kMaxListedGroups; ++i) {
    if (i > 0) text += "；";
    text += fmt::format("账号 {} 的外部会话 {}：{}", groups[i].account_id, groups[i].external_id,
                        fmt::join(groups[i].conversation_ids, "、"));
  }
  // With 23 groups the first 20 are listed and this adds the remaining 3 as a count.
  if (groups.size() > kMaxListedGroups) {
    text += fmt::format("；另有 {} 组", groups.size() - kMaxListedGroups);
  }
  text += "。数据库未作改动，请每组只保留一个会话后再启动。";
  return text;
}

}  // namespace

Status ensure_conversation_platform_index(DbConnection& connection) {
  auto created = run_sql_batch(connection, kConversationPlatformExternalIndex);
  if (created) return {};
  // A failed CREATE INDEX leaves nothing behind; look for the rows that
  // blocked it before answering with SQLite's bare text.
  auto groups = find_duplicate_groups(connection);
  // If the search itself fails or finds no duplicates, the index error is the real cause, so that
  // one is returned and not the search's.
  if (!groups || groups->empty()) return fail(db_error_text(created.error()));
  return fail(duplicate_conversations_text(*groups));
}

}  // namespace lumora::db
