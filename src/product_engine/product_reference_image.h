// One reference photo of a product, with its digest when known and whether
// the seller confirmed the rights to use it. Plain record; safe to copy.
#pragma once

#include <optional>
#include <string>

#include "common/json/record.h"

namespace lumora::product_engine {

struct ProductReferenceImage {
  std::string asset_ref;
  std::optional<std::string> sha256;
  std::string angle;
  bool primary = false;
  bool rights_confirmed = false;

  friend bool operator==(const ProductReferenceImage&, const ProductReferenceImage&) = default;

  friend constexpr auto json_record(const ProductReferenceImage*) {
    using I = ProductReferenceImage;
    return json::record<I>("ProductReferenceImage", json::field("asset_ref", &I::asset_ref),
                           json::field("sha256", &I::sha256), json::field("angle", &I::angle),
                           json::field("primary", &I::primary),
                           json::field("rights_confirmed", &I::rights_confirmed));
  }
};

}  // namespace lumora::product_engine
