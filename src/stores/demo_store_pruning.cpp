#include "stores/demo_store_pruning.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "common/json/value.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "stores/account_windows.h"

namespace lumora::stores {
namespace {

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

template <class T>
Result<T> checked(db::DbResult<T> result) {
  if (!result) return fail(db::db_error_text(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Reads every row of a two-text-column query.
template <class Row>
Result<std::vector<Row>> read_text_rows(db::DbConnection& connection, std::string_view sql,
                                        std::span<const db::SqlValue> params, int columns) {
  auto statement = LUMORA_TRY(checked(db::prepare_statement(connection, sql)));
  LUMORA_TRY(checked(statement.bind(params)));
  std::vector<Row> rows;
  while (LUMORA_TRY(checked(statement.step()))) {
    std::array<std::string, 3> texts;
    for (int column = 0; column < columns; ++column) {
      texts[column] = LUMORA_TRY(checked(statement.column_text(column)));
    }
    rows.push_back(Row::from(std::move(texts)));
  }
  return rows;
}

struct CandidateRow {
  std::string id, platform, name;
  static CandidateRow from(std::array<std::string, 3> texts) {
    return {std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
  }
};

struct AccountRow {
  DemoAccountProfile account;
  static AccountRow from(std::array<std::string, 3> texts) { return {{std::move(texts[0]), std::move(texts[1])}}; }
};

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

Status prune_store(db::DbConnection& connection, const UnclaimedDemoStore& store) {
  LUMORA_TRY(db::write_audit_event(connection, "demo.unclaimed_profile_pruned", "store", store.store_id,
                                   json::Value::object({{"accountIds", text_array(account_ids(store))},
                                                        {"profileIds", text_array(profile_ids(store))},
                                                        {"profilePathSource", kProfilePathSource},
                                                        {"reason", "PROFILE_DIRECTORIES_ABSENT"}})));
  // Only the store row: what references it follows the schema's rules.
  LUMORA_TRY(checked(db::execute_sql(connection, kDeleteStoreSql, {db::SqlValue(store.store_id)})));
  return {};
}

Status keep_store(db::DbConnection& connection, const UnclaimedDemoStore& store) {
  const std::string expected_name = "待认领的" + store.platform + "登录档案";
  if (store.name == expected_name) return {};
  LUMORA_TRY(checked(
      db::execute_sql(connection, kRenameStoreSql, {db::SqlValue(store.store_id), db::SqlValue(expected_name),
                                                    db::SqlValue(now_text())})));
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
  if (!is_valid_profile_id(profile_id)) return ProfileFolderState::kIndeterminate;
  const std::filesystem::path folder = profiles_dir / std::string(profile_id);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0) return ProfileFolderState::kExists;
  if (errno == ENOENT || errno == ENOTDIR) return ProfileFolderState::kAbsent;
  return ProfileFolderState::kIndeterminate;
}

Result<std::vector<UnclaimedDemoStore>> find_unclaimed_demo_stores(db::DbConnection& connection,
                                                                   const std::filesystem::path& profiles_dir) {
  const auto candidates = LUMORA_TRY(read_text_rows<CandidateRow>(connection, kCandidateStoresSql, {}, 3));
  std::vector<UnclaimedDemoStore> stores;
  for (const CandidateRow& candidate : candidates) {
    UnclaimedDemoStore store;
    store.store_id = candidate.id;
    store.platform = candidate.platform;
    store.name = candidate.name;
    const std::array<db::SqlValue, 1> params = {db::SqlValue(candidate.id)};
    for (AccountRow& row : LUMORA_TRY(read_text_rows<AccountRow>(connection, kStoreAccountsSql, params, 2))) {
      switch (judge_profile_folder(profiles_dir, row.account.profile_id)) {
        case ProfileFolderState::kExists: store.existing_profile_ids.push_back(row.account.profile_id); break;
        case ProfileFolderState::kIndeterminate:
          store.indeterminate_profile_ids.push_back(row.account.profile_id);
          break;
        case ProfileFolderState::kAbsent: break;
      }
      store.accounts.push_back(std::move(row.account));
    }
    store.all_absent =
        !store.accounts.empty() && store.existing_profile_ids.empty() && store.indeterminate_profile_ids.empty();
    stores.push_back(std::move(store));
  }
  return stores;
}

Status prune_unclaimed_demo_stores(db::DbConnection& connection, const std::filesystem::path& profiles_dir) {
  const auto stores = LUMORA_TRY(find_unclaimed_demo_stores(connection, profiles_dir));
  if (stores.empty()) return {};
  auto transaction = LUMORA_TRY(checked(db::Transaction::begin(connection)));
  for (const UnclaimedDemoStore& store : stores) {
    LUMORA_TRY(store.all_absent ? prune_store(connection, store) : keep_store(connection, store));
  }
  return checked(transaction.commit());
}

}  // namespace lumora::stores
