/*
 * Stores studio tasks as database rows and reads them back. A save turns the task into twenty
 * bound parameters, with its file paths first rewritten against the asset folder; a load maps the
 * row member by member and then resolves the paths again. Column order is the contract between
 * both directions: the column list, the placeholders of the two write statements, the parameter
 * list and the row mapper have to change together. A step that loaded a task hands back the
 * updated_at it saw, so that a save made in between is noticed instead of overwritten.
 */
#include "image_studio/studio_task_table.h"

#include <string>
#include <utility>

#include "db/audit_writer.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "db/transaction_writes.h"
#include "image_studio/studio_file_paths.h"

namespace lumora::image_studio {
namespace {

// The twenty columns in the save's parameter order; loads and the list read
// them in this order too.
constexpr std::string_view kColumns =
    "id, store_id, product_name, source_image_path, source_image_ref, facts_json, plan_json, status, "
    "sample_asset_json, remaining_assets_json, sample_confirmed, source_images_json, missing_angles_json, "
    "plan_note, error, created_at, updated_at, platform, counts_json, knowledge_json";

// A column that is inserted here but left out of the SET list is write-once, which is how
// created_at, platform and counts_json keep their first values. The placeholder numbers are shared
// with kUpdateLoaded, because both statements are bound from the same parameter list.
constexpr std::string_view kUpsert =
    "INSERT INTO image_studio_tasks (id, store_id, product_name, source_image_path, source_image_ref, "
    "facts_json, plan_json, status, sample_asset_json, remaining_assets_json, sample_confirmed, "
    "source_images_json, missing_angles_json, plan_note, error, created_at, updated_at, platform, counts_json, "
    "knowledge_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20) "
    "ON CONFLICT(id) DO UPDATE SET store_id = excluded.store_id, product_name = excluded.product_name, "
    "source_image_path = excluded.source_image_path, source_image_ref = excluded.source_image_ref, "
    "facts_json = excluded.facts_json, plan_json = excluded.plan_json, status = excluded.status, "
    "sample_asset_json = excluded.sample_asset_json, remaining_assets_json = excluded.remaining_assets_json, "
    "sample_confirmed = excluded.sample_confirmed, source_images_json = excluded.source_images_json, "
    "missing_angles_json = excluded.missing_angles_json, knowledge_json = excluded.knowledge_json, "
    "plan_note = excluded.plan_note, error = excluded.error, updated_at = excluded.updated_at";

// The update of a loaded task: the upsert's updatable columns, with the same
// parameter numbers, on the row that still carries the loaded time (?21).
// The kept columns' numbers (?16, ?18, ?19) are bound and left unused.
constexpr std::string_view kUpdateLoaded =
    "UPDATE image_studio_tasks SET store_id = ?2, product_name = ?3, source_image_path = ?4, "
    "source_image_ref = ?5, facts_json = ?6, plan_json = ?7, status = ?8, sample_asset_json = ?9, "
    "remaining_assets_json = ?10, sample_confirmed = ?11, source_images_json = ?12, missing_angles_json = ?13, "
    "knowledge_json = ?20, plan_note = ?14, error = ?15, updated_at = ?17 "
    "WHERE id = ?1 AND updated_at = ?21";

// The twenty parameters of a save, in the column order above.
db::SqlParams task_params(const ImageStudioTask& task) {
  std::string facts = member_text(task.facts);
  std::string sample = member_text(task.sample_asset);
  // The position in this list is the placeholder number: task.id binds ?1, the status ?8, the
  // knowledge ?20. The times are bound as the task carries them; nothing here stamps a new
  // updated_at.
  return {
      task.id,
      task.store_id,
      task.product_name,
      task.source_image_path,
      task.source_image_ref,
      std::move(facts),
      member_text(task.plan),
      image_studio_status_name(task.status),
      std::move(sample),
      member_text(task.remaining_assets),
      task.sample_confirmed,
      member_text(task.source_images),
      member_text(task.missing_angles),
      task.plan_note,
      task.error,
      task.created_at,
      task.updated_at,
      task.platform,
      member_text(task.counts),
      member_text(task.knowledge),
  };
}

// A JSON column read as text (failing otherwise), then parsed; stored text
// that the reader rejects gives `fallback`.
template <class Member>
db::DbResult<Member> parsed_column(const db::Row& row, int index, Member fallback) {
  auto text = row.column_text(index);
  if (!text) return std::unexpected(std::move(text).error());
  auto read = json::from_text<Member>(*text);
  // One stored value that does not parse costs its own member and not the whole row, so the task
  // still loads and lists. A read error, in contrast, was already passed on above and ends the
  // load.
  if (!read) return fallback;
  return std::move(*read);
}

// The indexes are zero-based positions in kColumns, so each is one less than the save's
// placeholder: the status is bound as ?8 and read at index 7. The first column that fails in a
// LUMORA_TRY ends the mapping with its error.
db::DbResult<ImageStudioTask> map_row(const db::Row& row) {
  ImageStudioTask task;
  task.id = LUMORA_TRY(row.column_text(0));
  task.store_id = LUMORA_TRY(row.column_text(1));
  task.product_name = LUMORA_TRY(row.column_text(2));
  task.source_image_path = LUMORA_TRY(row.column_optional_text(3));
  task.source_image_ref = LUMORA_TRY(row.column_optional_text(4));
  task.facts = LUMORA_TRY(parsed_column<std::optional<ImageStudioFacts>>(row, 5, std::nullopt));
  task.plan = LUMORA_TRY(parsed_column<std::vector<ImageStudioPlanItem>>(row, 6, {}));
  task.status = image_studio_status_from_text(LUMORA_TRY(row.column_text(7)));
  task.sample_asset = LUMORA_TRY(parsed_column<std::optional<ImageStudioAsset>>(row, 8, std::nullopt));
  task.remaining_assets = LUMORA_TRY(parsed_column<std::vector<ImageStudioAsset>>(row, 9, {}));
  // Anything but a stored integer (NULL, text, real) reads as not confirmed.
  auto confirmed = row.column_int(10);
  task.sample_confirmed = confirmed && *confirmed != 0;
  task.source_images = LUMORA_TRY(parsed_column<std::vector<ImageStudioSourceImage>>(row, 11, {}));
  task.missing_angles = LUMORA_TRY(parsed_column<std::vector<std::string>>(row, 12, {}));
  task.plan_note = LUMORA_TRY(row.column_optional_text(13));
  task.error = LUMORA_TRY(row.column_optional_text(14));
  task.created_at = LUMORA_TRY(row.column_text(15));
  task.updated_at = LUMORA_TRY(row.column_text(16));
  task.platform = LUMORA_TRY(row.column_text(17));
  task.counts = LUMORA_TRY(parsed_column<ImageStudioCounts>(row, 18, default_image_studio_counts()));
  // Knowledge is never fatal: a value of another type reads as the empty one.
  auto knowledge = row.column_text(19);
  if (knowledge) {
    if (auto read = json::from_text<ImageStudioKnowledge>(*knowledge)) task.knowledge = std::move(*read);
  }
  return task;
}

// A task of a removed store, whose rows its purge is still deleting, reads
// as gone from the removal's commit on: no step runs it, no list shows it.
constexpr std::string_view kStoreNotRemoved = "store_id NOT IN (SELECT store_id FROM store_purges)";

// The tail is pasted into the statement as it is, so it has to be SQL text fixed in the code;
// values belong in bound parameters, as the id does with ?1.
std::string select_sql(std::string_view tail) {
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM image_studio_tasks ";
  sql += tail;
  return sql;
}

}  // namespace

Status write_step_audit(db::DbConnection& connection, StudioStepAudit& audit, const ImageStudioTask& task) {
  // The flag makes the call harmless after a save that already carried the event. It is set below
  // after the write succeeded, so a failed write can be tried again with the same audit.
  if (audit.written) return {};
  LUMORA_TRY(db::write_audit_event(connection, audit.action, kStudioTaskEntity, task.id, audit.detail(task)));
  audit.written = true;
  return {};
}

namespace {

// The parameters of the task as stored.
db::SqlParams stored_params(const ImageStudioTask& task, const std::filesystem::path& assets_dir) {
  if (assets_dir.empty()) return task_params(task);
  // The rewritten paths exist in the bound parameters alone; the caller's task is const and keeps
  // the paths it came with.
  return task_params(stored_studio_file_paths(task, assets_dir));
}

// The task as loaded, its paths as they stand today.
ImageStudioTask loaded_task(ImageStudioTask task, const std::filesystem::path& assets_dir) {
  if (!assets_dir.empty()) read_studio_file_paths(task, assets_dir);
  return task;
}

}  // namespace

Status save_image_studio_task(db::DbConnection& connection, const ImageStudioTask& task, StudioStepAudit* audit,
                              const std::filesystem::path& assets_dir) {
  // Built once, before any transaction opens, and shared by the plain and the audited way of
  // saving.
  const db::SqlParams params = stored_params(task, assets_dir);
  const auto upsert = [&]() -> Status {
    auto saved = db::execute_sql(connection, kUpsert, params);
    if (!saved) return fail(db::db_error_text(saved.error()));
    return {};
  };
  if (audit == nullptr) return upsert();
  // The row goes first and the event second; a failure of either leaves the lambda as an error, so
  // neither is kept.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    LUMORA_TRY(upsert());
    return db::write_audit_event(connection, audit->action, kStudioTaskEntity, task.id, audit->detail(task));
  }));
  // Set after the transaction has returned success. Set inside the lambda, it would stay true when
  // the commit fails, and write_step_audit would then skip an event that was rolled back.
  audit->written = true;
  return {};
}

