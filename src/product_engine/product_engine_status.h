// The state of a product analysis. Written as the JSON string of its name;
// read from that string or from an object whose single key is the name and
// whose value is null. Names match exactly, case included.
#pragma once

#include <array>
#include <string_view>

#include "common/json/codec.h"

namespace lumora::product_engine {

enum class ProductEngineStatus { kReady, kAnalyzing, kWaitingConfirm, kConfirmed, kFailed };

}  // namespace lumora::product_engine

namespace lumora::json {

template <>
struct EnumText<product_engine::ProductEngineStatus> {
  static constexpr std::array<std::string_view, 5> names{"READY", "ANALYZING", "WAITING_CONFIRM", "CONFIRMED",
                                                         "FAILED"};
};

}  // namespace lumora::json

namespace lumora::product_engine {

// The status named exactly `name`; any other text fails with the
// "unknown variant" error that lists the five names.
inline json::ReadResult<ProductEngineStatus> status_from_variant_name(std::string_view name) {
  return json::Codec<ProductEngineStatus>::from_name(name);
}

}  // namespace lumora::product_engine
