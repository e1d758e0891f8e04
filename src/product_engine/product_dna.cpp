/*
 * Supplies the fallback values for product DNA and reads the stored form; a default-built
 * ProductDna takes its rules from default_protection_rules through its member initialiser.
 */
#include "product_engine/product_dna.h"

#include "common/json/json.h"

namespace lumora::product_engine {

ProductProtectionRules default_protection_rules() {
  // Filled by position: the six flags follow the declaration order in ProductProtectionRules.
  return {true, true, true, true, true, true, {"background", "environment", "lighting", "placement", "local_typesetting"}};
}

ProductDna default_product_dna() { return ProductDna{}; }

ProductDna stored_product_dna(std::string_view text) {
  return json::from_text<ProductDna>(text).value_or(default_product_dna());
}

}  // namespace lumora::product_engine

namespace lumora {
template struct json::Codec<product_engine::ProductIdentityFacts>;
template struct json::Codec<product_engine::ProductVisualIdentity>;
template struct json::Codec<product_engine::ProductProtectionRules>;
template struct json::Codec<product_engine::ProductDna>;
}  // namespace lumora
