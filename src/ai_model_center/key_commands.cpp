#include "ai_model_center/key_commands.h"

#include <optional>
#include <vector>

#include "ai_model_center/model_center_store.h"
#include "ai_model_center/model_keys.h"
#include "ai_model_center/settings_key_change.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/row_readers.h"
#include "db/run_marks.h"
#include "db/secret_files.h"

namespace lumora::ai_model_center {
namespace {

constexpr std::string_view kProviderBaseUrlSql = "SELECT base_url FROM ai_provider_profiles WHERE id = ?1";
constexpr std::string_view kPointMediaAtProviderSql =
    "UPDATE settings SET media_base_url = ?1, vision_model = COALESCE(?2, vision_model), "
    "image_model = COALESCE(?3, image_model) WHERE id = 1";

// A key to save that is blank after trimming, or holds a line break, is
// refused before anything is written.
Status refuse_unusable_key(const std::optional<std::string>& api_key, bool clear) {
  if (clear) return {};
  const std::string given = api_key.value_or("");
  const std::string_view key = trim(given);
  if (key.empty()) return fail(std::string(kApiKeyBlank));
  if (db::key_has_line_break(key)) return fail(std::string(db::kKeyHasLineBreak));
  return {};
}

// Sets or removes one container entry: clearing ignores the key; a key that
// is blank after trimming, or holds a line break, is refused. Answers the
// container as read afterwards (clearing leaves a damaged container in
// place, so its notice stays in the view).
Result<ModelKeysReading> change_entry(const command::AppState& state, const std::string& entry,
                                      const std::optional<std::string>& api_key, bool clear) {
  LUMORA_TRY(update_model_keys(state, [&](ModelKeyContainer& keys) -> Status {
    if (clear) {
      keys.erase(entry);
    } else {
      LUMORA_TRY(refuse_unusable_key(api_key, clear));
      keys.insert_or_assign(entry, std::string(trim(*api_key)));
    }
    return {};
  }));
  return read_model_keys(state);
}

}  // namespace

Result<std::vector<std::string>> models_taking_provider_key(const command::AppState& state,
                                                            db::DbConnection& connection,
                                                            std::string_view provider_id) {
  std::vector<std::string> models = LUMORA_TRY(provider_model_ids(connection, provider_id));
  // A container that does not read counts every model as taking the key.
  if (auto held = load_model_keys(state)) {
    std::erase_if(models, [&](const std::string& id) { return held->contains(model_key_entry(id)); });
  }
  return models;
}

Status reset_models_taking_provider_key(db::DbConnection& connection, std::string_view provider_id,
                                        const ModelKeyContainer& keys) {
  return reset_provider_models_health(connection, provider_id, [&](const std::string& model_profile_id) {
    return !keys.contains(model_key_entry(model_profile_id));
  });
}

Status apply_provider_to_media_settings(command::AppState& state, db::DbConnection& connection,
                                        std::string_view provider_id, const command::KeyChange& media_key,
                                        const std::vector<AiModelProfileView>& models) {
  auto base_url = db::query_optional_row(connection, kProviderBaseUrlSql, {db::SqlValue(provider_id)},
                                         db::text_column0);
  if (!base_url) return fail(std::move(base_url).error());
  if (!*base_url) return {};
  std::optional<std::string> vision_model;
  std::optional<std::string> image_model;
  for (const AiModelProfileView& model : models) {
    if (model.provider_id != provider_id) continue;
    if (has_capability(model, AiModelCapability::kVision)) vision_model = model.model_id;
    if (has_capability(model, AiModelCapability::kImageGeneration)) image_model = model.model_id;
  }
  if (!vision_model && !image_model) return {};
  auto updated = db::execute_sql(connection, kPointMediaAtProviderSql, {**base_url, vision_model, image_model});
  if (!updated) return fail(db::db_error_text(updated.error()));
  LUMORA_TRY(command::apply_key_change(state, command::ApiKeyKind::kMedia, media_key));
  return {};
}

Result<AiModelCenterView> save_ai_model_key(command::AppState& state, const SaveAiModelKeyInput& input) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::optional<ModelEndpoint> endpoint = LUMORA_TRY(find_model_endpoint(connection, input.model_profile_id));
  if (!endpoint) return fail(std::string(kModelNotFound));
  LUMORA_TRY(refuse_unusable_key(input.api_key, input.clear));
  const std::string entry = model_key_entry(input.model_profile_id);
  // The rows are committed only after the container took the change; a
  // commit that fails puts the container back, a kill before it leaves the
  // model untested by the mark.
  ModelKeysReading reading;
  LUMORA_TRY(with_untested_mark(connection, state.ai_model_keys_path(), {input.model_profile_id},
                                [&](const std::string& mark) -> Status {
    db::Transaction change = LUMORA_TRY(begin_change(connection));
    LUMORA_TRY(upsert_model_credential(connection, input.model_profile_id, entry, !input.clear, std::nullopt));
    LUMORA_TRY(record_model_test_result(connection, input.model_profile_id, AiModelHealthState::kNotConfigured,
                                        now_offset_text(), std::nullopt, std::nullopt));
    return with_model_keys_put_back(state, [&]() -> Status {
      reading = LUMORA_TRY(change_entry(state, entry, input.api_key, input.clear));
      LUMORA_TRY(db::clear_run_mark(connection, mark));
      return commit_change(change);
    });
  }));
  return query_model_center(connection, reading);
}

