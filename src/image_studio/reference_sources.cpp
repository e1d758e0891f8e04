/*
 * Sorts a picture's host into a provenance by looking for known fragments in it, and builds the
 * folder paths of a task from a reduced form of its id. Both folder functions use the same slug
 * and differ only in the branch below the listing-assets folder, so a task's downloads and its
 * generated pictures stay apart.
 */
#include "image_studio/reference_sources.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "listing/review_reasons.h"

namespace lumora::image_studio {
namespace {

// The picture hosts of each kind of site count with the site itself: a
// product picture is usually served from the site's image domain.
constexpr std::array<std::string_view, 8> kVideoDomains = {
    "bilibili.com", "hdslb.com",  "youtube.com",   "youtu.be",
    "ytimg.com",    "douyin.com", "douyinpic.com", "ixigua.com"};
// "amazon." ends in a dot instead of a top-level domain, so it covers the site's hosts in
// different countries.
constexpr std::array<std::string_view, 15> kMarketplaceDomains = {
    "jd.com",     "360buyimg.com", "jd.hk",         "taobao.com", "tmall.com",
    "alicdn.com", "pinduoduo.com", "yangkeduo.com", "pddpic.com", "1688.com",
    "amazon.",    "suning.com",    "dangdang.com",  "xiaohongshu.com", "xhscdn.com"};
// Matched anywhere in the host, not just at its start; the dot ties most of them to the end of a
// host label, as in "store.example.com".
constexpr std::array<std::string_view, 10> kOfficialFragments = {
    "official", "global.", "support.", "store.", "shop.", "corp.", "brand.", "service.", "press.", "news."};

template <std::size_t N>
bool contains_any(std::string_view host, const std::array<std::string_view, N>& fragments) {
  return std::ranges::any_of(fragments,
                             [&](std::string_view fragment) { return host.find(fragment) != std::string_view::npos; });
}

// Plain ASCII ranges do not depend on the locale, and no byte of a multi-byte UTF-8 character
// falls into them.
bool is_slug_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

// The order matters where lists overlap: "shop.jd.com" contains both "jd.com" and "shop.", and is
// ecommerce because marketplaces are tested before the official fragments.
ImageStudioProvenance classify_source_domain(std::string_view host) {
  const std::string lowered = ascii_lower(trim(host));
  if (lowered.empty()) return ImageStudioProvenance::kPublicWeb;
  if (contains_any(lowered, kVideoDomains)) return ImageStudioProvenance::kVideo;
  if (contains_any(lowered, kMarketplaceDomains)) return ImageStudioProvenance::kEcommerce;
  if (contains_any(lowered, kOfficialFragments)) return ImageStudioProvenance::kOfficial;
  return ImageStudioProvenance::kPublicWeb;
}

// Example: "task_01/b-2" becomes "task01b-2". With separators and dots dropped, the result adds at
// most one folder level to a path.
std::string ascii_slug(std::string_view text) {
  std::string slug;
  std::ranges::copy_if(text, std::back_inserter(slug), is_slug_char);
  return slug;
}

std::filesystem::path studio_reference_dir(const std::filesystem::path& listing_assets_dir,
                                           std::string_view task_id) {
  return listing_assets_dir / "references" / listing::kStudioAssetsFolder / ascii_slug(task_id);
}

std::filesystem::path studio_output_dir(const std::filesystem::path& listing_assets_dir, std::string_view task_id) {
  return listing_assets_dir / "generated" / listing::kStudioAssetsFolder / ascii_slug(task_id);
}

}  // namespace lumora::image_studio
