// The model centre's commands: the view ("get_ai_model_center"), the
// provider and model profile commands ("save_ai_provider_profile",
// "save_ai_model_profile", "delete_ai_provider", "delete_ai_model") and the
// helper that creates a provider's default models. Every command opens its
// own connection, checks its input in a fixed order (the first failure is
// its error text), writes through model_center_store.h, keeps the key
// container in step with deleted profiles and answers with the refreshed
// view. None writes an audit event or removes call records.
//
// Thread-safety: commands may run at the same time on different threads;
// the database orders their writes and the key container's lock orders
// their container changes.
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
}  // namespace lumora::command

namespace lumora::ai_model_center {

inline constexpr std::string_view kSelectedProviderMissing = "所选 Provider 不存在";
// Followed by the model id: another profile of the provider has it.
inline constexpr std::string_view kModelIdTakenPrefix = "该 Provider 下已有模型配置使用模型 ID：";

// Builds the view: opens the database, loads the key container (only the
// entry names are used) and reads the three lists. Errors pass unchanged.
Result<AiModelCenterView> get_ai_model_center(const command::AppState& state);

// Creates the profile of `model_id` under the provider unless one exists for
// that provider and model id (an existing one is left exactly as it is):
// a new "model-" id, the name "<provider name> <suffix>", enabled, health
// not_configured, no test, now as created and updated time. No credential
// row is written.
Status ensure_model_profile(db::DbConnection& connection, std::string_view provider_id,
                            std::string_view provider_display_name, std::string_view model_id,
                            std::string_view name_suffix, std::string_view description, AiModelType model_type,
                            const std::vector<AiModelCapability>& capabilities,
                            const std::vector<AiModelCallScope>& call_scopes);

// The default text and vision model profiles of a provider, made by
// ensure_model_profile: "<provider name> 文字模型" (text with structured
// output, for customer replies and the knowledge base) and
// "<provider name> 图片识别" (vision, for product recognition).
Status ensure_text_model_profile(db::DbConnection& connection, std::string_view provider_id,
                                 std::string_view provider_display_name, std::string_view model_id);
Status ensure_vision_model_profile(db::DbConnection& connection, std::string_view provider_id,
                                   std::string_view provider_display_name, std::string_view model_id);

// Creates or changes a provider profile (a built-in one stays built-in) and
// the default models its autoScopes ask for: "text" a text model (the
// defaultModelId, else "deepseek-chat"), "image" a vision and an
// image-generation model. The link is checked first, then display name,
// protocol and API address. A changed address or protocol sends the
// provider's models back to untested.
Result<AiModelCenterView> save_ai_provider_profile(const command::AppState& state,
                                                   const SaveAiProviderProfileInput& input);

// Creates or changes a model profile of an existing provider; health, last
// test and created_at of an existing profile stay, unless its provider or
// model id changed: it is then untested (not_configured). Afterwards its
// credential row says whether the container holds its own key.
Result<AiModelCenterView> save_ai_model_profile(const command::AppState& state, const SaveAiModelProfileInput& input);

// Deletes a provider that is not built in with its models, then their keys
// and the provider's key from the container.
Result<AiModelCenterView> delete_ai_provider(const command::AppState& state, std::string_view provider_profile_id);

// Deletes one model profile, then its key from the container.
Result<AiModelCenterView> delete_ai_model(const command::AppState& state, std::string_view model_profile_id);

// Command-table entries.
Result<AiModelCenterView> get_ai_model_center_command(command::CommandContext& context);
Result<AiModelCenterView> save_ai_provider_profile_command(command::CommandContext& context,
                                                           SaveAiProviderProfileInput input);
Result<AiModelCenterView> save_ai_model_profile_command(command::CommandContext& context, SaveAiModelProfileInput input);
Result<AiModelCenterView> delete_ai_provider_command(command::CommandContext& context, std::string provider_profile_id);
Result<AiModelCenterView> delete_ai_model_command(command::CommandContext& context, std::string model_profile_id);

}  // namespace lumora::ai_model_center
