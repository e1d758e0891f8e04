/*
 * Decides which settings, key and mode label a planning call will use, and later turns that label
 * into the text stored on the draft. A provider other than the rules passes straight through.
 * Under the rules the media key is tested before the media address, so a missing key is the error
 * reported when both would fail.
 */
#include "listing/planning_model.h"

#include "ai_gateway/media_models.h"
#include "common/json/codec.h"
#include "common/text.h"

namespace lumora::listing {
namespace {

std::optional<std::string> trimmed_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  const std::string_view trimmed = trim(*key);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<PlanningModelSelection> select_planning_model(const ai_model_center::Settings& settings,
                                                     const std::optional<std::string>& model_key,
                                                     const std::optional<std::string>& media_key) {
  if (settings.ai_provider != AiProvider::kRules) {
    // A missing or blank text-model key is no error here: the selection succeeds with an empty
    // api_key, which the caller has to handle.
    return PlanningModelSelection{settings, trimmed_key(model_key), std::string(kGenerationModeTextModel)};
  }
  auto key = trimmed_key(media_key);
  if (!key) return fail(std::string(kNoPlanningModel));
  if (ascii_lower(settings.media_base_url).find(ai_gateway::kDefaultMediaHost) == std::string::npos) {
    return fail(std::string(kMediaServiceCannotPlan));
  }
  PlanningModelSelection selection{settings, std::move(key), std::string(kGenerationModeMediaFallback)};
  // This views the parameter's text, not the copy in `selection`, so the assignments below cannot
  // invalidate it. An address "host/v1//" ends up as "host/v1".
  std::string_view address = trim(settings.media_base_url);
  while (address.ends_with('/')) address.remove_suffix(1);
  selection.effective_settings.ai_provider = AiProvider::kOpenaiCompatible;
  selection.effective_settings.ai_base_url = std::string(address);
  selection.effective_settings.ai_model =
      ai_gateway::effective_vision_model(settings.media_base_url, settings.vision_model);
  return selection;
}

std::string planned_generation_mode(const PlanningModelSelection& selection) {
  // The label must be tested first: the fallback also carries the provider openai_compatible, so
  // the provider alone could not tell it from a text model.
  if (selection.generation_mode == kGenerationModeMediaFallback) return "AI:SILICONFLOW_MEDIA_KEY";
  return "AI:" + std::string(json::enum_text(selection.effective_settings.ai_provider));
}

}  // namespace lumora::listing
