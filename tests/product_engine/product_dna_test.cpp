// The product DNA record: its narrow integers, optional members written as
// null, exact array lengths, and the forgiving stored read that gives the
// default DNA on any failure.
#include <gtest/gtest.h>

#include "product_engine/product_dna.h"
#include "record_cases.h"

namespace lumora::product_engine {
namespace {

using testing::expect_cases;
using testing::rewritten;

const std::string kTrailing = "trailing characters";

// Leaves out the five optional members (primary_image_hash, product_bounds, alpha_mask_ref,
// contour_signature, part_count), while sha256 is given as an explicit null.
const std::string kIdentity =
    R"({"original_images":[{"asset_ref":"asset://listing-assets/a.png","sha256":null,"angle":"front",)"
    R"("primary":true,"rights_confirmed":true}],"dominant_colors":["红"],"logo_regions":[],"key_part_regions":[]})";

// Both arguments go in as raw JSON text, so a case can pass a number out of range or an array in
// place of an object. The rest of the record is fixed and valid, so an error can only come from
// the inserted part.
std::string dna_with(const std::string& schema_version, const std::string& identity = kIdentity) {
  return R"({"schema_version":)" + schema_version +
         R"(,"facts":{"name":"杯","brand":"","model":"","category":"","color":"","material":"","specification":""},)"
         R"("visual_identity":)" +
         identity +
         R"(,"protection_rules":{"preserve_color":true,"preserve_structure":true,"preserve_logo":true,)"
         R"("preserve_part_count":true,"forbid_new_accessories":true,"forbid_unverified_features":true,)"
         R"("allowed_changes":["background"]},"confirmed":false,"missing_evidence":[],"updated_at":"t"})";
}

TEST(ProductDnaRecord, ReadingRules) {
  // The numbers sit on the edges: 65535 is the largest u16, and 4294967296 is one above the
  // largest u32. A struct may also be given as an array in member order, but then each member
  // needs its place: the identity with eight elements fails although the ninth, part_count, may be
  // left out of an object. Lists such as dominant_colors are required even when empty.
  expect_cases<ProductDna>({
      {dna_with("1"), "ok"},
      {dna_with("65535"), "ok"},
      {dna_with("65536"), "invalid value: integer `65536`, expected u16"},
      {dna_with("-1"), "invalid value: integer `-1`, expected u16"},
      {dna_with("1.0"), "invalid type: floating point `1.0`, expected u16"},
      {dna_with("1", R"({"original_images":[],"logo_regions":[],"key_part_regions":[]})"),
       "missing field `dominant_colors`"},
      {dna_with("1", R"({"original_images":[],"dominant_colors":[],"logo_regions":[],"key_part_regions":[],)"
                     R"("part_count":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {dna_with("1", R"([[],null,null,null,null,[],[],[],7])"), "ok"},
      {dna_with("1", R"([[],null,null,null,null,[],[],[]])"),
       "invalid length 8, expected struct ProductVisualIdentity with 9 elements"},
      {dna_with("1", R"({"original_images":[["asset://listing-assets/a.png",null,"front",true]],"dominant_colors":[],)"
                     R"("logo_regions":[],"key_part_regions":[]})"),
       "invalid length 4, expected struct ProductReferenceImage with 5 elements"},
      {dna_with("1", R"({"original_images":[],"dominant_colors":[],"logo_regions":[{"label":"logo",)"
                     R"("region":[1,2],"confidence":1,"source":"s"}],"key_part_regions":[]})"),
       "invalid length 2, expected struct NormalizedRegion with 4 elements"},
      {"[]", "invalid length 0, expected struct ProductDna with 7 elements"},
      {"null", "invalid type: null, expected struct ProductDna"},
  });
  // The missing field named is the first in declaration order, so an object with only height and
  // width complains about x, not y. Unknown members such as depth are ignored, and whole numbers
  // are accepted for the fractional members.
  expect_cases<NormalizedRegion>({
      {R"({"x":1,"y":0,"width":0.5})", "missing field `height`"},
      {R"({"x":1,"x":1,"y":0,"width":0.5,"height":1})", "duplicate field `x`", "ok"},
      {R"({"x":1,"y":0,"width":0.5,"height":1,"depth":2})", "ok"},
      {"[1,2,3,4]", "ok"},
      {"[1,2]", "invalid length 2, expected struct NormalizedRegion with 4 elements"},
      {"[1,2,3,4,5]", kTrailing, "invalid length 5, expected fewer elements in array"},
      {R"({"height":1,"width":0.5})", "missing field `x`"},
  });
  // Optional members left out read as absent and are written back as null.
  EXPECT_EQ(rewritten<ProductVisualIdentity>(kIdentity),
            R"({"original_images":[{"asset_ref":"asset://listing-assets/a.png","sha256":null,"angle":"front",)"
            R"("primary":true,"rights_confirmed":true}],"primary_image_hash":null,"product_bounds":null,)"
            R"("alpha_mask_ref":null,"contour_signature":null,"dominant_colors":["红"],"logo_regions":[],)"
            R"("key_part_regions":[],"part_count":null})");
  // The array form is only read, never written back: the region comes out as an object, and whole
  // numbers gain a decimal, 1 becoming 1.0.
  EXPECT_EQ(rewritten<NormalizedRegion>("[1,0,0.5,1]"), R"({"x":1.0,"y":0.0,"width":0.5,"height":1.0})");
}

TEST(ProductDnaRecord, StoredTextThatDoesNotReadGivesTheDefault) {
  // Schema version 0 tells the default apart from a built DNA, which carries 1.
  const ProductDna defaults = default_product_dna();
  EXPECT_EQ(defaults.schema_version, 0);
  EXPECT_FALSE(defaults.confirmed);
  EXPECT_EQ(defaults.protection_rules, default_protection_rules());
  EXPECT_EQ(json::to_text(defaults.protection_rules),
            R"({"preserve_color":true,"preserve_structure":true,"preserve_logo":true,"preserve_part_count":true,)"
            R"("forbid_new_accessories":true,"forbid_unverified_features":true,)"
            R"("allowed_changes":["background","environment","lighting","placement","local_typesetting"]})");

  // White space after the record is accepted, while the "x" appended further down makes the whole
  // text unreadable.
  auto stored = stored_product_dna(dna_with("1") + " \n");
  EXPECT_EQ(stored.schema_version, 1);
  EXPECT_EQ(stored.facts.name, "杯");
  // Writing, reading and writing again must give the same text, so saving a record repeatedly does
  // not change it.
  EXPECT_EQ(json::to_text(stored_product_dna(json::to_text(stored))), json::to_text(stored));

  // The comma before the member is erased with it, so the text stays well-formed JSON and the
  // absent updated_at is the only reason to refuse it.
  std::string without_time = dna_with("1");
  without_time.erase(without_time.find(R"(,"updated_at":"t")"), std::string(R"(,"updated_at":"t")").size());
  // The read is all or nothing. Several of these texts hold a good name and facts, yet none of
  // that is kept: one missing member, or 70000 where the limit is 65535, gives the complete
  // default instead of an error.
  for (const std::string& text : {std::string("{}"), std::string(""), std::string("not json"), dna_with("1") + "x",
                                  without_time, dna_with("70000")}) {
    EXPECT_EQ(stored_product_dna(text), defaults) << text;
  }
}

}  // namespace
}  // namespace lumora::product_engine
