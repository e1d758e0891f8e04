// The web image search shared by identity discovery and reference research:
// one query sent to the image search page as a desktop browser opens it,
// and the image results read out of the page's HTML, in page order.
// Choosing, de-duplicating, checking and downloading them is the callers'
// business.
//
// Blocking; runs on the calling command's thread. The only shared state is
// the compiled attribute expression, built once and then only read, so
// searches may run on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "listing/web_reference_services.h"

namespace lumora::listing {

struct ImageSearchResult {
  std::string title;      // trimmed, never blank
  std::string page_url;   // trimmed, begins with "https://"
  std::string image_url;  // trimmed, begins with "https://"
  std::optional<std::uint32_t> width, height;

  friend bool operator==(const ImageSearchResult&, const ImageSearchResult&) = default;
};

// GET {search base}/images/search?q=..&form=HDRSC2 and the results of the
// answered page. `limit` caps the answer (0: no cap); the page's order is kept.
Result<std::vector<ImageSearchResult>> search_web_images(const WebReferenceServices& services, std::string_view query,
                                                         std::size_t limit = 0);

// Every readable result of a search page, in page order.
std::vector<ImageSearchResult> read_image_search_results(std::string_view html);

// One decoded metadata object as a result, or nothing when it lacks a usable
// title or https page and image addresses.
std::optional<ImageSearchResult> read_image_search_result(const json::Value& meta);

// "&quot;", "&#39;", "&lt;", "&gt;" and "&amp;" replaced, each over the whole
// text, in that order; no other entity.
std::string decode_html_entities(std::string_view text);

}  // namespace lumora::listing
