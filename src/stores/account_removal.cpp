#include "stores/account_removal.h"

#include <array>

#include <fmt/format.h>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/value.h"
#include "db/audit_writer.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"
#include "desktop/desktop_access.h"
#include "stores/account_windows.h"
#include "stores/profile_cleanup.h"

namespace lumora::stores {
namespace {

constexpr std::string_view kSiblingAccountsSql =
    "SELECT sibling.id, sibling.profile_id FROM platform_accounts AS given "
    "JOIN platform_accounts AS sibling ON sibling.store_id = given.store_id WHERE given.id = ?1";

constexpr std::string_view kStoreOfAccountSql = "SELECT store_id FROM platform_accounts WHERE id = ?1";

// What each deletion finds its rows through, spelled out once. Every
// statement takes the store id as ?1.
#define LUMORA_STORE_ACCOUNTS "(SELECT id FROM platform_accounts WHERE store_id = ?1)"
#define LUMORA_STORE_PRODUCTS "(SELECT id FROM products WHERE store_id = ?1)"
#define LUMORA_CREATIVE_TASKS \
  "(SELECT id FROM product_creative_tasks WHERE store_id = ?1 OR product_id IN " LUMORA_STORE_PRODUCTS ")"
#define LUMORA_PRODUCT_TASKS "(SELECT id FROM product_tasks WHERE product_id IN " LUMORA_STORE_PRODUCTS ")"
#define LUMORA_PRODUCT_KNOWLEDGE "(SELECT id FROM product_knowledge WHERE product_id IN " LUMORA_STORE_PRODUCTS ")"

// In this order: a row is found through rows deleted only after it (creative
// tasks after their feedback, decisions and verifications; product tasks
// after their agent and strategy rows; product knowledge after its items and
// feedback; accounts and products only with the store). The store's
// accounts, conversations with their messages, products with their
// inventory, listing drafts, approval channels and customer profiles go with
// the store row; the tasks' events, logs, receipts, outbox commands, reply
// plans and quality rows go with the tasks.
constexpr std::array<std::string_view, 16> kDeleteStoreDataSql = {
    "DELETE FROM workflow_tasks WHERE store_id = ?1",
    "DELETE FROM tasks WHERE store_id = ?1 OR account_id IN " LUMORA_STORE_ACCOUNTS,
    "DELETE FROM inbox_messages WHERE account_id IN " LUMORA_STORE_ACCOUNTS,
    "DELETE FROM knowledge WHERE store_id = ?1",
    "DELETE FROM product_creative_feedback WHERE task_id IN " LUMORA_CREATIVE_TASKS
    " OR product_id IN " LUMORA_STORE_PRODUCTS,
    "DELETE FROM product_image_verifications WHERE task_id IN " LUMORA_CREATIVE_TASKS,
    "DELETE FROM product_creative_decisions WHERE task_id IN " LUMORA_CREATIVE_TASKS,
    "DELETE FROM product_creative_tasks WHERE store_id = ?1 OR product_id IN " LUMORA_STORE_PRODUCTS,
    "DELETE FROM product_agent_feedback WHERE product_id IN " LUMORA_STORE_PRODUCTS
    " OR product_task_id IN " LUMORA_PRODUCT_TASKS,
    "DELETE FROM product_agent_runs WHERE product_task_id IN " LUMORA_PRODUCT_TASKS,
    "DELETE FROM product_strategy_feedback WHERE product_id IN " LUMORA_STORE_PRODUCTS
    " OR product_task_id IN " LUMORA_PRODUCT_TASKS,
    "DELETE FROM product_tasks WHERE product_id IN " LUMORA_STORE_PRODUCTS,
    "DELETE FROM product_knowledge_feedback WHERE knowledge_id IN " LUMORA_PRODUCT_KNOWLEDGE,
    "DELETE FROM product_knowledge_items WHERE knowledge_id IN " LUMORA_PRODUCT_KNOWLEDGE,
    "DELETE FROM product_knowledge WHERE product_id IN " LUMORA_STORE_PRODUCTS,
    "DELETE FROM account_profiles WHERE store_id = ?1",
};

#undef LUMORA_STORE_ACCOUNTS
#undef LUMORA_STORE_PRODUCTS
#undef LUMORA_CREATIVE_TASKS
#undef LUMORA_PRODUCT_TASKS
#undef LUMORA_PRODUCT_KNOWLEDGE

constexpr std::string_view kDeleteStoreSql = "DELETE FROM stores WHERE id = ?1";

std::string unknown_account_text(std::string_view account_id) {
  return fmt::format("账号档案 {} 不存在", account_id);
}

// Asks the shell to close each account's login and approval windows; a
// window that is not open is passed over and a failed close is ignored.
void close_account_windows(const desktop::LoginSurfaces& surfaces, const std::vector<SiblingAccount>& siblings) {
  if (surfaces.shell == nullptr) return;
  for (const SiblingAccount& sibling : siblings) {
    for (const std::string& label :
         {login_window_label(sibling.account_id), approval_window_label(sibling.account_id)}) {
      if (surfaces.shell->contains(label)) (void)surfaces.shell->close(label);
    }
  }
}

}  // namespace

Result<std::vector<SiblingAccount>> load_sibling_accounts(db::DbConnection& connection, std::string_view account_id) {
  return db::query_rows(connection, kSiblingAccountsSql, {db::SqlValue(account_id)},
                        [](const db::Row& row) -> db::DbResult<SiblingAccount> {
                          return SiblingAccount{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1))};
                        });
}

