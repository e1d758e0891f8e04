// Which channel writes a draft's copy and visual strategy: the settings' text
// model, or, for a seller in rule mode whose media service is SiliconFlow,
// that service's chat endpoint with the media key. A pure function of the
// settings and the two keys; it changes nothing anywhere (the fallback
// replaces fields only in the returned copy).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_model_center/settings.h"
#include "common/result.h"

namespace lumora::listing {

inline constexpr std::string_view kGenerationModeTextModel = "TEXT_MODEL";
inline constexpr std::string_view kGenerationModeMediaFallback = "MEDIA_KEY_SILICONFLOW_FALLBACK";

inline constexpr std::string_view kNoPlanningModel =
    "未配置文字策划模型；请在系统设置保存文字模型 Key，或配置硅基流动视觉/生图 Key 作为zezo策划备用通道";
inline constexpr std::string_view kMediaServiceCannotPlan =
    "未配置文字策划模型；当前视觉服务商不能确认支持文字策划，请在系统设置填写文字模型 Key";

struct PlanningModelSelection {
  ai_model_center::Settings effective_settings;
  std::optional<std::string> api_key;  // trimmed; none when missing or blank
  std::string generation_mode;         // one of the two constants above
};

// A text provider: the settings unchanged with the trimmed text-model key.
// Rule mode: kNoPlanningModel without a media key, kMediaServiceCannotPlan
// when the lower-cased media address does not name SiliconFlow's host, else
// the fallback: provider openai_compatible, address the trimmed media
// address without trailing slashes, model the effective vision model.
Result<PlanningModelSelection> select_planning_model(const ai_model_center::Settings& settings,
                                                     const std::optional<std::string>& model_key,
                                                     const std::optional<std::string>& media_key);

// The draft's generation mode after a successful copy call:
// "AI:SILICONFLOW_MEDIA_KEY" for the fallback, else "AI:" and the provider.
std::string planned_generation_mode(const PlanningModelSelection& selection);

}  // namespace lumora::listing
