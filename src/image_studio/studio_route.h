// Where a studio task's images come from: the shared image service the
// cloud lends this client, the seller's own media model and key, or no image
// model at all (every picture composited locally from the seller's photos).
// `resolve_image_route` makes that decision for the long-running studio
// commands; `image_studio_cost_hint` tells the seller beforehand which route
// and model a task will use and what an image costs.
//
// Pure functions over copies of their inputs: callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ai_model_center/settings.h"
#include "cloud_client/shared_image_service.h"
#include "common/json/json.h"
#include "net/http_client.h"

namespace lumora::command {
class AppState;
}  // namespace lumora::command

namespace lumora::image_studio {

enum class ImageStudioRoute { kEditModel, kFreeModel, kLocalComposition };

// "edit_model", "free_model", "local_composition".
std::string_view route_text(ImageStudioRoute route);
// The label the studio view shows beside a task.
std::string_view route_label(ImageStudioRoute route);

inline constexpr std::string_view kDefaultEconomyImageModel = "Kwai-Kolors/Kolors";
inline constexpr std::string_view kDefaultEditImageModel = "Qwen/Qwen-Image-Edit-2509";
inline constexpr std::string_view kLocalCompositionPrice = "0 元（不调用生图模型）";
inline constexpr std::string_view kLocalModelMissingPrice = "暂时无法出图（缺少本地抠图模型）";

// A shared service counts only together with its key; callers pass one only
// when both the record and the key were loaded.
struct SharedImageServiceAccess {
  cloud_client::SharedImageService service;
  std::string api_key;
  // Set by the step that screened the service's name: where its calls connect.
  std::optional<net::PinnedHost> pinned_host{};
};

// The shared image service with its key, when both files give a value,
// read as one pair (cloud_client::load_shared_image_service_copy): never
// the key of a save running meanwhile beside the address of before.
std::optional<SharedImageServiceAccess> load_shared_image_service_access(const command::AppState& state);

// Every text is copied as stored, untrimmed; api_key is empty when the route
// has no key.
struct ImageRouteSelection {
  std::string base_url{};
  std::string image_model{};
  std::string vision_model{};
  std::string api_key{};
  ImageStudioRoute route = ImageStudioRoute::kLocalComposition;
  std::optional<net::PinnedHost> pinned_host{};  // the shared service's screened addresses
};

// The shared service with a non-blank key first ("economy" mode, compared
// letter for letter ignoring ASCII case, is the free model; any other mode
// the edit model); else the seller's non-blank media key with the settings'
// models (an image model naming "kolors" is free, a blank one composes
// locally); else local composition with no key. Never fails.
ImageRouteSelection resolve_image_route(const ai_model_center::Settings& settings,
                                        const std::optional<SharedImageServiceAccess>& shared,
                                        const std::optional<std::string>& media_api_key);

// The hint the studio view shows for a task: a JSON object with
// configuredModel, effectiveModel, free, imageCount, note, route, routeLabel
// and unitPrice (keys in ascending order, as every json::Value object); on
// the local road also localModelReady. `local_model_problem` is the
// seller's text of why the cut-out model cannot run ("" when it can): the
// local road then is neither free nor offered, and the note says so.
json::Value image_studio_cost_hint(const ai_model_center::Settings& settings, const ImageRouteSelection& selection,
                                   std::size_t image_count, std::string_view local_model_problem);

}  // namespace lumora::image_studio
