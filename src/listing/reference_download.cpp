#include "listing/reference_download.h"

namespace lumora::listing {

Result<std::string> validate_online_reference_url(std::string_view) { return fail("参考图来源地址无效: not yet available"); }

Result<DownloadedReferenceImage> download_reference_image(const WebReferenceServices&, std::string_view,
                                                          const std::filesystem::path&, std::string_view) {
  return fail("参考图下载失败: not yet available");
}

}  // namespace lumora::listing
