/*
 * Reads the search and download settings from the loaded service configuration into a new value
 * that the caller owns.
 */
#include "listing/web_reference_services.h"

#include "common/service_config.h"

namespace lumora::listing {

WebReferenceServices web_reference_services() {
  const ServiceConfig& config = service_config();
  WebReferenceServices services;
  services.search_base = config.text("webImageSearchBase", kDefaultWebImageSearchBase);
  // The struct's own initial values serve as the fallbacks here and below, so a default timeout is
  // changed in the struct alone: without an override the search keeps 5 s to connect and 18 s in
  // total.
  services.search_timeouts.connect = config.millis("webImageSearchConnectMs", services.search_timeouts.connect);
  services.search_timeouts.total = config.millis("webImageSearchTotalMs", services.search_timeouts.total);
  services.download_timeouts.connect = config.millis("referenceDownloadConnectMs", services.download_timeouts.connect);
  services.download_timeouts.total = config.millis("referenceDownloadTotalMs", services.download_timeouts.total);
  services.download.ca_file = config.test_text("referenceDownloadCaFile", "");
  services.download.host_pins = net::read_host_pins(config.test_text("referenceDownloadHostPins", ""));
  return services;
}

}  // namespace lumora::listing
