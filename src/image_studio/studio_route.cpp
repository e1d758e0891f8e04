/*
 * Chooses the address, models, key and route for a studio task's images, then words the cost hint
 * for that choice. The shared access loaded here is one input of resolve_image_route, beside the
 * seller's settings and media key. The resulting selection goes on to image_studio_cost_hint,
 * which reads the settings again only to compare the configured model with the effective one. No
 * state is kept between calls.
 */
#include "image_studio/studio_route.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "ai_gateway/media_models.h"
#include "common/text.h"

namespace lumora::image_studio {
namespace {

constexpr std::string_view kEconomyMode = "economy";
// Must stay lower case, because it is searched for in a lowered model name.
constexpr std::string_view kFreeModelMarker = "kolors";

constexpr std::string_view kFreeModelNote =
    "免费生图模型由模型带参考图生成整套画面：不花钱，但机位推导不如参考图编辑模型稳，"
    "成片会逐张做商品一致性检查并把结论写出来。";
constexpr std::string_view kLocalCompositionNote =
    "当前没有可用的生图模型，只能本地抠图合成：画面全部来自你的实拍角度，"
    "做不出 45 度、侧面、背面这些没拍过的机位。";

// Only a blank text is replaced; any other text comes back as stored, with its outer spaces.
std::string or_default(const std::string& text, std::string_view fallback) {
  return is_blank(text) ? std::string(fallback) : text;
}

}  // namespace

std::string_view route_text(ImageStudioRoute route) {
  // The local route leaves the switch and shares the final return, so a value outside the
  // enumeration also reads as "local_composition".
  switch (route) {
    case ImageStudioRoute::kEditModel:
      return "edit_model";
    case ImageStudioRoute::kFreeModel:
      return "free_model";
    case ImageStudioRoute::kLocalComposition:
      break;
  }
  return "local_composition";
}

std::string_view route_label(ImageStudioRoute route) {
  switch (route) {
    case ImageStudioRoute::kEditModel:
      return "效果优先（参考图编辑模型）";
    case ImageStudioRoute::kFreeModel:
      return "免费生图模型";
    case ImageStudioRoute::kLocalComposition:
      break;
  }
  return "本地合成（不调用生图模型）";
}

std::optional<SharedImageServiceAccess> load_shared_image_service_access(const command::AppState& state) {
  std::optional<cloud_client::SharedImageServiceCopy> copy = cloud_client::load_shared_image_service_copy(state);
  if (!copy) return std::nullopt;
  // The pinned host stays empty here; it is filled in by the later screening step.
  return SharedImageServiceAccess{std::move(copy->service), std::move(copy->api_key)};
}

ImageRouteSelection resolve_image_route(const ai_model_center::Settings& settings,
                                        const std::optional<SharedImageServiceAccess>& shared,
                                        const std::optional<std::string>& media_api_key) {
  // A shared service with a blank key is treated as absent, and the choice falls through to the
  // seller's own settings.
  if (shared && !is_blank(shared->api_key)) {
    const cloud_client::SharedImageService& service = shared->service;
    // The mode is matched exactly apart from ASCII case: " economy" is not it.
    const bool economy = equals_ignoring_ascii_case(service.image_mode, kEconomyMode);
    // The mode decides both which model field is read and which route is set. With mode "Economy"
    // and a blank image_model, the result is "Kwai-Kolors/Kolors" on kFreeModel, whatever
    // edit_model holds. The vision model has no fallback and may be blank. The pinned host must
    // travel with the base_url it was screened for.
    return ImageRouteSelection{
        .base_url = service.base_url,
        .image_model = economy ? or_default(service.image_model, kDefaultEconomyImageModel)
                               : or_default(service.edit_model, kDefaultEditImageModel),
        .vision_model = service.vision_model,
        .api_key = shared->api_key,
        .route = economy ? ImageStudioRoute::kFreeModel : ImageStudioRoute::kEditModel,
        .pinned_host = shared->pinned_host,
    };
  }
  // The route is left at its default, kLocalComposition, so the early return below means local
  // composition with an empty key.
  ImageRouteSelection selection{
      .base_url = settings.media_base_url,
      .image_model = settings.image_model,
      .vision_model = settings.vision_model,
  };
  if (!media_api_key || is_blank(*media_api_key)) return selection;
  selection.api_key = *media_api_key;
  // With a blank image model the route stays local although the key is already set, so a non-empty
  // api_key does not prove that an image model is used. A model named "Kwai-Kolors/Kolors" lowers
  // to "kwai-kolors/kolors", holds the marker and takes the free route.
  if (!is_blank(settings.image_model)) {
    selection.route = ascii_lower(settings.image_model).find(kFreeModelMarker) != std::string::npos
                          ? ImageStudioRoute::kFreeModel
                          : ImageStudioRoute::kEditModel;
  }
  return selection;
}

json::Value image_studio_cost_hint(const ai_model_center::Settings& settings, const ImageRouteSelection& selection,
                                   std::size_t image_count, std::string_view local_model_problem) {
  // These starting values are the answer for a local composition that can run; the branches below
  // overwrite them in the other cases.
  bool free = true;
  std::string unit_price(kLocalCompositionPrice);
  std::string note(kLocalCompositionNote);
  std::optional<bool> local_model_ready;
  if (selection.route == ImageStudioRoute::kLocalComposition) {
    // The local road is offered only when it can run: without the cut-out
    // model nothing would come out, free or not.
    local_model_ready = local_model_problem.empty();
    if (!*local_model_ready) {
      free = false;
      unit_price = std::string(kLocalModelMissingPrice);
      note = std::string(local_model_problem);
    }
  } else {
    // Price and free flag follow the effective model, not the route: kFreeModel alone does not
    // make the hint say free.
    ai_gateway::ImageModelPriceNote price = ai_gateway::image_model_price_note(selection.image_model);
    free = price.free;
    unit_price = std::move(price.note);
    if (selection.route == ImageStudioRoute::kFreeModel) {
      // The free route's note wins over the model comparison. On the edit route the seller is told
      // the model's name only when it differs from the configured one; outer spaces do not count
      // as a difference, so "m " and "m" give an empty note.
      note = std::string(kFreeModelNote);
    } else if (trim(settings.image_model) == trim(selection.image_model)) {
      note.clear();
    } else {
      note = fmt::format("将在 {} 上出图。", selection.image_model);
    }
  }
  json::Value hint = json::Value::object({
      {"configuredModel", json::Value(settings.image_model)},
      {"effectiveModel", json::Value(selection.image_model)},
      {"free", json::Value(free)},
      {"imageCount", json::Value(image_count)},
      {"note", json::Value(std::move(note))},
      {"route", json::Value(route_text(selection.route))},
      {"routeLabel", json::Value(route_label(selection.route))},
      {"unitPrice", json::Value(std::move(unit_price))},
  });
  // Present on the local route whether true or false, so a missing key means that an image model
  // is used.
  if (local_model_ready) hint["localModelReady"] = json::Value(*local_model_ready);
  return hint;
}

}  // namespace lumora::image_studio
