// Where the listing steps find pictures on the web and how they fetch them:
// the image search page's base address and the checked-download options of
// reference downloads. Built once per command from the loaded service
// settings and passed down to search and download, so tests point both at
// loopback fakes without code edits.
//
// Settings (service overrides):
//   "webImageSearchBase"          the search page's base address
//                                 (default "https://www.bing.com")
//   "webImageSearchConnectMs", "webImageSearchTotalMs"        5 s and 18 s
//   "referenceDownloadConnectMs", "referenceDownloadTotalMs"  5 s and 22 s
//   "referenceDownloadCaFile"     a PEM file of extra roots, and
//   "referenceDownloadHostPins"   "host=127.0.0.1" pairs, comma-separated;
// the last two are test overrides (common/service_config.h), honoured only
// by the test tools' configuration and ignored elsewhere.
//
// Plain value; safe to copy and to read from any thread.
#pragma once

#include <string>

#include "net/address_screen.h"
#include "net/http_client.h"

namespace lumora::listing {

inline constexpr std::string_view kDefaultWebImageSearchBase = "https://www.bing.com";
// The user agent of the search page and of reference downloads: a desktop browser's.
inline constexpr std::string_view kWebReferenceUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) RivedIzoduredu/1.0";

struct WebReferenceServices {
  std::string search_base{kDefaultWebImageSearchBase};
  net::ClientTimeouts search_timeouts{.connect = std::chrono::seconds(5), .total = std::chrono::seconds(18)};
  net::CheckedDownload download{};
  net::ClientTimeouts download_timeouts{.connect = std::chrono::seconds(5), .total = std::chrono::seconds(22)};
};

// The services as the loaded settings give them.
WebReferenceServices web_reference_services();

}  // namespace lumora::listing
