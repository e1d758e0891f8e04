/*
 * Removes shipped demo data from a database file once, inside one write transaction. A marker
 * check comes first; then the demo stores are selected up front and handled one after another. The
 * number of accounts in a store, and of real stores that could take its account, decides whether
 * it is dissolved or kept blocked. CleanupReport travels through these steps: it ends up as the
 * audit detail, and its list of removable stores also tells remove_stores what to delete. That
 * deletion must come after the account moves, and the marker is written in the same transaction as
 * the work it stands for.
 */
#include "db/seed/demo_cleanup.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/execute.h"
#include "db/write_scope.h"

namespace lumora::db {
namespace {

constexpr std::string_view kReadMarker =
    "SELECT value FROM meta WHERE key = 'demo_cleanup_version'";
// Compared as exact text, so it must stay equal to the literal in kWriteMarker and to the
// 'demo_cleanup_version' value a new database gets; otherwise the clean-up would run again at the
// next start.
constexpr std::string_view kMarkerDone = "1";
// An upsert, because already_cleaned also lets a run through when the key exists with another
// value, and a plain insert would then hit the existing key.
constexpr std::string_view kWriteMarker =
    "INSERT INTO meta (key, value) VALUES ('demo_cleanup_version', '1') "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// A demo store is cleaned only when it holds some demo row and nothing that
// is not demo. Its conversations only count as a demo mark: a store whose
// buyers wrote to it can still be cleaned (its own conversations are kept
// when its accounts stay).
constexpr std::string_view kSelectDemoStores = R"sql(
SELECT s.id FROM stores s
WHERE s.id IN ('002', '003')
  AND (EXISTS (SELECT 1 FROM platform_accounts a WHERE a.store_id = s.id
                 AND a.id IN ('account-demo-002', 'account-demo-003'))
    OR EXISTS (SELECT 1 FROM conversations c WHERE c.store_id = s.id
                 AND c.id IN ('conv-demo-1', 'conv-demo-2', 'conv-demo-3'))
    OR EXISTS (SELECT 1 FROM products p WHERE p.store_id = s.id
                 AND p.id IN ('product-demo-1', 'product-demo-2', 'product-demo-3'))
    OR EXISTS (SELECT 1 FROM workflow_tasks w WHERE w.store_id = s.id
                 AND w.id IN ('task-demo-refund', 'task-demo-meituan-prescription',
                              'task-demo-jingmai-prescription')))
  AND NOT EXISTS (SELECT 1 FROM platform_accounts a WHERE a.store_id = s.id
                    AND a.id NOT IN ('account-demo-002', 'account-demo-003'))
  AND NOT EXISTS (SELECT 1 FROM products p WHERE p.store_id = s.id
                    AND p.id NOT IN ('product-demo-1', 'product-demo-2', 'product-demo-3'))
  AND NOT EXISTS (SELECT 1 FROM workflow_tasks w WHERE w.store_id = s.id
                    AND w.id NOT IN ('task-demo-refund', 'task-demo-meituan-prescription',
                                     'task-demo-jingmai-prescription'))
  AND NOT EXISTS (SELECT 1 FROM listing_drafts d WHERE d.store_id = s.id)
ORDER BY s.id
)sql";

// The order makes accounts.front() predictable; that account becomes the primary one when several
// stay in the store.
constexpr std::string_view kSelectStoreAccounts =
    "SELECT id, platform FROM platform_accounts WHERE store_id = ?1 ORDER BY id";

// A real store of the account's platform that has never had an account.
constexpr std::string_view kSelectEligibleTargets = R"sql(
SELECT t.id, t.account_label FROM stores t
WHERE t.id NOT IN ('002', '003')
  AND t.integration_kind = 'REAL'
  AND t.platform = ?1
  AND t.primary_account_id IS NULL
  AND NOT EXISTS (SELECT 1 FROM platform_accounts a WHERE a.store_id = t.id)
ORDER BY t.id
)sql";

