// The asset host of the main window: "http://asset.localhost/" followed by a
// file's full path, URI-encoded, serves that file when it lies inside the
// asset folder ("listing-assets"). The real path is resolved first (".."
// and symbolic links included), so nothing outside the folder is reachable;
// only image and video types are served, never as something a browser could
// run. Stateless; safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::shell {

struct AssetResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// `url_path` is the request address's path after the host, still encoded
// (for example "/%2Fhome%2Fu%2F...%2Flisting-assets%2Fa.png").
AssetResponse serve_asset(const std::filesystem::path& assets_root, std::string_view url_path);

// The media type of a served file by its ending; empty for a type that is
// never served.
std::string_view asset_media_type(const std::filesystem::path& path);

}  // namespace lumora::shell
