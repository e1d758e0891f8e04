// The names the tests lend a shared image service under, pinned for the
// address screen of the shared service ("sharedImageServiceHostPins") so
// that no test asks the system resolver: each answers a public address, as
// a lent service's name resolves in the field. A test that wants a name to
// resolve into this machine adds its own pin ("name=127.0.0.1").
#pragma once

#include <string>
#include <string_view>

#include "common/json/value.h"

namespace lumora::testing {

inline constexpr std::string_view kPinnedPublicAddress = "93.184.216.34";

inline std::string public_shared_service_pins() {
  std::string pins;
  for (std::string_view host : {"api.siliconflow.cn", "media.example.com", "images.example.com"}) {
    if (!pins.empty()) pins += ",";
    pins += std::string(host) + "=" + std::string(kPinnedPublicAddress);
  }
  return pins;
}

// `overrides` (an object) with the pins above, and `more` after them.
inline json::Value with_shared_service_pins(json::Value overrides = json::Value::object(),
                                            std::string_view more = "") {
  std::string pins = public_shared_service_pins();
  if (!more.empty()) pins += "," + std::string(more);
  overrides["sharedImageServiceHostPins"] = json::Value(pins);
  return overrides;
}

}  // namespace lumora::testing
