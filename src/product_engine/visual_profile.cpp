/*
 * Sets only the source and leaves the rest to member defaults; the instantiation backs the
 * header's extern declaration.
 */
#include "product_engine/visual_profile.h"

namespace lumora::product_engine {

ProductVisualProfile legacy_visual_profile() {
  ProductVisualProfile profile;
  profile.source = "legacy_task";
  return profile;
}

}  // namespace lumora::product_engine

namespace lumora {
template struct json::Codec<product_engine::ProductVisualProfile>;
}  // namespace lumora
