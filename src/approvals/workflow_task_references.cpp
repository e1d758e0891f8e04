/*
 * Looks up the store, conversation and account a task names, in that order, and words a message
 * for the first one whose row is absent.
 */
#include "approvals/workflow_task_references.h"

#include <string_view>
#include <utility>

#include "db/row_readers.h"

namespace lumora::approvals {
namespace {

struct Reference {
  std::string_view sql;
  // Ends in a space because the id is appended directly: store id s1 gives "店铺 s1 不存在".
  std::string_view label;
};

constexpr Reference kStore{"SELECT 1 FROM stores WHERE id = ?1", "店铺 "};
constexpr Reference kConversation{"SELECT 1 FROM conversations WHERE id = ?1", "会话 "};
constexpr Reference kAccount{"SELECT 1 FROM platform_accounts WHERE id = ?1", "账号档案 "};

bool names_no_row(db::DbConnection& connection, const Reference& reference, const std::optional<std::string>& id) {
  if (!id) return false;
  const auto found = db::query_optional_row(connection, reference.sql, {db::SqlValue(*id)}, db::flag_column0);
  // The outer test is whether the query worked, the inner one whether it found a row. A failed
  // query therefore counts as "not known to be missing".
  return found && !*found;
}

}  // namespace

std::optional<std::string> missing_task_reference(db::DbConnection& connection,
                                                  const CreateWorkflowTaskInput& input) {
  const std::pair<const Reference*, const std::optional<std::string>*> references[] = {
      {&kStore, &input.store_id}, {&kConversation, &input.conversation_id}, {&kAccount, &input.account_id}};
  for (const auto& [reference, id] : references) {
    if (names_no_row(connection, *reference, *id)) return std::string(reference->label) + **id + " 不存在";
  }
  return std::nullopt;
}

}  // namespace lumora::approvals