Status delete_store_with_accounts(db::DbConnection& connection, std::string_view account_id,
                                  std::string_view store_id) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  for (std::string_view sql : kDeleteStoreDataSql) {
    if (auto deleted = db::execute_sql(connection, sql, {db::SqlValue(store_id)}); !deleted) {
      return fail(db::db_error_text(deleted.error()));
    }
  }
  auto stores_deleted = db::execute_sql(connection, kDeleteStoreSql, {db::SqlValue(store_id)});
  if (!stores_deleted) return fail(db::db_error_text(stores_deleted.error()));
  if (*stores_deleted == 0) return fail(fmt::format("账号 {} 关联的店铺 {} 不存在", account_id, store_id));
  // The store-id counter reads this action, type and id to keep the number reserved.
  LUMORA_TRY(db::write_audit_event(connection, kStoreDeletedAction, "store", store_id,
                                   json::Value::object({{"deleted", true},
                                                        {"loginProfilesScheduledForDeletion", true},
                                                        {"storeDataDeleted", true},
                                                        {"triggerAccountId", account_id}})));
  if (auto committed = transaction.commit(); !committed) return fail(db::db_error_text(committed.error()));
  return {};
}

Result<command::SnapshotAnswer> remove_platform_account(const desktop::LoginSurfaces& surfaces,
                                                               std::string_view account_id,
                                                               const platform::AppPaths& paths,
                                                               platform::DetachedWork& detached_work) {
  auto connection = LUMORA_TRY(db::open_database(paths.database_path));
  const std::vector<SiblingAccount> siblings = LUMORA_TRY(load_sibling_accounts(connection, account_id));
  if (siblings.empty()) return fail(unknown_account_text(account_id));
  close_account_windows(surfaces, siblings);

  const auto store_id =
      LUMORA_TRY(db::query_optional_row(connection, kStoreOfAccountSql, {db::SqlValue(account_id)}, db::text_column0));
  if (!store_id) return fail(unknown_account_text(account_id));
  LUMORA_TRY(delete_store_with_accounts(connection, account_id, *store_id));

  ProfileCleanupJob job{.database_path = paths.database_path,
                        .profile_ids = {},
                        .local_data_dir = paths.local_data_dir,
                        .store_id = *store_id,
                        .recovery_dir = paths.recovery_dir,
                        .shell = surfaces.shell};
  for (const SiblingAccount& sibling : siblings) job.profile_ids.push_back(sibling.profile_id);
  // The removal stands whether or not its folders can be cleaned up now.
  (void)detached_work.start(std::string(kProfileCleanupThreadName),
                            [job = std::move(job)] { cleanup_profile_folders(job); });

  return command::answer_with_operations_snapshot(std::move(connection));
}

Result<command::SnapshotAnswer> remove_platform_account_command(command::CommandContext& context,
                                                                       std::string account_id) {
  return remove_platform_account(context.login_surfaces(), account_id, context.state().paths(),
                                 context.state().detached_work());
}

}  // namespace lumora::stores
