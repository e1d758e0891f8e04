// The small records nested in a product's visual identity: regions written
// with 32-bit float digits, protected regions and reference images.
#include <gtest/gtest.h>

#include <limits>

#include "common/json/json.h"
#include "product_engine/normalized_region.h"
#include "product_engine/product_reference_image.h"
#include "product_engine/protected_region.h"

namespace lumora::product_engine {
namespace {

// Compares JSON text character by character, so field order and number form matter as much as the
// values. The region is checked alone, then nested in a protected region that is also read back.
// The reference image is written without a digest, then parsed from input that lacks a required
// field.
TEST(VisualIdentityParts, RegionsUseShortestFloatDigits) {
  NormalizedRegion region{0.1f, 0.0f, 0.25f, 1.0f};
  EXPECT_EQ(json::to_text(region), R"({"x":0.1,"y":0.0,"width":0.25,"height":1.0})");
  // JSON has no number for infinity, so null is expected in its place.
  region.height = std::numeric_limits<float>::infinity();
  EXPECT_EQ(json::to_text(region), R"({"x":0.1,"y":0.0,"width":0.25,"height":null})");

  ProtectedRegion logo{"logo", {0.5f, 0.5f, 0.1f, 0.2f}, 0.9, "vision"};
  const std::string written = json::to_text(logo);
  EXPECT_EQ(written,
            R"({"label":"logo","region":{"x":0.5,"y":0.5,"width":0.1,"height":0.2},"confidence":0.9,"source":"vision"})");
  auto read_back = json::from_text<ProtectedRegion>(written);
  ASSERT_TRUE(read_back) << read_back.error().text();
  // Exact equality holds because the shortest digits, 0.1, parse back to the same 32-bit float.
  EXPECT_EQ(read_back->region.width, 0.1f);
}

TEST(VisualIdentityParts, ReferenceImageWithoutDigestWritesNull) {
  ProductReferenceImage image{"asset://listing-assets/a.png", std::nullopt, "front", true, false};
  EXPECT_EQ(json::to_text(image), R"({"asset_ref":"asset://listing-assets/a.png","sha256":null,"angle":"front",)"
                                  R"("primary":true,"rights_confirmed":false})");
  auto missing = json::from_text<ProductReferenceImage>(R"({"asset_ref":"a","angle":"front","primary":true})");
  ASSERT_FALSE(missing);
  // Column 48 is the closing brace, where the object ends without the field. The input lacks
  // sha256 too, but the error does not name it.
  EXPECT_EQ(missing.error().text(), "missing field `rights_confirmed` at line 1 column 48");
}

}  // namespace
}  // namespace lumora::product_engine
