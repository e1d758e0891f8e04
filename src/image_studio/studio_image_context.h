// The media settings one studio run works with: where the image and vision
// models are reached, with which key, where the asset files go and which
// image route the run takes. Built once by the command that starts a run
// and only read after that, so one context may be shared by every step of
// the run on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "image_studio/studio_route.h"
#include "net/http_client.h"

namespace lumora::image_studio {

struct StudioImageContext {
  std::string base_url{};
  std::string image_model{};
  std::string vision_model{};  // blank: the drawn-text check is skipped
  std::string api_key{};
  // The lent service's name with its screened addresses: every call connects there.
  std::optional<net::PinnedHost> pinned_host{};
  std::filesystem::path listing_assets_dir{};
  std::filesystem::path resource_dir{};  // the background-removal model is installed from here
  ImageStudioRoute route = ImageStudioRoute::kLocalComposition;
};

}  // namespace lumora::image_studio
