/*
 * Reads, saves and deletes the provider and model profiles, each command on a connection of its
 * own, and answers with the whole view. A save settles its input and reads the key container
 * first, then does its row work in one transaction and builds the view from that same reading. A
 * delete changes two stores, so it sets a run mark, deletes the rows in an open transaction, takes
 * the keys out of the container and commits last; it then reads everything afresh for its answer.
 * The helpers for default models work on the caller's connection and leave the commit to the
 * caller.
 */
#include "ai_model_center/model_center_commands.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "ai_gateway/media_models.h"
#include "ai_model_center/address_checks.h"
#include "ai_model_center/model_center_store.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/row_readers.h"
#include "db/run_marks.h"

namespace lumora::ai_model_center {
namespace {

constexpr std::string_view kProviderModelExistsSql =
    "SELECT 1 FROM ai_model_profiles WHERE provider_id = ?1 AND model_id = ?2";
// Leaves out the profile being saved, so that a profile keeping its own model id is not reported
// as a clash with itself.
constexpr std::string_view kOtherProfileOfModelSql =
    "SELECT 1 FROM ai_model_profiles WHERE provider_id = ?1 AND model_id = ?2 AND id <> ?3";
constexpr std::string_view kProviderNameSql = "SELECT display_name FROM ai_provider_profiles WHERE id = ?1";
// The column order matters: the save reads address and protocol into a pair by position.
constexpr std::string_view kProviderEndpointSql = "SELECT base_url, protocol FROM ai_provider_profiles WHERE id = ?1";

constexpr std::string_view kDefaultTextModelId = "deepseek-chat";

// Gives the trimmed text, so surrounding blanks are not stored. The label opens the failure text:
// a model id of three spaces fails with "模型 ID不能为空".
Result<std::string> required_text(std::string_view value, std::string_view label) {
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return fail(std::string(label) + "不能为空");
  return std::string(trimmed);
}

// The input's id when it is not blank (used exactly as received), else a
// new one.
std::string profile_id(const std::optional<std::string>& given, std::string_view prefix) {
  if (given && !is_blank(*given)) return *given;
  return new_hyphenated_id(prefix);
}

// Keeps three outcomes apart: a failed query is an error, while a query that ran gives true or
// false by whether a row came back. The statement must select an integer first column, which is
// why the queries used here select 1.
Result<bool> row_exists(db::DbConnection& connection, std::string_view sql, std::initializer_list<db::SqlValue> params) {
  auto found = db::query_optional_row(connection, sql, params, db::int_column0);
  if (!found) return fail(std::move(found).error());
  return found->has_value();
}

// Compares exactly: a scope written "Text" or with a blank around it does not count as "text".
bool contains(const std::vector<std::string>& texts, std::string_view wanted) {
  return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

// Works inside the caller's transaction, after the provider row is written and before the commit.
// The scopes are independent: both, one or neither may apply, and other scope names are ignored.
// Saving again adds models but replaces none: a provider first saved with a blank default id gets
// "deepseek-chat", and a later save naming another id leaves it with both profiles.
Status ensure_default_models(db::DbConnection& connection, const SaveAiProviderProfileInput& input,
                             std::string_view provider_id, std::string_view provider_name) {
  using C = AiModelCapability;
  using S = AiModelCallScope;
  if (contains(input.auto_scopes, "text")) {
    std::string_view model_id = trim(input.default_model_id);
    if (model_id.empty()) model_id = kDefaultTextModelId;
    LUMORA_TRY(ensure_text_model_profile(connection, provider_id, provider_name, model_id));
  }
  // One scope makes two profiles, because recognising pictures and generating them are done by
  // different models with different call scopes.
  if (contains(input.auto_scopes, "image")) {
    LUMORA_TRY(ensure_vision_model_profile(connection, provider_id, provider_name, ai_gateway::kPreferredVisionModel));
    LUMORA_TRY(ensure_model_profile(connection, provider_id, provider_name, ai_gateway::kDefaultImageModel,
                                    "图片生成", "自动配置：商品图生成（可再改）", AiModelType::kImageGeneration,
                                    {C::kImageGeneration}, {S::kImageGeneration}));
  }
  return {};
}

}  // namespace

Result<AiModelCenterView> get_ai_model_center(const command::AppState& state) {
  // The order counts: the reset writes health values that the query at the end reads, so it has to
  // come first for the view to show them.
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  // A key change killed in another process before its rows: its models read
  // as untested here, not at the next opening only.
  reset_models_of_interrupted_key_changes(connection, state.ai_model_keys_path());
  const ModelKeysReading reading = LUMORA_TRY(read_model_keys(state));
  return query_model_center(connection, reading);
}

Status ensure_model_profile(db::DbConnection& connection, std::string_view provider_id,
                            std::string_view provider_display_name, std::string_view model_id,
                            std::string_view name_suffix, std::string_view description, AiModelType model_type,
                            const std::vector<AiModelCapability>& capabilities,
                            const std::vector<AiModelCallScope>& call_scopes) {
  // Looks for the provider and model id, not the profile id, which is made new below and could
  // match nothing. When a provider is saved, the immediate transaction already holds SQLite's
  // write lock, so no other writer can add the same pair between this check and the insert.
  if (LUMORA_TRY(row_exists(connection, kProviderModelExistsSql, {provider_id, model_id}))) return {};
  AiModelProfileView model;
  model.id = new_hyphenated_id("model-");
  model.provider_id = std::string(provider_id);
  model.model_id = std::string(model_id);
  model.display_name = std::string(provider_display_name) + " " + std::string(name_suffix);
  model.description = std::string(description);
  model.model_type = model_type;
  model.capabilities = capabilities;
  model.call_scopes = call_scopes;
  model.enabled = true;
  model.health_state = AiModelHealthState::kNotConfigured;
  model.updated_at = now_text();
  model.created_at = model.updated_at;
  return upsert_model_profile(connection, model);
}

Status ensure_text_model_profile(db::DbConnection& connection, std::string_view provider_id,
                                 std::string_view provider_display_name, std::string_view model_id) {
  using C = AiModelCapability;
  using S = AiModelCallScope;
  // Type, capabilities and scopes given here count at creation only: a profile edited since is
  // found by its model id and keeps its own.
  return ensure_model_profile(connection, provider_id, provider_display_name, model_id, "文字模型",
                              "自动配置：客服回复与知识库", AiModelType::kText, {C::kText, C::kStructuredOutput},
                              {S::kCustomerReply, S::kKnowledgeBase});
}

Status ensure_vision_model_profile(db::DbConnection& connection, std::string_view provider_id,
                                   std::string_view provider_display_name, std::string_view model_id) {
  return ensure_model_profile(connection, provider_id, provider_display_name, model_id, "图片识别",
                              "自动配置：商品识别与视觉质检", AiModelType::kVision, {AiModelCapability::kVision},
                              {AiModelCallScope::kProductRecognition});
}

Result<AiModelCenterView> save_ai_provider_profile(const command::AppState& state,
                                                   const SaveAiProviderProfileInput& input) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::string id = profile_id(input.id, "custom-");
  const std::string now = now_text();
  // Stays unset when the link is missing or blank, so only a link that was really given is
  // validated and can fail the save.
  std::optional<std::string> link;
  if (input.recommended_config_url && !is_blank(*input.recommended_config_url)) {
    link = LUMORA_TRY(validate_recommended_config_url(trim(*input.recommended_config_url)));
  }
  const std::string display_name = LUMORA_TRY(required_text(input.display_name, "Provider名称"));
  const std::string protocol = LUMORA_TRY(required_text(input.protocol, "接口协议"));
  const std::string base_url = LUMORA_TRY(validate_api_base_url(input.base_url));

