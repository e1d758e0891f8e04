// Reference pictures from the web: which addresses may be fetched at all
// (public HTTPS hosts named by a domain), and the download itself, with its
// size limits, the image check, the shrink of very large pictures and the
// PNG copy saved in a folder the caller chooses.
//
// Downloads go through the HTTP client's checked mode: the host is
// resolved and screened (no loopback, private, link-local or other
// non-public address), the connection is pinned to the screened address,
// no proxy is used, and every redirect is checked the same way before it is
// followed.
//
// Blocking; runs on the calling command's thread. No shared state; every
// file gets a fresh random name, so downloads never collide.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "listing/web_reference_services.h"

namespace lumora::listing {

inline constexpr std::uint64_t kMaxReferenceImageBytes = 10'485'760;
inline constexpr std::uint32_t kMinReferenceImageSide = 96;
inline constexpr std::uint32_t kMaxReferenceImageSide = 2400;
// What a link to a web page (a shop's product page, say) says where a
// picture was expected: the seller pasted the page's address, not the
// picture's. Follows "参考图不是可用图片: ".
inline constexpr std::string_view kReferenceIsWebPageText =
    "这个地址打开的是网页，不是图片；请在网页里的商品图片上点右键，选「复制图片地址」，再粘贴那个地址";

struct DownloadedReferenceImage {
  std::string file_name;             // "{stem}-{uuid v4}.png"
  std::filesystem::path local_path;  // canonical, links resolved
};

// The address's host in lower case when it may be fetched: https, a host
// that is a domain name, not "localhost" nor under ".local".
Result<std::string> validate_online_reference_url(std::string_view url);

// Downloads the picture at `url` into `folder` (created when missing) as
// "{file_stem}-{uuid}.png"; callers pass "reference".
Result<DownloadedReferenceImage> download_reference_image(const WebReferenceServices& services, std::string_view url,
                                                          const std::filesystem::path& folder,
                                                          std::string_view file_stem = "reference");

}  // namespace lumora::listing
