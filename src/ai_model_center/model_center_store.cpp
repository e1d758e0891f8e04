// The write side of the model centre's storage.
#include "ai_model_center/model_center_store.h"

#include <sqlite3.h>

#include <atomic>

#include "common/json/codec.h"
#include "common/hashing.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "db/execute.h"
#include "db/row_list.h"
#include "db/row_readers.h"
#include "db/run_marks.h"
#include "db/secret_files.h"
#include "db/transaction_writes.h"
#include "platform/process_run.h"

namespace lumora::ai_model_center {
namespace {

// A mark's subject is this prefix followed directly by a JSON text. Readers cut off exactly this
// many characters before parsing, so the trailing space belongs to it, and a changed prefix would
// leave marks already stored unfound.
constexpr std::string_view kUntestedMarkPrefix = "ai_model_keys.untested ";
// Compares the leading characters exactly; with LIKE the underscores of the prefix would match any
// character. The row readers take the columns by position: 0 subject, 1 owner, 2 started_at.
constexpr std::string_view kUntestedMarksSql =
    "SELECT subject, owner, started_at FROM run_marks WHERE substr(subject, 1, length(?1)) = ?1";
// Untested since the mark: a test of the new key made afterwards stands.
constexpr std::string_view kTestedBeforeSql =
    "SELECT COUNT(*) FROM ai_model_profiles WHERE id = ?1 AND (last_test_at IS NULL OR last_test_at < ?2)";

// The container as a mark names it: the digest of its sealed file, "none"
// when there is no file; nothing when it cannot be read.
std::optional<std::string> container_digest(const std::filesystem::path& keys_path) {
  // The outer result fails when the file cannot be read, and the inner optional is empty when
  // there is no file. Keeping them apart lets a file that appears later differ from "none", which
  // no hex digest can equal.
  auto sealed = db::read_sealed_secret_file(keys_path);
  if (!sealed) return std::nullopt;
  return *sealed ? sha256_hex(**sealed) : std::string("none");
}

// On insert ?8 fills both created_at and updated_at. The conflict branch updates the row in place,
// so columns it does not list, such as calls_counted_from, keep their values; a replace would
// delete the row and lose them.
constexpr std::string_view kUpsertProviderSql =
    "INSERT INTO ai_provider_profiles "
    "(id, display_name, protocol, base_url, description, built_in, enabled, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) "
    "ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, protocol = excluded.protocol, "
    "base_url = excluded.base_url, description = excluded.description, enabled = excluded.enabled, "
    "updated_at = excluded.updated_at";

constexpr std::string_view kProviderModelIdsSql = "SELECT id FROM ai_model_profiles WHERE provider_id = ?1";
constexpr std::string_view kProviderBuiltInSql = "SELECT built_in FROM ai_provider_profiles WHERE id = ?1";
constexpr std::string_view kDeleteProviderModelsSql = "DELETE FROM ai_model_profiles WHERE provider_id = ?1";
constexpr std::string_view kDeleteProviderSql = "DELETE FROM ai_provider_profiles WHERE id = ?1";
constexpr std::string_view kRestartProviderCallsSql =
    "UPDATE ai_provider_profiles SET calls_counted_from = ?1 WHERE id = ?2";

// The health and last-test columns appear in the insert but not in the conflict branch, so saving
// an edited model cannot overwrite a test outcome. ?12 serves as both created_at and updated_at of
// a new row.
constexpr std::string_view kUpsertModelSql =
    "INSERT INTO ai_model_profiles "
    "(id, provider_id, model_id, display_name, description, capabilities_json, enabled, health_state, "
    "last_test_at, last_error_kind, last_error_message, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12) "
    "ON CONFLICT(id) DO UPDATE SET provider_id = excluded.provider_id, model_id = excluded.model_id, "
    "display_name = excluded.display_name, description = excluded.description, "
    "capabilities_json = excluded.capabilities_json, enabled = excluded.enabled, "
    "updated_at = excluded.updated_at";

constexpr std::string_view kDeleteModelSql = "DELETE FROM ai_model_profiles WHERE id = ?1";

// last_test_state is overwritten even by NULL, so a caller that passes none clears the earlier
// state. last_test_at is not listed, so an existing row keeps its time.
constexpr std::string_view kUpsertCredentialSql =
    "INSERT INTO ai_model_credentials (model_profile_id, credential_ref, configured, last_test_state, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(model_profile_id) DO UPDATE SET credential_ref = excluded.credential_ref, "
    "configured = excluded.configured, last_test_state = excluded.last_test_state, "
    "updated_at = excluded.updated_at";

// Both error columns are written on each call, so a result without an error clears what an earlier
// failure left. ?2 is the test time and the updated_at alike.
constexpr std::string_view kRecordModelTestSql =
    "UPDATE ai_model_profiles SET health_state = ?1, last_test_at = ?2, last_error_kind = ?3, "
    "last_error_message = ?4, updated_at = ?2 WHERE id = ?5";
// An update, not an upsert: a model without a credential row does not gain one by being tested.
constexpr std::string_view kRecordCredentialTestSql =
    "UPDATE ai_model_credentials SET last_test_at = ?1, last_test_state = ?2, updated_at = ?1 "
    "WHERE model_profile_id = ?3";

}  // namespace

Status upsert_provider_profile(db::DbConnection& connection, const AiProviderProfileView& provider) {
  return db::execute(connection, kUpsertProviderSql,
             {provider.id, provider.display_name, provider.protocol, provider.base_url, provider.description,
              provider.built_in, provider.enabled, provider.updated_at});
}

// The list holds for the moment of reading. A caller that goes on to delete should use the ids
// delete_provider_profile returns, which come from the same transaction as the deletion.
Result<std::vector<std::string>> provider_model_ids(db::DbConnection& connection, std::string_view provider_id) {
  return db::query_rows(connection, kProviderModelIdsSql, {db::SqlValue(provider_id)}, db::text_column0);
}

// Reads the model ids, checks that the provider exists and is not built in, then deletes. Both
// refusals come before the first DELETE, so they hold inside a caller's transaction too, where
// this method rolls nothing back.
Result<std::vector<std::string>> delete_provider_profile(db::DbConnection& connection,
                                                         std::string_view provider_id) {
  // One transaction: a failure half-way must not leave a provider without
  // its models, and no model added meanwhile escapes the list of ids. Inside
  // the caller's transaction that one serves.
  std::optional<db::Transaction> transaction;
  // Autocommit is non-zero when no transaction is open. SQLite refuses a BEGIN inside another
  // transaction, so an own one is started just in that case.
  if (sqlite3_get_autocommit(connection.handle()) != 0) {
    transaction.emplace(LUMORA_TRY(db::begin_immediate(connection)));
  }
  // The ids must be read before the rows go, as the same query would find nothing afterwards. An
  // unknown provider gives an empty list here, not an error; the next query detects it.
  auto model_ids =
      LUMORA_TRY(db::query_rows(connection, kProviderModelIdsSql, {db::SqlValue(provider_id)}, db::text_column0));
  // Three layers are unwrapped in turn: a database error, no such row, then the flag itself.
  // Testing *built_in tells that a row exists; **built_in tells whether the provider is built in.
  auto built_in = db::query_optional_row(connection, kProviderBuiltInSql, {db::SqlValue(provider_id)},
                                         db::flag_column0);
  if (!built_in) return fail(std::move(built_in).error());
  if (!*built_in) return fail(std::string(kProviderNotFound));
  if (**built_in) return fail(std::string(kBuiltinProviderNotDeletable));
  // Models go before their provider, so no model row is left naming a missing provider between the
  // two statements.
  LUMORA_TRY(db::execute(connection, kDeleteProviderModelsSql, {db::SqlValue(provider_id)}));
  LUMORA_TRY(db::execute(connection, kDeleteProviderSql, {db::SqlValue(provider_id)}));
  // Inside a caller's transaction nothing is committed here, so the deletion behind the returned
  // ids can still be rolled back until the caller commits.
  if (transaction) LUMORA_TRY(db::with_error_text(transaction->commit()));
  return model_ids;
}

// Model type, capabilities and call scopes are packed into the single capabilities_json value. The
// record's health and last-test fields take effect when the row is new and are ignored for an
// existing id.
Status upsert_model_profile(db::DbConnection& connection, const AiModelProfileView& model) {
  ModelProfileMetadata metadata;
  // The current version is stamped on each save, so an older row holding a plain list of names is
  // rewritten in the current form when its model is next saved.
  metadata.schema_version = kModelMetadataSchemaVersion;
  metadata.model_type = model.model_type;
  metadata.capabilities = model.capabilities;
  metadata.call_scopes = model.call_scopes;
  return db::execute(connection, kUpsertModelSql,
             {model.id, model.provider_id, model.model_id, model.display_name, model.description,
              build_model_metadata_json(metadata), model.enabled, json::enum_text(model.health_state),
              model.last_test_at, model.last_error_kind, model.last_error_message, model.updated_at});
}

Status delete_model_profile(db::DbConnection& connection, std::string_view model_profile_id) {
  // A DELETE that matches no row succeeds in SQL, so the changed-row count is needed to tell an
  // unknown id from a deletion.
  auto changed = db::execute_sql(connection, kDeleteModelSql, {db::SqlValue(model_profile_id)});
  if (!changed) return fail(db::db_error_text(changed.error()));
  if (*changed == 0) return fail(std::string(kModelNotFound));
  return {};
}

Status upsert_model_credential(db::DbConnection& connection, std::string_view model_profile_id,
                               std::string_view credential_ref, bool configured,
                               const std::optional<std::string>& last_test_state) {
  return db::execute(connection, kUpsertCredentialSql,
             {model_profile_id, credential_ref, configured, last_test_state, now_text()});
}

// Two separate statements with no transaction of their own: if the second fails, the model row
// keeps the new outcome and the credential row the old one, unless the caller holds a transaction,
// as settle_untested_mark does.
Status record_model_test_result(db::DbConnection& connection, std::string_view model_profile_id,
                                AiModelHealthState state, std::string_view tested_at,
                                const std::optional<std::string>& error_kind,
                                const std::optional<std::string>& error_message) {
  const std::string_view state_name = json::enum_text(state);
  LUMORA_TRY(db::execute(connection, kRecordModelTestSql,
                 {state_name, tested_at, error_kind, error_message, model_profile_id}));
  return db::execute(connection, kRecordCredentialTestSql, {tested_at, state_name, model_profile_id});
}

// Collects the ids first, then updates model by model. Without a caller's transaction, a failure
// at the third model leaves the first two reset.
Status reset_provider_models_health(db::DbConnection& connection, std::string_view provider_id,
                                    const std::function<bool(const std::string& model_profile_id)>& untested) {
  const std::vector<std::string> model_ids =
      LUMORA_TRY(db::query_rows(connection, kProviderModelIdsSql, {db::SqlValue(provider_id)}, db::text_column0));
  const std::string now = now_offset_text();
  for (const std::string& model_id : model_ids) {
    if (!untested(model_id)) continue;
    // The reset also writes now as the last test time, although no test ran.
    LUMORA_TRY(record_model_test_result(connection, model_id, AiModelHealthState::kNotConfigured, now, std::nullopt,
                                        std::nullopt));
  }
  return {};
}

// Moves just the starting point of the count; the call records themselves are not touched.
Status restart_provider_calls(db::DbConnection& connection, std::string_view provider_id) {
  return db::execute(connection, kRestartProviderCallsSql, {now_offset_text(), provider_id});
}

Result<std::string> mark_models_untested(db::DbConnection& connection, const std::filesystem::path& keys_path,
                                         const std::vector<std::string>& model_ids) {
  // Counts the changes of this process, starting at 0. Two changes naming the same models in one
  // run get numbers such as 0 and 1, hence different subjects, so ending one mark cannot delete
  // the other.
  static std::atomic<std::uint64_t> counter{0};
  json::Value models = json::Value::array();
  for (const std::string& id : model_ids) models.push_back(json::Value(id));
  // Must be read before the change begins: a digest taken after it would match the new container,
  // and an interrupted change would pass for one that never happened.
  const std::optional<std::string> before = container_digest(keys_path);
  // An unreadable container is stored as a JSON null under "before", which settle_untested_mark
  // tells apart from a missing entry.
  const std::string subject =
      std::string(kUntestedMarkPrefix) +
      json::to_text(json::Value::object({{"run", json::Value(platform::current_process_run())},
                                         {"change", json::Value(static_cast<std::int64_t>(counter.fetch_add(1)))},
                                         {"models", std::move(models)},
                                         {"before", before ? json::Value(*before) : json::Value()}}));
  LUMORA_TRY(db::write_in_one_transaction(connection, [&] { return db::set_run_mark(connection, subject); }));
  return subject;
}

namespace {

// Ends the mark `subject` (set at `started_at`): unless the container at
// `keys_path` still reads as the mark saw it (or, unreadable then, is still
// unreadable), each model it names that was
// not tested since goes back to untested; the mark goes. One transaction.
Status settle_untested_mark(db::DbConnection& connection, const std::filesystem::path& keys_path,
                            const std::string& subject, const std::string& started_at) {
  // A subject that does not parse names no models here: nothing is reset and the mark is simply
  // deleted.
  const auto named = json::parse(std::string_view(subject).substr(kUntestedMarkPrefix.size()));
  const json::Value* before = named ? named->find("before") : nullptr;
  // A container unreadable then and now took no key the models could use.
  const std::optional<std::string> seen =
      before != nullptr && before->is_string() ? std::optional<std::string>(before->as_string()) : std::nullopt;
  // Marked "none" and still no file: untouched. Marked null but readable now: touched. A missing
  // "before", or one of another type, counts as touched; without the type check it would look like
  // null and match an unreadable container.
  const bool untouched =
      before != nullptr && (before->is_string() || before->is_null()) && container_digest(keys_path) == seen;
  // The resets and the removal of the mark commit together. If one reset fails the mark survives,
  // so the work can be repeated later.
  return db::write_in_one_transaction(connection, [&]() -> Status {
    if (!untouched && named && named->find("models") != nullptr && named->find("models")->is_array()) {
      const std::string now = now_offset_text();
      for (const json::Value& id : named->find("models")->as_array()) {
        if (!id.is_string()) continue;
        // The count is 1 for a model never tested or last tested before the mark, and 0 for one
        // tested since or deleted meanwhile. With a mark set at 10:00, a test at 09:50 is voided
        // and one at 10:05 stands.
        const std::int64_t untested = LUMORA_TRY(db::with_error_text(
            db::query_single_row(connection, kTestedBeforeSql, {id.as_string(), started_at}, db::int_column0)));
        if (untested == 0) continue;
        // The time written here is later than the mark's start, so another earlier mark naming the
        // same model finds a count of 0 and leaves it as it is.
        LUMORA_TRY(record_model_test_result(connection, id.as_string(), AiModelHealthState::kNotConfigured, now,
                                            std::nullopt, std::nullopt));
      }
    }
    return db::execute(connection, "DELETE FROM run_marks WHERE subject = ?1", {subject});
  });
}

}  // namespace

Status with_untested_mark(db::DbConnection& connection, const std::filesystem::path& keys_path,
                          const std::vector<std::string>& model_ids,
                          const std::function<Status(const std::string& mark)>& steps) {
  // The empty subject tells the steps that there is no mark to clear.
  if (model_ids.empty()) return steps(std::string());
  const std::string mark = LUMORA_TRY(mark_models_untested(connection, keys_path, model_ids));
  Status done = steps(mark);
  // Success returns without looking at the mark, so the steps must have cleared it. One left
  // behind would count as live for as long as this process runs.
  if (done) return done;
  // The container's put-back is best effort: one left holding the change
  // would otherwise keep the health tested with the key of before.
  auto started_at = db::query_optional_row(connection, "SELECT started_at FROM run_marks WHERE subject = ?1",
                                           {db::SqlValue(mark)}, db::text_column0);
  // With no row there is nothing to settle. The outcome is dropped so that the caller gets the
  // error of the steps, not one from the clean-up.
  if (started_at && *started_at) (void)settle_untested_mark(connection, keys_path, mark, **started_at);
  return done;
}

// Reads the marks of all processes, passes over those whose owner has ended, and looks for the id
// among the models of the rest.
Result<bool> model_under_live_untested_mark(db::DbConnection& connection, std::string_view model_profile_id) {
  const auto marks = LUMORA_TRY(db::query_rows(
      connection, kUntestedMarksSql, {kUntestedMarkPrefix},
      [](const db::Row& row) -> db::DbResult<std::pair<std::string, std::string>> {
        return std::pair{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1))};
      }));
  for (const auto& [subject, owner] : marks) {
    // Any state other than ended counts as live, so a doubtful owner leads to the cautious answer.
    // Ended owners' marks are left for reset_models_of_interrupted_key_changes.
    if (platform::process_run_state(owner) == platform::ProcessRunState::kEnded) continue;
    const auto named = json::parse(std::string_view(subject).substr(kUntestedMarkPrefix.size()));
    const json::Value* models = named ? named->find("models") : nullptr;
    if (models == nullptr || !models->is_array()) return true;
    for (const json::Value& id : models->as_array()) {
      if (id.is_string() && id.as_string() == model_profile_id) return true;
    }
  }
  return false;
}

void reset_models_of_interrupted_key_changes(db::DbConnection& connection, const std::filesystem::path& keys_path) {
  struct Mark {
    std::string subject;
    std::string owner;
    std::string started_at;
  };
  // All marks are copied into a list before the loop, since settling one deletes from the table
  // this query reads.
  auto marks = db::query_rows(connection, kUntestedMarksSql, {kUntestedMarkPrefix},
                              [](const db::Row& row) -> db::DbResult<Mark> {
                                return Mark{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1)),
                                            LUMORA_TRY(row.column_text(2))};
                              });
  // When the marks cannot be read nothing is changed, and they remain for a later call.
  if (!marks) return;
  for (const Mark& mark : *marks) {
    // Settles a mark just when its owner is known to have ended. A running process, this one
    // included, may still be in the middle of its steps and needs its mark until they finish.
    if (platform::process_run_state(mark.owner) != platform::ProcessRunState::kEnded) continue;
    (void)settle_untested_mark(connection, keys_path, mark.subject, mark.started_at);
  }
}

}  // namespace lumora::ai_model_center
