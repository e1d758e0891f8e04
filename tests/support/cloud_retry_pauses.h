// The cloud client's three retry pauses ("cloud.retry_pause_{1,2,3}_ms")
// set to nothing, for a test whose fake cloud fails on purpose and must not
// sleep through the client's retries: given to a ServiceConfig, or as text
// (json::to_text) in a service override file (LUMORA_SERVICE_OVERRIDES).
#pragma once

#include <string>

#include "common/json/value.h"

namespace lumora::testing {

// `overrides` (an object) with the three pauses added at 0 ms.
inline json::Value without_cloud_retry_pauses(json::Value overrides = json::Value::object()) {
  for (int pause = 1; pause <= 3; ++pause) overrides["cloud.retry_pause_" + std::to_string(pause) + "_ms"] = 0;
  return overrides;
}

}  // namespace lumora::testing
