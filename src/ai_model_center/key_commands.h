// The key commands of the model centre: "save_ai_model_key",
// "clear_ai_model_key", "save_ai_provider_key" and "clear_ai_provider_key".
// Keys are entries of the key container (model_keys.h), changed in one
// locked load-change-save cycle; the database only learns whether a model
// has its own key. A model key change also resets the model's health to
// untested, and so does a provider key change for every model of that
// provider without a key of its own (its tests were made with the replaced
// key); a saved provider key also points the settings' media service
// (address, vision and image models, media key) at that provider when it
// has vision or image models. Every command answers with the refreshed
// model-centre view; none writes an audit event.
//
// Thread-safety: as the other model-centre commands (model_center_commands.h);
// the media key is written under the application state's key lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/model_center_view.h"
#include "ai_model_center/model_keys.h"
#include "ai_model_center/profile_records.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::command {
class AppState;
class CommandContext;
struct KeyChange;
}  // namespace lumora::command

namespace lumora::ai_model_center {

inline constexpr std::string_view kRelayNotFound = "中转站不存在";
inline constexpr std::string_view kApiKeyBlank = "API Key不能为空";

// Saves (trimmed) or, with `clear`, removes the model's own key, marks its
// credential row configured or not and resets its health to not_configured.
// The id is used exactly as received. Errors in order: "模型不存在" (no such
// model or its provider row is gone), the container's texts, "API Key不能为空",
// database texts.
Result<AiModelCenterView> save_ai_model_key(command::AppState& state, const SaveAiModelKeyInput& input);

// Saves (trimmed) or, with `clear`, removes the provider's key and resets
// the health of the provider's models that take it (see below). After a save,
// a provider with vision or image models becomes the media service: its
// address, its last vision and last image model in the view's order, and the
// key as the media key. Errors in order: database texts, "中转站不存在",
// the container's texts, "API Key不能为空", the view's, database and
// media-key texts.
Result<AiModelCenterView> save_ai_provider_key(command::AppState& state, const SaveAiProviderKeyInput& input);

// The models of the provider that take its key (no key of their own in the
// container as it reads now): what a provider key change marks untested
// before it touches the container (mark_models_untested). Database texts.
Result<std::vector<std::string>> models_taking_provider_key(const command::AppState& state,
                                                            db::DbConnection& connection,
                                                            std::string_view provider_id);

// Every model of the provider whose own key entry `keys` does not hold (a
// model test takes the provider's key for it) goes back to not_configured,
// as a model key change sets it, so no model counts as tested with a key it
// was never tried with. Database texts.
Status reset_models_taking_provider_key(db::DbConnection& connection, std::string_view provider_id,
                                        const ModelKeyContainer& keys);

// Command-table entries; the clear commands run the save bodies with
// `clear` set and no key.
Result<AiModelCenterView> save_ai_model_key_command(command::CommandContext& context, SaveAiModelKeyInput input);
Result<AiModelCenterView> clear_ai_model_key_command(command::CommandContext& context, std::string model_profile_id);
Result<AiModelCenterView> save_ai_provider_key_command(command::CommandContext& context, SaveAiProviderKeyInput input);
Result<AiModelCenterView> clear_ai_provider_key_command(command::CommandContext& context,
                                                        std::string provider_profile_id);

// Points the settings' media service at the provider, as saving a provider
// key does: its stored address, its last vision and last image model of
// `models` (the view's models, in the view's order; a missing one keeps the
// current setting), and the new key of `media_key` as the media key. A
// provider without such models (or unknown) changes nothing.
Status apply_provider_to_media_settings(command::AppState& state, db::DbConnection& connection,
                                        std::string_view provider_id, const command::KeyChange& media_key,
                                        const std::vector<AiModelProfileView>& models);

}  // namespace lumora::ai_model_center
