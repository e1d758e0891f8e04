#include "listing/web_reference_services.h"

#include "common/service_config.h"
#include "common/text.h"

namespace lumora::listing {

namespace {

// "host=address" pairs separated by commas or white space; only loopback
// addresses are taken.
std::map<std::string, std::string, std::less<>> read_host_pins(std::string_view text) {
  std::map<std::string, std::string, std::less<>> pins;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find_first_of(", \t\n", from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(from, end - from);
    from = end + 1;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string host = ascii_lower(trim(pair.substr(0, equals)));
    const std::string address(trim(pair.substr(equals + 1)));
    if (host.empty() || (address != "127.0.0.1" && address != "::1")) continue;
    pins[host] = address;
  }
  return pins;
}

}  // namespace

WebReferenceServices web_reference_services() {
  const ServiceConfig& config = service_config();
  WebReferenceServices services;
  services.search_base = config.text("webImageSearchBase", kDefaultWebImageSearchBase);
  services.search_timeouts.connect = config.millis("webImageSearchConnectMs", services.search_timeouts.connect);
  services.search_timeouts.total = config.millis("webImageSearchTotalMs", services.search_timeouts.total);
  services.download_timeouts.connect = config.millis("referenceDownloadConnectMs", services.download_timeouts.connect);
  services.download_timeouts.total = config.millis("referenceDownloadTotalMs", services.download_timeouts.total);
  services.download.ca_file = config.test_text("referenceDownloadCaFile", "");
  services.download.host_pins = read_host_pins(config.test_text("referenceDownloadHostPins", ""));
  return services;
}

}  // namespace lumora::listing
