#include "listing/web_image_search.h"

namespace lumora::listing {

Result<std::vector<ImageSearchResult>> search_web_images(const WebReferenceServices&, std::string_view, std::size_t) {
  return fail("在线图片检索失败: not yet available");
}

std::vector<ImageSearchResult> read_image_search_results(std::string_view) { return {}; }

std::optional<ImageSearchResult> read_image_search_result(const json::Value&) { return std::nullopt; }

std::string decode_html_entities(std::string_view text) { return std::string(text); }

}  // namespace lumora::listing
