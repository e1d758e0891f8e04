#include "stores/account_removal.h"

#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/json/value.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "db/run_marks.h"
#include "db/transaction_writes.h"
#include "desktop/desktop_access.h"
#include "stores/account_meta_purge.h"
#include "stores/account_windows.h"
#include "stores/profile_cleanup.h"
#include "stores/session_window_label.h"
#include "stores/store_purge_job.h"

namespace lumora::stores {
namespace {

constexpr std::string_view kSiblingAccountsSql =
    "SELECT sibling.id, sibling.profile_id FROM platform_accounts AS given "
    "JOIN platform_accounts AS sibling ON sibling.store_id = given.store_id WHERE given.id = ?1";

constexpr std::string_view kStoreOfAccountSql = "SELECT store_id FROM platform_accounts WHERE id = ?1";

// The purge's record of the store and of its accounts, whose tasks and inbox
// rows it deletes later. A second removal of the same number only adds to
// the record.
constexpr std::string_view kRecordPurgeSql =
    "INSERT OR IGNORE INTO store_purges (store_id, removed_at) VALUES (?1, ?2)";
constexpr std::string_view kRecordPurgeAccountsSql =
    "INSERT OR IGNORE INTO store_purge_accounts (store_id, account_id) "
    "SELECT store_id, id FROM platform_accounts WHERE store_id = ?1";

// What each deletion finds its rows through, spelled out once. Every
// statement takes the store id as ?1.
#define LUMORA_STORE_ACCOUNTS "(SELECT id FROM platform_accounts WHERE store_id = ?1)"
#define LUMORA_STORE_PRODUCTS "(SELECT id FROM products WHERE store_id = ?1)"
#define LUMORA_CREATIVE_TASKS \
  "(SELECT id FROM product_creative_tasks WHERE store_id = ?1 OR product_id IN " LUMORA_STORE_PRODUCTS ")"
#define LUMORA_PRODUCT_TASKS "(SELECT id FROM product_tasks WHERE product_id IN " LUMORA_STORE_PRODUCTS ")"
#define LUMORA_PRODUCT_KNOWLEDGE "(SELECT id FROM product_knowledge WHERE product_id IN " LUMORA_STORE_PRODUCTS ")"
// A knowledge row's store list; stored text that is not a JSON array lists
// no store, as the row reader sees it.
#define LUMORA_KNOWLEDGE_STORE_LIST \
  "CASE WHEN json_valid(k.store_ids_json) AND json_type(k.store_ids_json) = 'array' THEN k.store_ids_json ELSE '[]' END"

// The store's own set-up and its approvals, deleted while the removal marks
// the store: how many there are follows the store's catalogue and the
// seller's decisions, never its message history. The connection's foreign
// keys are off, so the statements from inventory on do by hand what the
// schema's ON DELETE rules would do when products, accounts and the store
// go: other stores' approvals and drafts lose their reference to them. In
// this order: a row is found through rows deleted only after it (creative
// tasks after their feedback, decisions and verifications; product tasks
// after their agent and strategy rows; product knowledge after its items and
// feedback; accounts, products and the store last). Conversations, tasks and
// inbox rows are left to the purge (store_purge.h).
constexpr std::array<std::string_view, 25> kDeleteStoreSetUpSql = {
    "DELETE FROM workflow_tasks WHERE store_id = ?1",
    "UPDATE workflow_tasks SET account_id = NULL WHERE account_id IN " LUMORA_STORE_ACCOUNTS,
    // Knowledge the seller wrote for this store and others too (listed, or
    // all stores) stays with them: it moves to the first other store of its
    // list still there (for all stores, else to the oldest store left), and
    // this store leaves its list. Only what served this store alone goes.
    "UPDATE knowledge SET store_id = moved.home, store_ids_json = moved.listed FROM (SELECT k.id, "
    "COALESCE((SELECT l.value FROM json_each(" LUMORA_KNOWLEDGE_STORE_LIST ") AS l JOIN stores AS s ON s.id = l.value "
    "WHERE l.type = 'text' AND l.value <> ?1 ORDER BY l.key LIMIT 1), CASE WHEN k.applies_to_all_stores = 1 THEN "
    "(SELECT id FROM stores WHERE id <> ?1 ORDER BY created_at, id LIMIT 1) END) AS home, "
    "(SELECT json_group_array(l.value) FROM json_each(" LUMORA_KNOWLEDGE_STORE_LIST ") AS l "
    "WHERE l.type = 'text' AND l.value <> ?1) AS listed FROM knowledge AS k WHERE k.store_id = ?1) AS moved "
    "WHERE knowledge.id = moved.id AND moved.home IS NOT NULL",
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
    "DELETE FROM inventory WHERE product_id IN " LUMORA_STORE_PRODUCTS,
    "UPDATE listing_drafts SET product_id = NULL WHERE store_id <> ?1 AND product_id IN " LUMORA_STORE_PRODUCTS,
    // The drafts' picture folders go after their rows (store_purge_job.h).
    "INSERT OR IGNORE INTO store_purge_files (kind, item_id) "
    "SELECT 'listing_draft', id FROM listing_drafts WHERE store_id = ?1",
    "DELETE FROM listing_drafts WHERE store_id = ?1",
    "DELETE FROM platform_approval_channels WHERE store_id = ?1 OR account_id IN " LUMORA_STORE_ACCOUNTS,
    "DELETE FROM store_customer_profiles WHERE store_id = ?1",
    "DELETE FROM products WHERE store_id = ?1",
    // The profile folders go after the commit; the record lets an opening
    // finish what a kill left (profile_cleanup.h).
    "INSERT OR IGNORE INTO store_purge_files (kind, item_id) "
    "SELECT 'login_profile', profile_id FROM platform_accounts WHERE store_id = ?1",
    "DELETE FROM platform_accounts WHERE store_id = ?1",
};

#undef LUMORA_STORE_ACCOUNTS
#undef LUMORA_STORE_PRODUCTS
#undef LUMORA_CREATIVE_TASKS
#undef LUMORA_PRODUCT_TASKS
#undef LUMORA_PRODUCT_KNOWLEDGE
#undef LUMORA_KNOWLEDGE_STORE_LIST

constexpr std::string_view kDeleteStoreSql = "DELETE FROM stores WHERE id = ?1";

// The store's conversations and messages stay until the purge reaches them,
// but from this commit they are no longer listed: the change counters of
// their tables move, so whoever keeps a list by those counters reads it
// again.
constexpr std::string_view kHiddenRowsRevisionSql =
    "UPDATE snapshot_revisions SET revision = revision + 1 "
    "WHERE name IN ('conversations', 'messages', 'messages.rewritten')";

// The connection's foreign keys switched off for one transaction, so that
// deleting the store row cascades to nothing inside it, and on again when
// this goes out of scope. Declared before the transaction, so the
// transaction has ended (committed or rolled back) when the pragma runs:
// SQLite ignores it inside one.
class ForeignKeysOff {
 public:
  static Result<ForeignKeysOff> begin(db::DbConnection& connection) {
    LUMORA_TRY(db::with_error_text(db::execute_sql_unbound(connection, "PRAGMA foreign_keys = OFF")));
    return ForeignKeysOff(connection);
  }
  ForeignKeysOff(ForeignKeysOff&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  ForeignKeysOff& operator=(ForeignKeysOff&&) = delete;
  ~ForeignKeysOff() {
    if (connection_ != nullptr) (void)db::execute_sql_unbound(*connection_, "PRAGMA foreign_keys = ON");
  }

 private:
  explicit ForeignKeysOff(db::DbConnection& connection) : connection_(&connection) {}
  db::DbConnection* connection_;
};

std::string unknown_account_text(std::string_view account_id) {
  return fmt::format("账号档案 {} 不存在", account_id);
}

// Asks the shell to close each account's login and approval windows; a
// window that is not open is passed over and a failed close is ignored. An
// account whose id reduces to the label of an account stored earlier (of
// another store) owns no window under it: those windows stay that store's.
void close_account_windows(db::DbConnection& connection, const desktop::LoginSurfaces& surfaces,
                           const std::vector<SiblingAccount>& siblings) {
  if (surfaces.shell == nullptr) return;
  for (const SiblingAccount& sibling : siblings) {
    if (!claim_session_window_label(connection, sibling.account_id)) continue;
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

Status mark_store_removed(db::DbConnection& connection, std::string_view account_id, std::string_view store_id) {
  auto foreign_keys_off = LUMORA_TRY(ForeignKeysOff::begin(connection));
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const std::string removed_at = now_offset_text();
  LUMORA_TRY(db::execute(connection, kRecordPurgeSql, {store_id, removed_at}));
  LUMORA_TRY(db::execute(connection, kRecordPurgeAccountsSql, {store_id}));
  // Read through the accounts and conversations, so before either goes.
  LUMORA_TRY(delete_store_account_meta(connection, store_id));
  for (std::string_view sql : kDeleteStoreSetUpSql) LUMORA_TRY(db::execute(connection, sql, {store_id}));
  auto stores_deleted = db::execute_sql(connection, kDeleteStoreSql, {db::SqlValue(store_id)});
  if (!stores_deleted) return fail(db::db_error_text(stores_deleted.error()));
  if (*stores_deleted == 0) return fail(fmt::format("账号 {} 关联的店铺 {} 不存在", account_id, store_id));
  LUMORA_TRY(db::execute(connection, kHiddenRowsRevisionSql, {}));
  // The purge is this process's from the commit: an opening of the home
  // before the purge thread's first write leaves it to that thread.
  LUMORA_TRY(db::set_run_mark(connection, kStorePurgeRunSubject));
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
                                                        std::string_view account_id, const platform::AppPaths& paths,
                                                        platform::DetachedWork& detached_work,
                                                        const StopSignal& purge_stop,
                                                        StorePurgeFilesStep::Step purge_files_step,
                                                        desktop::WindowLocks* locks) {
  auto connection = LUMORA_TRY(db::open_database(paths.database_path));
  const std::vector<SiblingAccount> siblings = LUMORA_TRY(load_sibling_accounts(connection, account_id));
  if (siblings.empty()) return fail(unknown_account_text(account_id));
  // A login or approval window being opened for one of these accounts
  // finishes before it is closed here, or starts after the commit and finds
  // no account: it never leaves a window (and a profile folder) of a removed
  // store. The labels are taken in one order, so two removals never wait on
  // each other.
  std::set<std::string> labels;
  for (const SiblingAccount& sibling : siblings) {
    labels.insert(login_window_label(sibling.account_id));
    labels.insert(approval_window_label(sibling.account_id));
  }
  std::vector<desktop::WindowLocks::Guard> held;
  if (locks != nullptr) {
    for (const std::string& label : labels) held.push_back(locks->lock(label));
  }
  close_account_windows(connection, surfaces, siblings);

  const auto store_id =
      LUMORA_TRY(db::query_optional_row(connection, kStoreOfAccountSql, {db::SqlValue(account_id)}, db::text_column0));
  if (!store_id) return fail(unknown_account_text(account_id));
  LUMORA_TRY(mark_store_removed(connection, account_id, *store_id));
  held.clear();
  // The rows left behind go in small transactions on a thread of their own;
  // an opening of the home resumes whatever this one leaves.
  start_store_purge(paths.database_path, detached_work, purge_stop, std::move(purge_files_step));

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
  desktop::WindowLocks* locks = context.has_handle() ? &context.handle().window_locks() : nullptr;
  return remove_platform_account(context.login_surfaces(), account_id, context.state().paths(),
                                 context.state().detached_work(), context.state().closing(),
                                 context.state().kept().get<StorePurgeFilesStep>().get(), locks);
}

}  // namespace lumora::stores