// The account keeps its profile columns (its login folder); everything that
// claims a verified login is reset. ?1 timestamp, ?2 account.
constexpr std::string_view kResetUnclaimedAccount = R"sql(
UPDATE platform_accounts SET
  login_status = 'LOGGED_OUT', last_login_at = NULL, reconnect_attempts = 0, adapter_stage = 'mock',
  manual_login_marked_at = NULL, verification_state = 'UNVERIFIED', verified_at = NULL,
  verified_account_fingerprint = '', verified_store_fingerprint = '', adapter_state = 'NOT_INSTALLED',
  adapter_version = '', capabilities_json = '[]', updated_at = ?1,
  status_message = '待认领登录档案：没有唯一匹配的同平台真实店铺'
WHERE id = ?2
)sql";

// ?1 timestamp, ?2 account, ?3 target store, ?4 the label to show.
constexpr std::string_view kResetMovedAccount = R"sql(
UPDATE platform_accounts SET
  login_status = 'LOGGED_OUT', last_login_at = NULL, reconnect_attempts = 0, adapter_stage = 'mock',
  manual_login_marked_at = NULL, verification_state = 'UNVERIFIED', verified_at = NULL,
  verified_account_fingerprint = '', verified_store_fingerprint = '', adapter_state = 'NOT_INSTALLED',
  adapter_version = '', capabilities_json = '[]', updated_at = ?1,
  status_message = '已保留原登录档案，等待平台身份验证',
  store_id = ?3, account_label = ?4, account_ref = 'PENDING'
WHERE id = ?2
)sql";

constexpr std::string_view kUnverifiedAccountLabel = "待验证账号";

// ?1 store, ?2 its primary account, ?3 timestamp.
constexpr std::string_view kBlockUnclaimedStore = R"sql(
UPDATE stores SET integration_kind = 'REAL', running = 0, runtime_state = 'BLOCKED',
  primary_account_id = ?2, runtime_updated_at = ?3, updated_at = ?3, health_message = '待认领登录档案'
WHERE id = ?1
)sql";

// Leaves integration_kind alone, since kSelectEligibleTargets accepts only REAL stores. Setting
// primary_account_id also takes the store out of that selection, so a second demo store cannot
// pick it in the same run.
constexpr std::string_view kBindTargetStore = R"sql(
UPDATE stores SET running = 0, runtime_state = 'BLOCKED', primary_account_id = ?2,
  runtime_updated_at = ?3, updated_at = ?3
WHERE id = ?1
)sql";

// Messages go with their conversations by the schema's delete rules.
constexpr std::string_view kDeleteDemoConversations = R"sql(
DELETE FROM conversations WHERE store_id = ?1
  AND (id IN ('conv-demo-1', 'conv-demo-2', 'conv-demo-3')
       OR substr(customer_ref, 1, 6) = 'LOCAL-'
       OR decision_source = '演示数据')
)sql";
constexpr std::string_view kDeleteDemoProducts =
    "DELETE FROM products WHERE store_id = ?1 "
    "AND id IN ('product-demo-1', 'product-demo-2', 'product-demo-3')";
// Limited to the store at hand, which is kept; kDeleteDemoTasks later takes the same ids wherever
// they are left.
constexpr std::string_view kDeleteStoreDemoTasks =
    "DELETE FROM workflow_tasks WHERE store_id = ?1 "
    "AND id IN ('task-demo-refund', 'task-demo-meituan-prescription', 'task-demo-jingmai-prescription')";

// Deleting the store would only clear these tasks' references and leave
// orphans behind, so they go first.
constexpr std::string_view kDeleteStoreTasks = R"sql(
DELETE FROM workflow_tasks WHERE store_id = ?1
  OR account_id IN (SELECT id FROM platform_accounts WHERE store_id = ?1)
  OR conversation_id IN (SELECT id FROM conversations WHERE store_id = ?1)
)sql";
// Runs after kDeleteStoreTasks, whose subqueries need the accounts and conversations still
// pointing at the store.
constexpr std::string_view kDeleteStore = "DELETE FROM stores WHERE id = ?1";