Result<AiModelCenterView> save_ai_provider_key(command::AppState& state, const SaveAiProviderKeyInput& input) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  auto known = db::query_optional_row(connection, kProviderBaseUrlSql, {db::SqlValue(input.provider_profile_id)},
                                      db::text_column0);
  if (!known) return fail(std::move(known).error());
  if (!*known) return fail(std::string(kRelayNotFound));
  // A step that fails after the keys changed puts them back: the container,
  // and the media key the provider's key may have become; a kill before the
  // commit leaves the media key to the next opening (settings_key_change.h).
  LUMORA_TRY(refuse_unusable_key(input.api_key, input.clear));
  const std::string key(trim(input.api_key.value_or("")));
  // The models taking the provider's key are marked untested before the
  // container changes, as a model's own key is.
  const std::vector<std::string> provider_models =
      LUMORA_TRY(models_taking_provider_key(state, connection, input.provider_profile_id));
  AiModelCenterView view;
  LUMORA_TRY(with_untested_mark(connection, state.ai_model_keys_path(), provider_models,
                                [&](const std::string& models_mark) -> Status {
    MarkedKeyChange media_change =
        LUMORA_TRY(mark_key_change(connection, state, {}, {.new_key = input.clear ? std::string() : key}));
    const Status changed = with_model_keys_put_back(state, [&]() -> Status {
      const ModelKeysReading reading =
          LUMORA_TRY(change_entry(state, provider_key_entry(input.provider_profile_id), input.api_key, input.clear));
      LUMORA_TRY(reset_models_taking_provider_key(connection, input.provider_profile_id, reading.keys));
      LUMORA_TRY(restart_provider_calls(connection, input.provider_profile_id));
      // Pointing the media service at the provider changes nothing the view
      // shows, so the view read here is also the answer.
      view = LUMORA_TRY(query_model_center(connection, reading));
      if (!input.clear) {
        LUMORA_TRY(apply_provider_to_media_settings(state, connection, input.provider_profile_id,
                                                    media_change.media, view.models));
      }
      LUMORA_TRY(remove_key_change_mark(connection, media_change));
      LUMORA_TRY(db::clear_run_mark(connection, models_mark));
      return commit_change(*media_change.transaction);
    });
    if (!changed) put_back_key_change(connection, state, media_change);
    return changed;
  }));
  return view;
}

Result<AiModelCenterView> save_ai_model_key_command(command::CommandContext& context, SaveAiModelKeyInput input) {
  return save_ai_model_key(context.state(), input);
}

Result<AiModelCenterView> clear_ai_model_key_command(command::CommandContext& context, std::string model_profile_id) {
  return save_ai_model_key(context.state(), SaveAiModelKeyInput{.model_profile_id = std::move(model_profile_id),
                                                                .api_key = std::nullopt,
                                                                .clear = true});
}

Result<AiModelCenterView> save_ai_provider_key_command(command::CommandContext& context, SaveAiProviderKeyInput input) {
  return save_ai_provider_key(context.state(), input);
}

Result<AiModelCenterView> clear_ai_provider_key_command(command::CommandContext& context,
                                                        std::string provider_profile_id) {
  return save_ai_provider_key(context.state(),
                              SaveAiProviderKeyInput{.provider_profile_id = std::move(provider_profile_id),
                                                     .api_key = std::nullopt,
                                                     .clear = true});
}

}  // namespace lumora::ai_model_center
