// One-key auto-configuration ("auto_configure_ai_key"): the seller pastes one
// API key and the model centre configures itself. The key is tried on four
// known model services in a fixed order ("GET <address>/models"); the first
// that accepts it is registered as a provider profile (or the profile that
// already has its address is reused), the key is stored for it in the key
// container, up to three model profiles (text, vision, image) are chosen
// from the service's own model list, and the media settings follow the
// provider when a vision or image model was found.
//
// The probing is sequential and each probe is bounded by the probe client's
// time-outs (8 s connect, 25 s in all), so a run can take up to about
// 100 s. Steps are not one transaction: what earlier steps stored stays
// when a later one fails, and running again completes it without
// duplicates.
//
// Thread-safety: no state of its own; the key container is changed in one
// locked load-change-save cycle and the media key under the application
// state's key lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_model_center/model_center_view.h"
#include "common/result.h"
#include "net/http_client.h"

namespace lumora::command {
class AppState;
class CommandContext;
}  // namespace lumora::command

namespace lumora::ai_model_center {

inline constexpr std::string_view kProbeUserAgent = "RivedIzoduredu/1.0";
inline constexpr std::string_view kAutoConfigureDescription = "一键自动配置";
inline constexpr std::string_view kNoCandidateAcceptedKey =
    "这个 Key 在已知的模型服务商里都没有通过验证，请确认 Key 是否正确、是否已开通对应服务";
inline constexpr std::string_view kNoCandidateReachable =
    "没有连上任何已知的模型服务商（本机网络未连接或服务暂时无法访问），Key 还没有验证；请联网后再点「保存并配好」";
// The recommended relay service's API address.
inline constexpr std::string_view kZavriApiBaseUrl = "https://api.zavri.com/v1";

// One known service: the display name of a new provider profile and its
// API address ("/v1", no trailing "/").
struct AutoConfigureCandidate {
  std::string display_name;
  std::string base_url;
};

// Where the probes go and how long each may take.
struct AutoConfigureServices {
  std::vector<AutoConfigureCandidate> candidates;
  net::ClientTimeouts probe_timeouts;
};

// The four candidates in probing order (SiliconFlow, DeepSeek, the Zavri
// relay, OpenAI) with their configured addresses ("ai.siliconflow_base_url",
// "ai.deepseek_base_url", "ai.zavri_base_url", "ai.openai_base_url") and the
// probe client's time-outs ("ai.probe_client.connect_ms", "…total_ms").
AutoConfigureServices configured_auto_configure_services();

// Preferred model ids of each role, most preferred first.
std::span<const std::string_view> preferred_text_models();
std::span<const std::string_view> preferred_vision_models();
std::span<const std::string_view> preferred_image_models();

// The offered id to use, as the service spells it: for each preferred id in
// order, the first offered id equal to it ignoring ASCII case; else, for each
// preferred id in order, the first offered id whose ASCII lower-case form
// contains the preferred id's; else none.
std::optional<std::string> pick_model_id(const std::vector<std::string>& offered,
                                         std::span<const std::string_view> preferred);

// Runs the configuration with the key and answers the refreshed view.
// Errors: "API Key不能为空" (blank key; nothing sent), the database's text,
// "无法创建服务商探测客户端: " and the cause, kNoCandidateAcceptedKey (a
// service answered, none took the key), kNoCandidateReachable (none
// answered at all), or the
// text of the step that failed (key container, model profile, view, media
// settings).
Result<AiModelCenterView> auto_configure_ai_key(command::AppState& state, std::string_view api_key,
                                                const AutoConfigureServices& services);

// The command-table entry, with the configured services.
Result<AiModelCenterView> auto_configure_ai_key_command(command::CommandContext& context, std::string api_key);

}  // namespace lumora::ai_model_center