  AiProviderProfileView provider;
  provider.id = id;
  provider.display_name = display_name;
  provider.protocol = protocol;
  provider.base_url = base_url;
  // The kind and the link have no columns of their own; they travel inside the stored description,
  // from which the view's query parses them again.
  provider.description = build_provider_description(input.description, input.provider_kind, link);
  provider.built_in = false;
  provider.enabled = input.enabled;
  provider.created_at = now;
  provider.updated_at = now;
  // The container is read before any row is written: a container that
  // cannot be read then fails the command with nothing stored.
  const ModelKeysReading reading = LUMORA_TRY(read_model_keys(state));
  // The write lock is taken before the old address is read, so no other writer can change it
  // between the comparison and the update.
  db::Transaction change = LUMORA_TRY(begin_change(connection));
  // Must run before the upsert, which would overwrite the address and protocol to compare with. A
  // new provider gives no row and so nothing to reset. The comparison is exact and uses the
  // trimmed protocol and the validated address, the same texts that are stored:
  // "openai_compatible" saved again with a trailing blank is no change, another letter case is
  // one.
  const auto stored = LUMORA_TRY(db::query_optional_row(
      connection, kProviderEndpointSql, {db::SqlValue(id)},
      [](const db::Row& row) -> db::DbResult<std::pair<std::string, std::string>> {
        return std::pair{LUMORA_TRY(row.column_text(0)), LUMORA_TRY(row.column_text(1))};
      }));
  LUMORA_TRY(upsert_provider_profile(connection, provider));
  // A test made at another address or in another protocol says nothing of
  // this one.
  if (stored && (stored->first != base_url || stored->second != protocol)) {
    // The predicate accepts whatever it is given, so no model of the provider is left out of the
    // reset.
    LUMORA_TRY(reset_provider_models_health(connection, id, [](const std::string&) { return true; }));
    // The models' health is only half of it: the view also shows the provider's last call and
    // verdict, which must no longer come from calls made at the old address.
    LUMORA_TRY(restart_provider_calls(connection, id));
  }
  LUMORA_TRY(ensure_default_models(connection, input, id, display_name));
  LUMORA_TRY(commit_change(change));
  return query_model_center(connection, reading);
}

Result<AiModelCenterView> save_ai_model_profile(const command::AppState& state, const SaveAiModelProfileInput& input) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::string provider_id = LUMORA_TRY(required_text(input.provider_id, "Provider"));
  const std::string model_id = LUMORA_TRY(required_text(input.model_id, "模型 ID"));
  const std::string display_name = LUMORA_TRY(required_text(input.display_name, "模型名称"));
  auto provider = db::query_optional_row(connection, kProviderNameSql, {db::SqlValue(provider_id)}, db::text_column0);
  if (!provider || !*provider) return fail(std::string(kSelectedProviderMissing));