// Has no store condition, so it also reaches demo tasks in stores that were not selected or that
// have no store at all.
constexpr std::string_view kDeleteDemoTasks =
    "DELETE FROM workflow_tasks "
    "WHERE id IN ('task-demo-refund', 'task-demo-meituan-prescription', 'task-demo-jingmai-prescription')";

// Read before the delete, to tell a connection that was never there from one that was kept because
// it had been changed.
constexpr std::string_view kCountDemoErpConnection =
    "SELECT COUNT(*) FROM erp_connections WHERE id = 'erp-demo-local'";
// Only while it is exactly as shipped: tested, synced or edited ones stay.
constexpr std::string_view kDeleteUntouchedDemoErpConnection = R"sql(
DELETE FROM erp_connections WHERE id = 'erp-demo-local'
  AND name = '本地 ERP 演示连接' AND provider = 'LOCAL' AND base_url = '' AND tenant = 'demo'
  AND status = 'DISCONNECTED' AND enabled = 1 AND config_json = '{"mode":"local_fixture"}'
  AND created_at = updated_at
  AND last_test_at IS NULL AND last_sync_at IS NULL AND last_error IS NULL AND sync_cursor IS NULL
)sql";

// A global demo item that exists (?1) and is deleted only while untouched.
struct GlobalDemoItem {
  std::string_view id;
  // Takes the id as ?1 and ignores the item's state; a count of 0 drops the item from the report
  // altogether.
  std::string_view count_sql;
  // Takes the same ?1 and carries the untouched conditions itself, so zero deleted rows for an
  // existing item means it was kept.
  std::string_view delete_sql;
};

constexpr std::string_view kCountRule = "SELECT COUNT(*) FROM rules WHERE id = ?1";
// One hit is enough to count as used: hit_count = 1 keeps the rule even while its two timestamps
// are still equal.
constexpr std::string_view kDeleteUntouchedRule =
    "DELETE FROM rules WHERE id = ?1 AND created_at = updated_at AND enabled = 1 AND hit_count = 0";
constexpr std::string_view kCountKnowledge = "SELECT COUNT(*) FROM knowledge WHERE id = ?1";
// An entry that is switched off or no longer approved stays, even if its two timestamps are still
// equal.
constexpr std::string_view kDeleteUntouchedKnowledge =
    "DELETE FROM knowledge WHERE id = ?1 AND created_at = updated_at AND enabled = 1 AND approved = 1";
constexpr std::string_view kCountReplacement = "SELECT COUNT(*) FROM replacements WHERE id = ?1";
constexpr std::string_view kDeleteUntouchedReplacement =
    "DELETE FROM replacements WHERE id = ?1 AND created_at = updated_at AND enabled = 1";

// Both statements of a row must address the same table, because the count decides whether the
// delete runs and how its result is reported.
constexpr std::array<GlobalDemoItem, 8> kGlobalDemoItems = {{
    {"rule-shipping", kCountRule, kDeleteUntouchedRule},
    {"rule-hours", kCountRule, kDeleteUntouchedRule},
    {"rule-thanks", kCountRule, kDeleteUntouchedRule},
    {"kb-return", kCountKnowledge, kDeleteUntouchedKnowledge},
    {"kb-refund", kCountKnowledge, kDeleteUntouchedKnowledge},
    {"kb-logistics", kCountKnowledge, kDeleteUntouchedKnowledge},
    {"kb-invoice", kCountKnowledge, kDeleteUntouchedKnowledge},
    {"replacement-1", kCountReplacement, kDeleteUntouchedReplacement},
}};

// Reason codes for the audit event. With this one the candidate list is empty, as no real store
// matched.
constexpr std::string_view kNoEligibleTarget = "NO_ELIGIBLE_TARGET";
// Here the candidate list holds the two or more stores that matched, so the choice can be made by
// hand.
constexpr std::string_view kAmbiguousEligibleTarget = "AMBIGUOUS_ELIGIBLE_TARGET";
// Several accounts share the demo store; targets are not looked up in this case, so the candidate
// list is empty too.
constexpr std::string_view kAmbiguousSourceAccounts = "AMBIGUOUS_SOURCE_ACCOUNTS";

