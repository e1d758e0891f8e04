#include "stores/store_purge.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/service_config.h"
#include "db/execute.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"

namespace lumora::stores {
namespace {

constexpr std::string_view kOldestRecordedStoreSql = "SELECT store_id FROM store_purges ORDER BY rowid LIMIT 1";
constexpr std::string_view kAnyRecordedStoreSql = "SELECT EXISTS (SELECT 1 FROM store_purges)";

// An account of the removed store, unless an account of that id exists again
// (an account upserted under a chosen id): its rows are its own then.
#define LUMORA_PURGED_ACCOUNTS                                                                     \
  "(SELECT p.account_id FROM store_purge_accounts p WHERE p.store_id = ?1 AND NOT EXISTS "         \
  "(SELECT 1 FROM platform_accounts a WHERE a.id = p.account_id))"

// Each takes the store id as ?1 and how many rows to delete as ?2. A task
// takes its events, logs, receipts, outbox commands and reply plans with it
// (ON DELETE CASCADE) and clears the customer feedback that names it.
constexpr std::array<std::string_view, 3> kDeleteLinkedRowsSql = {
    "DELETE FROM tasks WHERE rowid IN (SELECT rowid FROM tasks WHERE store_id = ?1 LIMIT ?2)",
    "DELETE FROM tasks WHERE rowid IN "
    "(SELECT rowid FROM tasks WHERE account_id IN " LUMORA_PURGED_ACCOUNTS " LIMIT ?2)",
    "DELETE FROM inbox_messages WHERE rowid IN "
    "(SELECT rowid FROM inbox_messages WHERE account_id IN " LUMORA_PURGED_ACCOUNTS " LIMIT ?2)",
};

// The store's image studio tasks, ?2 at a time: recorded for their picture
// folders, which go after the rows (store_purge_job.h), then deleted.
constexpr std::string_view kRecordStudioTasksSql =
    "INSERT OR IGNORE INTO store_purge_files (kind, item_id) "
    "SELECT 'image_studio_task', id FROM image_studio_tasks WHERE store_id = ?1 LIMIT ?2";
constexpr std::string_view kDeleteStudioTasksSql =
    "DELETE FROM image_studio_tasks WHERE store_id = ?1 AND id IN "
    "(SELECT item_id FROM store_purge_files WHERE kind = 'image_studio_task')";

#undef LUMORA_PURGED_ACCOUNTS

// The store's first ?3 conversations, in storage order; up to ?2 of their
// messages go, then those of them that have none left (a conversation with
// more messages than one batch takes stays for the next). A conversation
// that goes clears the approvals that name it.
#define LUMORA_FIRST_CONVERSATIONS "(SELECT rowid FROM conversations WHERE store_id = ?1 ORDER BY rowid LIMIT ?3)"
constexpr std::string_view kDeleteMessagesSql =
    "DELETE FROM messages WHERE rowid IN (SELECT rowid FROM messages WHERE conversation_id IN "
    "(SELECT id FROM conversations WHERE rowid IN " LUMORA_FIRST_CONVERSATIONS ") LIMIT ?2)";
constexpr std::string_view kDeleteEmptyConversationsSql =
    "DELETE FROM conversations WHERE rowid IN " LUMORA_FIRST_CONVERSATIONS
    " AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = conversations.id)";
#undef LUMORA_FIRST_CONVERSATIONS

constexpr std::string_view kDropAccountsRecordSql = "DELETE FROM store_purge_accounts WHERE store_id = ?1";
constexpr std::string_view kDropStoreRecordSql = "DELETE FROM store_purges WHERE store_id = ?1";

// Tasks and conversations are counted in batches of a tenth of the rows, for
// the rows each takes with it.
std::int64_t heavy_rows(std::size_t batch_rows) { return std::max<std::int64_t>(1, batch_rows / 10); }

// The batch's statements inside its transaction: the rows deleted, 0 when
// the store has none left.
Result<std::int64_t> delete_next_rows(db::DbConnection& connection, std::string_view store_id,
                                      std::size_t batch_rows) {
  const auto rows = static_cast<std::int64_t>(std::max<std::size_t>(1, batch_rows));
  for (std::size_t i = 0; i < kDeleteLinkedRowsSql.size(); ++i) {
    const std::int64_t limit = i < 2 ? heavy_rows(batch_rows) : rows;
    const std::int64_t deleted =
        LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kDeleteLinkedRowsSql[i], {store_id, limit})));
    if (deleted > 0) return deleted;
  }
  LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kRecordStudioTasksSql, {store_id, rows})));
  const std::int64_t studio_tasks =
      LUMORA_TRY(db::with_error_text(db::execute_sql(connection, kDeleteStudioTasksSql, {store_id})));
  if (studio_tasks > 0) return studio_tasks;
  const std::int64_t messages = LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kDeleteMessagesSql, {store_id, rows, heavy_rows(batch_rows)})));
  const std::int64_t conversations = LUMORA_TRY(db::with_error_text(
      db::execute_sql(connection, kDeleteEmptyConversationsSql, {store_id, rows, heavy_rows(batch_rows)})));
  return messages + conversations;
}

}  // namespace

StorePurgePace StorePurgePace::from_config() {
  StorePurgePace pace;
  const std::int64_t rows =
      service_config().integer("stores.purge_batch_rows", static_cast<std::int64_t>(pace.batch_rows));
  pace.batch_rows = static_cast<std::size_t>(std::max<std::int64_t>(1, rows));
  pace.least_pause = service_config().millis("stores.purge_least_pause_ms", pace.least_pause);
  return pace;
}

Result<std::optional<StorePurgeBatch>> purge_next_batch(db::DbConnection& connection, std::size_t batch_rows) {
  auto transaction = LUMORA_TRY(db::begin_immediate(connection));
  const auto began = std::chrono::steady_clock::now();
  auto store_id = LUMORA_TRY(db::query_optional_row(connection, kOldestRecordedStoreSql, {}, db::text_column0));
  if (!store_id) return std::optional<StorePurgeBatch>();
  StorePurgeBatch batch{.store_id = std::move(*store_id)};
  batch.rows = LUMORA_TRY(delete_next_rows(connection, batch.store_id, batch_rows));
  if (batch.rows == 0) {
    LUMORA_TRY(db::execute(connection, kDropAccountsRecordSql, {batch.store_id}));
    LUMORA_TRY(db::execute(connection, kDropStoreRecordSql, {batch.store_id}));
    batch.store_finished = true;
  }
  LUMORA_TRY(db::with_error_text(transaction.commit()));
  batch.held = std::chrono::steady_clock::now() - began;
  return std::optional<StorePurgeBatch>(std::move(batch));
}

Result<StorePurgeReport> purge_removed_stores(db::DbConnection& connection, const StorePurgePace& pace,
                                              const StopWait& wait) {
  StorePurgeReport report;
  while (true) {
    auto batch = LUMORA_TRY(purge_next_batch(connection, pace.batch_rows));
    if (!batch) return report;
    ++report.batches;
    report.longest_batch = std::max(report.longest_batch, batch->held);
    if (batch->store_finished) report.finished_stores.push_back(batch->store_id);
    const auto pause =
        std::max(pace.least_pause, std::chrono::ceil<std::chrono::milliseconds>(batch->held));
    if (wait(pause)) {
      report.stopped = true;
      return report;
    }
  }
}

Result<bool> store_purge_pending(db::DbConnection& connection) {
  const auto found = LUMORA_TRY(db::query_optional_row(connection, kAnyRecordedStoreSql, {}, db::flag_column0));
  return found.value_or(false);
}

}  // namespace lumora::stores