  AiModelProfileView model;
  model.id = profile_id(input.id, "model-");
  model.provider_id = provider_id;
  model.model_id = model_id;
  model.display_name = display_name;
  model.description = std::string(trim(input.description));
  model.model_type = input.model_type;
  model.capabilities = input.capabilities;
  model.call_scopes = input.call_scopes;
  model.enabled = input.enabled;
  // Counts for a new profile. An existing one keeps its stored health through the upsert, which is
  // why a changed provider or model id needs the separate reset below.
  model.health_state = AiModelHealthState::kNotConfigured;
  model.updated_at = now_text();
  model.created_at = model.updated_at;

  const ModelKeysReading reading = LUMORA_TRY(read_model_keys(state));
  const std::string entry = model_key_entry(model.id);
  db::Transaction change = LUMORA_TRY(begin_change(connection));
  // Read before the upsert, since afterwards the old provider and model id are gone. Empty for a
  // profile that does not exist yet.
  const std::optional<ModelEndpoint> stored = LUMORA_TRY(find_model_endpoint(connection, model.id));
  if (auto upserted = upsert_model_profile(connection, model); !upserted) {
    // The database only names its constraint; the seller needs to know that
    // the model is already there under another profile.
    auto taken = row_exists(connection, kOtherProfileOfModelSql, {provider_id, model_id, model.id});
    if (taken && *taken) return fail(std::string(kModelIdTakenPrefix) + model_id);
    // Reached when no other profile has the model id or when that lookup itself failed; the
    // upsert's own error is then the one that tells the cause.
    return fail(std::move(upserted).error());
  }
  // The stored health keeps only while the test it records was of this
  // model at this provider.
  if (stored && (stored->provider_id != model.provider_id || stored->model_id != model.model_id)) {
    // An edit of the name, description or scopes alone leaves both ids equal and skips this, so
    // the last test stays valid.
    LUMORA_TRY(record_model_test_result(connection, model.id, AiModelHealthState::kNotConfigured, now_offset_text(),
                                        std::nullopt, std::nullopt));
  }
  // The view counts a model's own key only when this row says configured and the container holds
  // the entry. Writing what the container holds, false included, keeps the two in agreement.
  LUMORA_TRY(upsert_model_credential(connection, model.id, entry, reading.keys.contains(entry), std::nullopt));
  LUMORA_TRY(commit_change(change));
  return query_model_center(connection, reading);
}