// Two text columns of a row: (id, platform) of an account, (id, label) of a store.
struct IdAndText {
  std::string id;
  // Stays empty when the query returns a single column, as kSelectDemoStores does.
  std::string text;
};

// What the run did, reported in the audit event.
struct CleanupReport {
  // Holds the kept stores as well as the removed ones, in id order.
  json::Array selected_store_ids;
  json::Array rebound_accounts;
  // One entry per account, so a store with two accounts adds two.
  json::Array unclaimed_accounts;
  // More than a report: remove_stores deletes exactly the stores listed here, so an id may be
  // added only once its accounts have been moved away or it has none.
  json::Array removed_store_ids;
  std::int64_t removed_erp_connections = 0;
  // Either 0 or 1: the connection existed but no longer matched its shipped state.
  std::int64_t skipped_erp_connections = 0;
  std::int64_t removed_global_items = 0;
  std::int64_t skipped_global_items = 0;
};

// Meant for COUNT queries, which return a row even for an empty table, so "no rows" needs no case
// of its own and would come back as an error.
Result<std::int64_t> count(DbConnection& connection, std::string_view sql,
                           std::initializer_list<SqlValue> params) {
  auto counted = query_single_row(connection, sql, params, int_column0);
  if (!counted) return fail(db_error_text(counted.error()));
  return *counted;
}