Status save_loaded_image_studio_task(db::DbConnection& connection, const ImageStudioTask& task,
                                     std::string_view loaded_updated_at, StudioStepAudit* audit,
                                     const std::filesystem::path& assets_dir) {
  db::SqlParams params = stored_params(task, assets_dir);
  // Appended after the twenty regular parameters, so it becomes ?21, the loaded time in
  // kUpdateLoaded's WHERE clause.
  params.emplace_back(loaded_updated_at);
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // The stored time is read before the update because an UPDATE that matches no row is not an
    // error and would not tell a deleted row from a changed one.
    auto stored = LUMORA_TRY(db::query_optional_row(
        connection, "SELECT updated_at FROM image_studio_tasks WHERE id = ?1", {task.id}, db::text_column0));
    if (!stored) return fail(std::string(kStudioTaskMissing));
    // Loaded at T1 while another save has since stored T2: the step is refused and T2's row stays.
    // The comparison rests on updated_at alone, so a caller has to put a new time into the task
    // before it saves.
    if (*stored != loaded_updated_at) return fail(std::string(kStudioTaskChanged));
    // The affected row count needs no look here: the check above ran in this same transaction, so
    // the WHERE clause meets the row it just confirmed.
    auto updated = db::execute_sql(connection, kUpdateLoaded, params);
    if (!updated) return fail(db::db_error_text(updated.error()));
    if (audit == nullptr) return {};
    return db::write_audit_event(connection, audit->action, kStudioTaskEntity, task.id, audit->detail(task));
  }));
  if (audit != nullptr) audit->written = true;
  return {};
}

