/*
 * Settles the fate of the leftover demo stores by looking on disk for their accounts' profile
 * folders. The pass reads the candidate stores, attaches each one's accounts and sorts their
 * profile ids by folder state, then opens a write transaction and either deletes or keeps each
 * store. The all_absent flag, set while reading, is the only thing that picks between the two, so
 * any doubt about a folder must end up in one of the two id lists before that flag is computed.
 */
#include "stores/demo_store_pruning.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/json/value.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/row_list.h"
#include "stores/account_windows.h"

namespace lumora::stores {
namespace {

// The NOT EXISTS clause drops a store as soon as it holds one account besides the two demo ones,
// so deleting a candidate can't take another account's store with it. The two ids aren't tied to
// matching stores: store 002 holding only account-demo-003 still qualifies. The health message is
// spelled out in the text, so it has to change together with kUnclaimedDemoHealthMessage.
constexpr std::string_view kCandidateStoresSql =
    "SELECT s.id, s.platform, s.name FROM stores AS s "
    "WHERE s.id IN ('002', '003') AND s.health_message = '待认领登录档案' "
    "AND EXISTS (SELECT 1 FROM platform_accounts AS a WHERE a.store_id = s.id "
    "AND a.id IN ('account-demo-002', 'account-demo-003')) "
    "AND NOT EXISTS (SELECT 1 FROM platform_accounts AS a WHERE a.store_id = s.id "
    "AND a.id NOT IN ('account-demo-002', 'account-demo-003')) "
    "ORDER BY s.id";

constexpr std::string_view kStoreAccountsSql =
    "SELECT id, profile_id FROM platform_accounts WHERE store_id = ?1 ORDER BY id";

constexpr std::string_view kDeleteStoreSql = "DELETE FROM stores WHERE id = ?1";
constexpr std::string_view kRenameStoreSql = "UPDATE stores SET name = ?2, updated_at = ?3 WHERE id = ?1";

// Names the rule by which folders were found, for whoever reads the log.
constexpr std::string_view kProfilePathSource = "RESTRICTED_PROFILE_ID_JOIN";

json::Value text_array(const std::vector<std::string>& texts) {
  json::Array items;
  for (const std::string& text : texts) items.emplace_back(text);
  return json::Value(std::move(items));
}

std::vector<std::string> account_ids(const UnclaimedDemoStore& store) {
  std::vector<std::string> ids;
  for (const auto& account : store.accounts) ids.push_back(account.account_id);
  return ids;
}

std::vector<std::string> profile_ids(const UnclaimedDemoStore& store) {
  std::vector<std::string> ids;
  for (const auto& account : store.accounts) ids.push_back(account.profile_id);
  return ids;
}

// Must run inside the caller's transaction: the event goes in ahead of the delete, and only a
// shared rollback removes it again when the delete fails.
Status prune_store(db::DbConnection& connection, const UnclaimedDemoStore& store) {
  LUMORA_TRY(db::write_audit_event(connection, "demo.unclaimed_profile_pruned", "store", store.store_id,
                                   json::Value::object({{"accountIds", text_array(account_ids(store))},
                                                        {"profileIds", text_array(profile_ids(store))},
                                                        {"profilePathSource", kProfilePathSource},
                                                        {"reason", "PROFILE_DIRECTORIES_ABSENT"}})));
  // Only the store row: what references it follows the schema's rules.
  auto deleted = db::execute_sql(connection, kDeleteStoreSql, {db::SqlValue(store.store_id)});
  if (!deleted) return fail(db::db_error_text(deleted.error()));
  return {};
}

// The name doubles as the mark that the store was already handled. For platform "京东" the expected
// name is "待认领的京东登录档案"; once the row carries it, later passes return here without an update or
// another event.
Status keep_store(db::DbConnection& connection, const UnclaimedDemoStore& store) {
  const std::string expected_name = "待认领的" + store.platform + "登录档案";
  if (store.name == expected_name) return {};
  auto renamed = db::execute_sql(connection, kRenameStoreSql,
                                 {db::SqlValue(store.store_id), db::SqlValue(expected_name), db::SqlValue(now_text())});
  if (!renamed) return fail(db::db_error_text(renamed.error()));
  // A folder that exists outweighs one that couldn't be judged: with one of each the reason is
  // PROFILE_DIRECTORY_PRESENT, and the event still lists both ids under their own keys.
  const std::string_view reason =
      store.existing_profile_ids.empty() ? "PROFILE_DIRECTORY_INDETERMINATE" : "PROFILE_DIRECTORY_PRESENT";
  return db::write_audit_event(connection, "demo.unclaimed_profile_retained", "store", store.store_id,
                               json::Value::object({{"accountIds", text_array(account_ids(store))},
                                                    {"existingProfileIds", text_array(store.existing_profile_ids)},
                                                    {"indeterminateProfileIds",
                                                     text_array(store.indeterminate_profile_ids)},
                                                    {"profileIds", text_array(profile_ids(store))},
                                                    {"profilePathSource", kProfilePathSource},
                                                    {"reason", reason}}));
}

}  // namespace

ProfileFolderState judge_profile_folder(const std::filesystem::path& profiles_dir, std::string_view profile_id) {
  // The check has to come before the join: an id such as "../x" would otherwise point outside the
  // profiles folder.
  if (!is_valid_profile_id(profile_id)) return ProfileFolderState::kIndeterminate;
  const std::filesystem::path folder = profiles_dir / std::string(profile_id);
  struct stat info {};
  // lstat looks at the entry itself, so a link whose target is gone still counts as existing and
  // keeps its store.
  if (::lstat(folder.c_str(), &info) == 0) return ProfileFolderState::kExists;
  // Only these two errors prove that nothing is there. Any other, such as EACCES on a parent
  // folder, leaves the question open, and the store is kept.
  if (errno == ENOENT || errno == ENOTDIR) return ProfileFolderState::kAbsent;
  return ProfileFolderState::kIndeterminate;
}

Result<std::vector<UnclaimedDemoStore>> find_unclaimed_demo_stores(db::DbConnection& connection,
                                                                   const std::filesystem::path& profiles_dir) {
  auto stores = LUMORA_TRY(db::query_rows(connection, kCandidateStoresSql,
                                          [](const db::Row& row) -> db::DbResult<UnclaimedDemoStore> {
                                            UnclaimedDemoStore store;
                                            store.store_id = LUMORA_TRY(row.column_text(0));
                                            store.platform = LUMORA_TRY(row.column_text(1));
                                            store.name = LUMORA_TRY(row.column_text(2));
                                            return store;
                                          }));
  // The candidates are already collected in a vector, so the account query for each store runs
  // after the first query has delivered its rows.
  for (UnclaimedDemoStore& store : stores) {
    store.accounts = LUMORA_TRY(db::query_rows(connection, kStoreAccountsSql, {db::SqlValue(store.store_id)},
                                               [](const db::Row& row) -> db::DbResult<DemoAccountProfile> {
                                                 return DemoAccountProfile{LUMORA_TRY(row.column_text(0)),
                                                                           LUMORA_TRY(row.column_text(1))};
                                               }));
    for (const DemoAccountProfile& account : store.accounts) {
      switch (judge_profile_folder(profiles_dir, account.profile_id)) {
        case ProfileFolderState::kExists: store.existing_profile_ids.push_back(account.profile_id); break;
        case ProfileFolderState::kIndeterminate: store.indeterminate_profile_ids.push_back(account.profile_id); break;
        // An absent folder leaves no trace in the lists. With one account absent and one
        // indeterminate, the second list holds one id and the store isn't all absent.
        case ProfileFolderState::kAbsent: break;
      }
    }
    // Without the test for accounts, a store whose account list came back empty would have two
    // empty id lists as well and would be taken for deletable.
    store.all_absent =
        !store.accounts.empty() && store.existing_profile_ids.empty() && store.indeterminate_profile_ids.empty();
  }
  return stores;
}

Status prune_unclaimed_demo_stores(db::DbConnection& connection, const std::filesystem::path& profiles_dir) {
  const auto stores = LUMORA_TRY(find_unclaimed_demo_stores(connection, profiles_dir));
  // With no candidates the pass ends before asking for the write lock.
  if (stores.empty()) return {};
  auto transaction = db::Transaction::begin(connection, db::Transaction::Mode::kImmediate);
  if (!transaction) return fail(db::db_error_text(transaction.error()));
  for (const UnclaimedDemoStore& store : stores) {
    // A failure here returns before the commit below, so stores handled earlier in the loop are
    // undone along with the failing one.
    LUMORA_TRY(store.all_absent ? prune_store(connection, store) : keep_store(connection, store));
  }
  if (auto committed = transaction->commit(); !committed) return fail(db::db_error_text(committed.error()));
  return {};
}

}  // namespace lumora::stores
