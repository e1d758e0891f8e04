#include "listing/web_reference_services.h"

#include "common/service_config.h"

namespace lumora::listing {

WebReferenceServices web_reference_services() {
  WebReferenceServices services;
  services.search_base = service_config().text("webImageSearchBase", kDefaultWebImageSearchBase);
  return services;
}

}  // namespace lumora::listing
