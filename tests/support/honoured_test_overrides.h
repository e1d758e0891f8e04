// A service configuration that honours test overrides (host pins and CA
// files of checked downloads, the segmentation digest, a test release key),
// installed for the lifetime of this object, as the test tools' mains load
// theirs. Outside such a scope a test sees the configuration the desktop
// program has, whatever an earlier test of the same process did.
#pragma once

#include "common/json/value.h"
#include "common/service_config.h"

namespace lumora::testing {

class HonouredTestOverrides {
 public:
  explicit HonouredTestOverrides(json::Value values = json::Value::object())
      : config_(std::move(values), TestOverrides::kHonoured), scoped_(config_) {}
  HonouredTestOverrides(const HonouredTestOverrides&) = delete;
  HonouredTestOverrides& operator=(const HonouredTestOverrides&) = delete;

 private:
  const ServiceConfig config_;
  const ScopedServiceConfigOverride scoped_;
};

}  // namespace lumora::testing
