// The model centre's tables: ai_provider_profiles, ai_model_profiles and
// ai_model_credentials. Every statement that reads or writes them, and the
// mapping of their rows (with the call records of ai_model_call_records)
// into the records of the model-centre view.
//
// API keys never enter these tables: a credential row holds only the name of
// the key's entry in the key container (model_keys.h).
//
// Every operation runs on the caller's open connection (foreign keys on) and
// shares its one-thread rule; each statement commits by itself except where
// an operation says it runs in a transaction. Errors are the database
// error's own text unless a message is given.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/model_center_view.h"
#include "ai_model_center/model_keys.h"
#include "ai_model_center/profile_records.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::ai_model_center {

inline constexpr std::string_view kModelNotFound = "模型不存在";
inline constexpr std::string_view kProviderNotFound = "服务商不存在";
inline constexpr std::string_view kBuiltinProviderNotDeletable = "内置服务商不能删除；可以清除 Key 或改为不使用";
inline constexpr std::size_t kRecentCallLimit = 100;

// ---- Reading ----------------------------------------------------------------

// The three lists of the view, read by three statements in turn (providers,
// models, newest calls); the first failing statement or row fails the whole
// query. `key_names` are the names of the container's entries: they decide
// keyConfigured (and so the health shown). "Today" is the current local
// calendar date (lumora::clock() in the process's time zone), compared with
// each call record's created_at converted to local time.
Result<AiModelCenterView> query_model_center(db::DbConnection& connection, const KeyEntryNames& key_names);
// The same from a reading of the container, carrying its damaged notice.
Result<AiModelCenterView> query_model_center(db::DbConnection& connection, const ModelKeysReading& reading);

// ---- One command's change ---------------------------------------------------

// Begins the transaction (BEGIN IMMEDIATE) that holds every row a command
// writes, so a command that fails after writing leaves no row behind.
Result<db::Transaction> begin_change(db::DbConnection& connection);
// Commits it; the error is the database's text.
Status commit_change(db::Transaction& change);

// The stored capability record of a model; never fails. A text that is not
// a metadata record is read as a plain JSON array of capability names (the
// form of older rows; unreadable gives an empty list) with the type derived
// from it (image_generation, else vision, else embedding, else text, else
// general) and no call scopes.
ModelProfileMetadata read_model_metadata(std::string_view capabilities_json);

// The endpoint of a model profile (joined with its provider row), or none
// when there is no such model or its provider row is gone.
Result<std::optional<ModelEndpoint>> find_model_endpoint(db::DbConnection& connection,
                                                         std::string_view model_profile_id);

// ---- Writing ----------------------------------------------------------------

// Inserts the provider, or updates display name, protocol, base URL,
// description, enabled and updated_at of an existing id (built_in and
// created_at stay). Uses id, displayName, protocol, baseUrl, description (the
// full text to store), builtIn, enabled and updatedAt of the record.
Status upsert_provider_profile(db::DbConnection& connection, const AiProviderProfileView& provider);

// Deletes a provider that is not built in, with its model profiles (their
// credential rows go with them), in one transaction (its own, or the
// caller's when one is open): a failure leaves the
// provider and its models as they were. Returns the ids of the deleted
// model profiles, read in the same transaction, so that the caller removes
// exactly their key-container entries. Errors: kProviderNotFound,
// kBuiltinProviderNotDeletable (nothing deleted), or the database's text.
Result<std::vector<std::string>> delete_provider_profile(db::DbConnection& connection,
                                                         std::string_view provider_id);

// The ids of the provider's model profiles.
Result<std::vector<std::string>> provider_model_ids(db::DbConnection& connection, std::string_view provider_id);

// Inserts the model, or updates provider, model id, display name,
// description, the capability record, enabled and updated_at of an existing
// id (health, last test, last error and created_at stay). A second profile
// with the same provider and model id fails with the UNIQUE constraint's
// text.
Status upsert_model_profile(db::DbConnection& connection, const AiModelProfileView& model);

// Deletes the model profile (its credential row goes with it); no row
// deleted gives kModelNotFound.
Status delete_model_profile(db::DbConnection& connection, std::string_view model_profile_id);

// Inserts or replaces the model's credential row: the entry name, the
// configured flag, the last test state (NULL when absent) and now as
// updated_at; last_test_at is never written here.
Status upsert_model_credential(db::DbConnection& connection, std::string_view model_profile_id,
                               std::string_view credential_ref, bool configured,
                               const std::optional<std::string>& last_test_state);

// Writes a test outcome: the model's health, last test time, error kind and
// message (and updated_at = the test time); then, only when that succeeded,
// the credential row's last test time and state. Changed-row counts are not
// checked: an unknown model changes nothing and succeeds.
Status record_model_test_result(db::DbConnection& connection, std::string_view model_profile_id,
                                AiModelHealthState state, std::string_view tested_at,
                                const std::optional<std::string>& error_kind,
                                const std::optional<std::string>& error_message);

// Sends models back to untested when what their tests were made with
// changed (their provider's key, address or protocol): every model of the
// provider that `untested` picks (given its profile id) gets the outcome a
// model key change writes, "not_configured" with no error at now.
Status reset_provider_models_health(db::DbConnection& connection, std::string_view provider_id,
                                    const std::function<bool(const std::string& model_profile_id)>& untested);

// A key change of the container names, in a run mark (db/run_marks.h)
// committed before the container is touched, the models whose tested health
// the change makes void; the commit of its rows removes the mark. A kill
// between the container's new key and that commit would otherwise leave
// the new key beside the health tested with the old one ("healthy" for a
// key never tried). The mark holds a digest of the container at `keys_path`
// as it stands. Answers the mark's subject; the database's text on failure,
// nothing marked.
Result<std::string> mark_models_untested(db::DbConnection& connection, const std::filesystem::path& keys_path,
                                         const std::vector<std::string>& model_ids);

// Runs a change of the key container at `keys_path` under a mark naming
// `model_ids` (mark_models_untested); `steps` is given the mark's subject
// and clears it (db::clear_run_mark) in the transaction it commits. When
// `steps` fails and the container does not read as it did when marked (its
// put-back failed), the named models not tested since go back to untested
// now, as after a kill; the mark goes either way, best effort. No models:
// `steps` runs unmarked, given an empty subject. Answers what `steps` does,
// or the mark's error with nothing run.
Status with_untested_mark(db::DbConnection& connection, const std::filesystem::path& keys_path,
                          const std::vector<std::string>& model_ids,
                          const std::function<Status(const std::string& mark)>& steps);

// Whether a key change still under way (its process runs on) has the model
// marked untested: a test made meanwhile may have used the key it replaces.
// An unreadable mark counts as naming every model.
Result<bool> model_under_live_untested_mark(db::DbConnection& connection, std::string_view model_profile_id);

// For every mark whose process has ended: unless the container at
// `keys_path` is still the one the mark saw (the change never reached it),
// each model it names that was not tested since the mark was set goes back
// to untested ("not_configured", as a key change writes); the mark goes, one
// transaction per mark. Best effort: a mark that fails stays for the next
// look.
void reset_models_of_interrupted_key_changes(db::DbConnection& connection, const std::filesystem::path& keys_path);

// Starts the provider's call history afresh when what its calls were made
// with changed (its key, address or protocol): the view's last call of the
// provider and its models counts only calls made from now on, so a success
// of the old key or endpoint is not shown, nor taken as a working relay.
// Today's counts keep every call.
Status restart_provider_calls(db::DbConnection& connection, std::string_view provider_id);

}  // namespace lumora::ai_model_center