// Column 0, and column 1 when the query has one, of every row as text.
Result<std::vector<IdAndText>> read_rows(DbConnection& connection, std::string_view sql,
                                         std::initializer_list<SqlValue> params) {
  auto statement = prepare_statement(connection, sql);
  if (!statement) return fail(db_error_text(statement.error()));
  // The span points into the caller's argument list, which lives until this call returns; it must
  // not be kept beyond that.
  if (auto bound = statement->bind(std::span<const SqlValue>(params.begin(), params.size())); !bound) {
    return fail(db_error_text(bound.error()));
  }
  std::vector<IdAndText> rows;
  while (true) {
    auto stepped = statement->step();
    if (!stepped) return fail(db_error_text(stepped.error()));
    // A false step marks the end of the rows. A query without matches therefore gives an empty
    // vector, not an error.
    if (!*stepped) break;
    IdAndText row;
    auto id = statement->column_text(0);
    if (!id) return fail(db_error_text(id.error()));
    row.id = std::move(*id);
    if (statement->column_count() > 1) {
      auto text = statement->column_text(1);
      if (!text) return fail(db_error_text(text.error()));
      row.text = std::move(*text);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A missing marker and a marker with another value both mean "not done". Other database errors are
// passed on, so a failed read is never taken for permission to clean.
Result<bool> already_cleaned(DbConnection& connection) {
  auto marker = query_single_row(connection, kReadMarker, {}, text_column0);
  if (!marker) {
    if (marker.error().is_no_rows()) return false;
    return fail(db_error_text(marker.error()));
  }
  return *marker == kMarkerDone;
}

// The accounts stay, logged out, in their demo store, which becomes a real
// store that cannot start until one of them is claimed.
Status keep_accounts_unclaimed(DbConnection& connection, const std::string& store_id,
                               const std::vector<IdAndText>& accounts, std::string_view reason,
                               const std::vector<IdAndText>& candidates, const std::string& timestamp,
                               CleanupReport& report) {
  // Filled once and repeated in the entry of each account, since the candidates belong to the
  // store as a whole.
  json::Array candidate_ids;
  for (const IdAndText& candidate : candidates) candidate_ids.emplace_back(candidate.id);
  for (const IdAndText& account : accounts) {
    // Leaves store_id as it is; only the login claims are reset, so the account remains in the
    // demo store.
    LUMORA_TRY(execute(connection, kResetUnclaimedAccount, {timestamp, account.id}));
    report.unclaimed_accounts.push_back(json::Value::object({
        {"accountId", account.id},
        {"candidateStoreIds", candidate_ids},
        {"platform", account.text},
        {"profileRetained", true},
        {"reason", reason},
        {"storeId", store_id},
    }));
  }
  // Needs at least one account, which clean_demo_store ensures by handling the empty case first.
  // With 'account-demo-002' and 'account-demo-003' in one store, the former becomes primary. As
  // that account belongs to the store, reconcile_real_integrations later finds the binding valid
  // and leaves the store alone.
  LUMORA_TRY(execute(connection, kBlockUnclaimedStore, {store_id, accounts.front().id, timestamp}));
  // The store itself survives, so its demo rows have to be deleted one table at a time;
  // conversations that match none of the demo marks stay.
  LUMORA_TRY(execute(connection, kDeleteDemoConversations, {store_id}));
  LUMORA_TRY(execute(connection, kDeleteDemoProducts, {store_id}));
  LUMORA_TRY(execute(connection, kDeleteStoreDemoTasks, {store_id}));
  return {};
}

// The single account of the demo store moves to its one matching real store,
// which must see the login verified before it starts.
Status move_account(DbConnection& connection, const std::string& store_id, const IdAndText& account,
                    const IdAndText& target, const std::string& timestamp, CleanupReport& report) {
  // The moved account takes over the label of its new store; a blank one, including one of spaces
  // alone, is replaced so that the account does not show up nameless.
  const std::string label = is_blank(target.text) ? std::string(kUnverifiedAccountLabel) : target.text;
  // The account must leave the demo store before remove_stores runs, or it would still belong to
  // the store being deleted.
  LUMORA_TRY(execute(connection, kResetMovedAccount, {timestamp, account.id, target.id, label}));
  // Completes the link from the other side: a primary account counts as valid only when the store
  // names it and the account's store_id names the store.
  LUMORA_TRY(execute(connection, kBindTargetStore, {target.id, account.id, timestamp}));
  report.rebound_accounts.push_back(json::Value::object({
      {"accountId", account.id},
      {"fromStoreId", store_id},
      {"profileRetained", true},
      {"toStoreId", target.id},
  }));
  // Only queues the store; the rows go in remove_stores, after every demo store has been handled.
  report.removed_store_ids.emplace_back(store_id);
  return {};
}

// Decides by counts. No account: the store is queued for removal. Several accounts: all stay,
// unclaimed. One account: it moves if exactly one target fits, and stays unclaimed with zero or
// with two or more.
Status clean_demo_store(DbConnection& connection, const std::string& store_id, CleanupReport& report) {
  const std::string timestamp = now_text();
  const std::vector<IdAndText> accounts =
      LUMORA_TRY(read_rows(connection, kSelectStoreAccounts, {store_id}));
  // With no account there is no login profile to preserve, so the whole store can go.
  if (accounts.empty()) {
    report.removed_store_ids.emplace_back(store_id);
    return {};
  }
  // Checked before any target is looked up, because even a single matching store could not tell
  // which of the accounts belongs to it.
  if (accounts.size() > 1) {
    return keep_accounts_unclaimed(connection, store_id, accounts, kAmbiguousSourceAccounts, {}, timestamp,
                                   report);
  }
  // Sees the changes made for earlier demo stores in this run. If '002' and '003' each hold one
  // account of the same platform and one real store fits, '002' takes it, and '003' then finds
  // none and ends as NO_ELIGIBLE_TARGET.
  const std::vector<IdAndText> targets =
      LUMORA_TRY(read_rows(connection, kSelectEligibleTargets, {accounts.front().text}));
  if (targets.size() == 1) {
    return move_account(connection, store_id, accounts.front(), targets.front(), timestamp, report);
  }
  return keep_accounts_unclaimed(connection, store_id, accounts,
                                 targets.empty() ? kNoEligibleTarget : kAmbiguousEligibleTarget, targets,
                                 timestamp, report);
}

Status remove_stores(DbConnection& connection, const CleanupReport& report) {
  for (const json::Value& store_id : report.removed_store_ids) {
    // Must precede the store's deletion, which would clear the references this statement searches
    // by.
    LUMORA_TRY(execute(connection, kDeleteStoreTasks, {store_id.as_string()}));
    LUMORA_TRY(execute(connection, kDeleteStore, {store_id.as_string()}));
  }
  return {};
}

Status remove_untouched_demo_items(DbConnection& connection, CleanupReport& report) {
  const std::int64_t erp_exists = LUMORA_TRY(count(connection, kCountDemoErpConnection, {}));
  // The number of deleted rows is the test for "untouched": the conditions sit in the statement,
  // so nothing is compared here.
  report.removed_erp_connections =
      LUMORA_TRY(with_error_text(execute_sql(connection, kDeleteUntouchedDemoErpConnection, {})));
  // Existing 1 and removed 0 gives 1; existing 1 and removed 1 gives 0; a connection that was
  // never there gives 0 in both counters.
  report.skipped_erp_connections = (erp_exists > 0 && report.removed_erp_connections == 0) ? 1 : 0;

  for (const GlobalDemoItem& item : kGlobalDemoItems) {
    const std::int64_t exists = LUMORA_TRY(count(connection, item.count_sql, {item.id}));
    // Absent items count neither as removed nor as skipped.
    if (exists == 0) continue;
    const std::int64_t removed = LUMORA_TRY(with_error_text(execute_sql(connection, item.delete_sql, {item.id})));
    if (removed > 0) report.removed_global_items += removed;
    else ++report.skipped_global_items;
  }
  return {};
}

// Takes the report by value so that its arrays can be moved into the JSON value instead of copied.
json::Value report_detail(CleanupReport report) {
  return json::Value::object({
      {"auditHistoryRetained", true},
      {"reboundAccounts", std::move(report.rebound_accounts)},
      {"removedErpConnections", report.removed_erp_connections},
      {"removedGlobalDemoItems", report.removed_global_items},
      {"removedStoreIds", std::move(report.removed_store_ids)},
      {"selectedDemoStoreIds", std::move(report.selected_store_ids)},
      {"skippedErpConnections", report.skipped_erp_connections},
      {"skippedGlobalDemoItems", report.skipped_global_items},
      {"unclaimedAccounts", std::move(report.unclaimed_accounts)},
  });
}

}  // namespace

// An error in any step returns before the commit, which leaves the marker unwritten together with
// everything else.
Status cleanup_demo_data(DbConnection& connection) {
  // Stands before the write scope, so starts after the first successful run cost one read and open
  // no transaction.
  if (LUMORA_TRY(already_cleaned(connection))) return {};

  auto scope = LUMORA_TRY(WriteScope::begin(connection, "demo_cleanup"));

  CleanupReport report;
  // Read in full before anything changes. Cleaning alters the very rows this selection tests, so a
  // later read could give a different list.
  const std::vector<IdAndText> demo_stores = LUMORA_TRY(read_rows(connection, kSelectDemoStores, {}));
  for (const IdAndText& store : demo_stores) report.selected_store_ids.emplace_back(store.id);
  for (const IdAndText& store : demo_stores) LUMORA_TRY(clean_demo_store(connection, store.id, report));

  // Waits until the loop has finished, when every account that can move has left its demo store.
  LUMORA_TRY(remove_stores(connection, report));
  LUMORA_TRY(execute(connection, kDeleteDemoTasks, {}));
  LUMORA_TRY(remove_untouched_demo_items(connection, report));
  LUMORA_TRY(execute(connection, kWriteMarker, {}));
  // Comes last because it gives the report away; the counters and lists must be complete by then.
  LUMORA_TRY(db::write_audit_event(connection, "demo.cleanup_completed", "system", "demo_cleanup_v1",
                                    report_detail(std::move(report))));

  return scope.commit();
}

}  // namespace lumora::db