Result<std::optional<ImageStudioTask>> load_image_studio_task(db::DbConnection& connection,
                                                              std::string_view task_id,
                                                              const std::filesystem::path& assets_dir) {
  auto loaded = LUMORA_TRY(db::query_optional_row(
      connection, select_sql("WHERE id = ?1 AND " + std::string(kStoreNotRemoved)), {task_id}, map_row));
  if (!loaded) return std::nullopt;
  return loaded_task(std::move(*loaded), assets_dir);
}

// A database failure is passed on first, so the missing-task text is given when the query itself
// worked and found no row that may be shown.
Result<ImageStudioTask> require_image_studio_task(db::DbConnection& connection, std::string_view task_id,
                                                  const std::filesystem::path& assets_dir) {
  auto loaded = LUMORA_TRY(load_image_studio_task(connection, task_id, assets_dir));
  if (!loaded) return fail(std::string(kStudioTaskMissing));
  return std::move(*loaded);
}

Result<std::vector<ImageStudioTask>> get_image_studio_tasks(db::DbConnection& connection,
                                                            const std::filesystem::path& assets_dir) {
  // The id as second sort key gives tasks with equal updated_at a fixed order, so the list does
  // not reshuffle between two calls.
  std::vector<ImageStudioTask> tasks = LUMORA_TRY(db::query_rows(
      connection, select_sql("WHERE " + std::string(kStoreNotRemoved) + " ORDER BY updated_at DESC, id"), map_row));
  // The row mapper knows no asset folder, so the paths are resolved in a second pass, each task
  // being moved out of its slot and back into it.
  for (ImageStudioTask& task : tasks) task = loaded_task(std::move(task), assets_dir);
  return tasks;
}

// Removes the row and nothing else: files of the task and an audit event are left to the caller.
Status delete_image_studio_task_row(db::DbConnection& connection, std::string_view task_id) {
  auto deleted = db::execute_sql(connection, "DELETE FROM image_studio_tasks WHERE id = ?1", {task_id});
  if (!deleted) return fail(db::db_error_text(deleted.error()));
  return {};
}

// Opens the file-local mapper to queries written elsewhere. Such a query has to select the columns
// in kColumns' order, and the paths come out as stored, since no asset folder is applied here.
db::DbResult<ImageStudioTask> map_image_studio_task_row(const db::Row& row) { return map_row(row); }

Result<std::string> image_studio_task_to_json(const ImageStudioTask& task) { return image_studio_task_text(task); }

Result<std::string> image_studio_tasks_to_json(const std::vector<ImageStudioTask>& tasks) {
  return json::to_text(tasks);
}

}  // namespace lumora::image_studio