Result<AiModelCenterView> delete_ai_provider(const command::AppState& state, std::string_view provider_profile_id) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  // The rows go only once their keys are gone from the container; a kill
  // between the two leaves the models it would have deleted untested, their
  // health no longer that of the keys they were tested with.
  LUMORA_TRY(with_untested_mark(connection, state.ai_model_keys_path(),
                                LUMORA_TRY(provider_model_ids(connection, provider_profile_id)),
                                [&](const std::string& mark) -> Status {
    db::Transaction change = LUMORA_TRY(begin_change(connection));
    // The keys to remove follow from the ids this deletion returns, not from the list read for the
    // mark: a model added between that read and the write lock loses its key as well.
    const std::vector<std::string> model_ids = LUMORA_TRY(delete_provider_profile(connection, provider_profile_id));
    return with_model_keys_put_back(state, [&]() -> Status {
      LUMORA_TRY(update_model_keys(state, [&](ModelKeyContainer& keys) -> Status {
        for (const std::string& model_id : model_ids) keys.erase(model_key_entry(model_id));
        // The provider's own entry serves its models that have no key of their own; with the
        // provider gone nothing may find it again.
        keys.erase(provider_key_entry(provider_profile_id));
        return {};
      }));
      // Runs on the connection whose transaction is still open, so the mark disappears together
      // with the rows or not at all. Cleared earlier and separately, a kill before the commit
      // would leave models whose keys are gone but whose health still reads as tested.
      LUMORA_TRY(db::clear_run_mark(connection, mark));
      return commit_change(change);
    });
  }));
  // Reads the container again, unlike the saves, because its entries have just changed.
  return get_ai_model_center(state);
}

Result<AiModelCenterView> delete_ai_model(const command::AppState& state, std::string_view model_profile_id) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  // A kill between the key's removal and the rows' leaves the model, which
  // then takes its provider's key, untested.
  LUMORA_TRY(with_untested_mark(connection, state.ai_model_keys_path(), {std::string(model_profile_id)},
                                [&](const std::string& mark) -> Status {
    db::Transaction change = LUMORA_TRY(begin_change(connection));
    LUMORA_TRY(delete_model_profile(connection, model_profile_id));
    return with_model_keys_put_back(state, [&]() -> Status {
      LUMORA_TRY(update_model_keys(state, [&](ModelKeyContainer& keys) -> Status {
        // Only the model's own entry goes; the provider's key stays, since its other models may
        // depend on it.
        keys.erase(model_key_entry(model_profile_id));
        return {};
      }));
      // Same order as for a provider: container first, then the mark, and the commit as the last
      // step that can fail.
      LUMORA_TRY(db::clear_run_mark(connection, mark));
      return commit_change(change);
    });
  }));
  return get_ai_model_center(state);
}

// The command entries only take the application state out of the context, so the functions above
// can also be called with a state alone.
Result<AiModelCenterView> get_ai_model_center_command(command::CommandContext& context) {
  return get_ai_model_center(context.state());
}

Result<AiModelCenterView> save_ai_provider_profile_command(command::CommandContext& context,
                                                           SaveAiProviderProfileInput input) {
  return save_ai_provider_profile(context.state(), input);
}

Result<AiModelCenterView> save_ai_model_profile_command(command::CommandContext& context, SaveAiModelProfileInput input) {
  return save_ai_model_profile(context.state(), input);
}

// The id arrives as an owned string and is passed on as a view; it lives until the deletion has
// returned, which the lambdas that refer to it need.
Result<AiModelCenterView> delete_ai_provider_command(command::CommandContext& context, std::string provider_profile_id) {
  return delete_ai_provider(context.state(), provider_profile_id);
}

Result<AiModelCenterView> delete_ai_model_command(command::CommandContext& context, std::string model_profile_id) {
  return delete_ai_model(context.state(), model_profile_id);
}

}  // namespace lumora::ai_model_center
