// Product DNA: the identity of one product that every generated image of it
// must keep. What the product is (identity facts), what it looks like (its
// real photos, the main photo's fingerprint and, where known, its bounds,
// mask, outline, colours, logo and key-part regions, part count), what
// generation must keep and may change, the evidence still missing, and
// whether the identity counts as confirmed. A creative task keeps one as
// JSON text. Every member must be given when read (optional ones may be
// null). Plain records; safe to copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "product_engine/normalized_region.h"
#include "product_engine/product_reference_image.h"
#include "product_engine/protected_region.h"

namespace lumora::product_engine {

struct ProductIdentityFacts {
  std::string name;
  std::string brand;
  std::string model;
  std::string category;
  std::string color;
  std::string material;
  std::string specification;

  friend bool operator==(const ProductIdentityFacts&, const ProductIdentityFacts&) = default;

  friend constexpr auto json_record(const ProductIdentityFacts*) {
    using F = ProductIdentityFacts;
    return json::record<F>("ProductIdentityFacts", json::field("name", &F::name), json::field("brand", &F::brand),
                           json::field("model", &F::model), json::field("category", &F::category),
                           json::field("color", &F::color), json::field("material", &F::material),
                           json::field("specification", &F::specification));
  }
};

struct ProductVisualIdentity {
  std::vector<ProductReferenceImage> original_images;
  std::optional<std::string> primary_image_hash;
  std::optional<NormalizedRegion> product_bounds;
  std::optional<std::string> alpha_mask_ref;
  std::optional<std::string> contour_signature;
  std::vector<std::string> dominant_colors;
  std::vector<ProtectedRegion> logo_regions;
  std::vector<ProtectedRegion> key_part_regions;
  std::optional<std::uint32_t> part_count;

  friend bool operator==(const ProductVisualIdentity&, const ProductVisualIdentity&) = default;

  friend constexpr auto json_record(const ProductVisualIdentity*) {
    using V = ProductVisualIdentity;
    return json::record<V>(
        "ProductVisualIdentity", json::field("original_images", &V::original_images),
        json::field("primary_image_hash", &V::primary_image_hash), json::field("product_bounds", &V::product_bounds),
        json::field("alpha_mask_ref", &V::alpha_mask_ref), json::field("contour_signature", &V::contour_signature),
        json::field("dominant_colors", &V::dominant_colors), json::field("logo_regions", &V::logo_regions),
        json::field("key_part_regions", &V::key_part_regions), json::field("part_count", &V::part_count));
  }
};

struct ProductProtectionRules {
  bool preserve_color = false;
  bool preserve_structure = false;
  bool preserve_logo = false;
  bool preserve_part_count = false;
  bool forbid_new_accessories = false;
  bool forbid_unverified_features = false;
  std::vector<std::string> allowed_changes;

  friend bool operator==(const ProductProtectionRules&, const ProductProtectionRules&) = default;

  friend constexpr auto json_record(const ProductProtectionRules*) {
    using P = ProductProtectionRules;
    return json::record<P>("ProductProtectionRules", json::field("preserve_color", &P::preserve_color),
                           json::field("preserve_structure", &P::preserve_structure),
                           json::field("preserve_logo", &P::preserve_logo),
                           json::field("preserve_part_count", &P::preserve_part_count),
                           json::field("forbid_new_accessories", &P::forbid_new_accessories),
                           json::field("forbid_unverified_features", &P::forbid_unverified_features),
                           json::field("allowed_changes", &P::allowed_changes));
  }
};

// Every flag set; generation may change only the background, environment,
// lighting, placement and local typesetting.
ProductProtectionRules default_protection_rules();

struct ProductDna {
  std::uint16_t schema_version = 0;
  ProductIdentityFacts facts;
  ProductVisualIdentity visual_identity;
  ProductProtectionRules protection_rules = default_protection_rules();
  bool confirmed = false;
  std::vector<std::string> missing_evidence;
  std::string updated_at;

  friend bool operator==(const ProductDna&, const ProductDna&) = default;

  friend constexpr auto json_record(const ProductDna*) {
    using D = ProductDna;
    return json::record<D>("ProductDna", json::field("schema_version", &D::schema_version),
                           json::field("facts", &D::facts), json::field("visual_identity", &D::visual_identity),
                           json::field("protection_rules", &D::protection_rules),
                           json::field("confirmed", &D::confirmed),
                           json::field("missing_evidence", &D::missing_evidence),
                           json::field("updated_at", &D::updated_at));
  }
};

// The default DNA (a default-built ProductDna): schema version 0, empty
// facts and lists, the default protection rules, not confirmed.
ProductDna default_product_dna();

// A DNA kept as JSON text (a creative task's column, "{}" by default): the
// DNA when the whole text reads as one, else the default DNA. Old rows and
// damaged text must never keep a task from loading, and the default is
// unconfirmed, so nothing is generated from it.
ProductDna stored_product_dna(std::string_view text);

}  // namespace lumora::product_engine

// The records' codecs are compiled once, in product_dna.cpp.
namespace lumora {
extern template struct json::Codec<product_engine::ProductIdentityFacts>;
extern template struct json::Codec<product_engine::ProductVisualIdentity>;
extern template struct json::Codec<product_engine::ProductProtectionRules>;
extern template struct json::Codec<product_engine::ProductDna>;
}  // namespace lumora
