// Reading the listing command inputs: both forms, defaults, the record each
// error names, signed counts and indexes, and the stored copy of a draft
// generation input.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "listing/listing_inputs.h"
#include "product_engine/record_cases.h"

namespace lumora::listing {
namespace {

using product_engine::testing::expect_cases;

// Expected for arrays with more elements than the struct has fields. Those rows carry a third
// column with a second message, which names the length instead.
const std::string kTrailing = "trailing characters";

// The store id is the only member a draft input must have; this test pins what every other one
// becomes when it is left out.
TEST(ListingInputs, DraftInputDefaultsFromOneMember) {
  auto read = json::from_text<GenerateListingDraftInput>(R"({"store_id":"1"})");
  // Stops the test here on a failed read, since the lines below dereference the result.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(read->id);
  EXPECT_FALSE(read->product_id);
  // Variants are kept as raw JSON, so an absent member is a JSON null and not an empty list.
  EXPECT_TRUE(read->variants.is_null());
  EXPECT_EQ(read->main_image_count, 5);
  EXPECT_EQ(read->detail_image_count, 8);
  EXPECT_EQ(read->scene_image_count, 0);
  EXPECT_EQ(read->image_style, "高级电商摄影、主体真实、排版清晰");
  EXPECT_TRUE(read->generate_images);
  EXPECT_EQ(read->workflow_action, "identify");
  EXPECT_FALSE(read->facts_confirmed);
  EXPECT_FALSE(read->fact_corrections);
  EXPECT_EQ(read->requested_by, "operator");

  // The stored copy: all 22 keys in byte order, absent optionals as null.
  EXPECT_EQ(json::to_text(write_generate_listing_draft_input(*read)),
            R"({"category":"","detail_image_count":8,"extra_notes":"","fact_corrections":null,)"
            R"("facts_confirmed":false,"generate_images":true,"id":null,"image_model":"",)"
            R"("image_style":"高级电商摄影、主体真实、排版清晰","main_image_count":5,"manufacturers":[],)"
            R"("product_id":null,"product_name":"","requested_by":"operator","scene_image_count":0,)"
            R"("source_images":[],"store_id":"1","target_audience":"","target_platform":"","tone":"",)"
            R"("variants":null,"workflow_action":"identify"})");
}

TEST(ListingInputs, DraftInputReading) {
  // The array form with all 22 elements in field order, id first and store id second, which is not
  // the sorted order of the stored copy. The closing bracket is left off so that one row can close
  // it and another can add a 23rd element.
  const std::string twenty_two =
      R"([null,"1",null,"","","","",[],null,[],"","",5,8,0,"s","",true,"identify",false,null,"operator")";
  // Null is accepted for the optional members but not for those with a plain default: a null
  // generate_images is an error, while leaving it out is fine. Key names must match exactly. A
  // short array is filled with defaults up to the first element that has none, so both an empty
  // array and one holding only an id report length 1, the position of the store id.
  expect_cases<GenerateListingDraftInput>({
      {R"({"store_id":""})", "ok"},
      {"{}", "missing field `store_id`"},
      {R"({"store_id":null})", "invalid type: null, expected a string"},
      {R"({"StoreId":"1","store-id":"1"})", "missing field `store_id`"},
      {R"({"store_id":"1","main_image_count":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"store_id":"1","main_image_count":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"store_id":"1","main_image_count":-3,"detail_image_count":-9223372036854775808})", "ok"},
      {R"({"store_id":"1","scene_image_count":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"store_id":"1","generate_images":null})", "invalid type: null, expected a boolean"},
      {R"({"store_id":"1","facts_confirmed":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"store_id":"1","id":null,"product_id":null,"fact_corrections":null})", "ok"},
      {R"({"store_id":"1","source_images":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"store_id":"1","manufacturers":"a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"store_id":"1","variants":{"variants":[{"manufacturer":"m"}]}})", "ok"},
      {R"({"store_id":"1","variants":"plain"})", "ok"},
      {R"({"store_id":"1","fact_corrections":{"brand":"b"}})", "missing field `product_name`"},
      {R"({"store_id":"1","fact_corrections":{"product_name":"p"}})", "ok"},
      {R"({"store_id":"1","fact_corrections":"p"})",
       "invalid type: string \"p\", expected struct ListingFactCorrections"},
      {R"({"store_id":"1","fact_corrections":[]})",
       "invalid length 0, expected struct ListingFactCorrections with 5 elements"},
      {R"({"store_id":"1","fact_corrections":["p","b","m","t",[],1]})", kTrailing,
       "invalid length 6, expected fewer elements in array"},
      {R"(["","1"])", "ok"},
      {R"(["x"])", "invalid length 1, expected struct GenerateListingDraftInput with 22 elements"},
      {"[]", "invalid length 1, expected struct GenerateListingDraftInput with 22 elements"},
      {twenty_two + "]", "ok"},
      {twenty_two + ",1]", kTrailing, "invalid length 23, expected fewer elements in array"},
      {R"("1")", "invalid type: string \"1\", expected struct GenerateListingDraftInput"},
  });

  // An empty id is still a present id, unlike null, and the elements after the store id take their
  // defaults.
  auto array = json::from_text<GenerateListingDraftInput>(R"(["","1"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->id, std::optional<std::string>(""));
  EXPECT_EQ(array->store_id, "1");
  // Reading does not clamp counts: -3 is kept and written back as -3. The planner deals with it
  // later, where a main count of -3 still gives one hero image.
  auto negative = json::from_text<GenerateListingDraftInput>(R"({"store_id":"1","main_image_count":-3})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->main_image_count, -3);
  EXPECT_EQ(json::to_value(*negative).as_object().at("main_image_count"), json::Value(-3LL));
  // The wrapper object around the variants is kept as it came; reading neither unwraps nor checks
  // it.
  auto held = json::from_text<GenerateListingDraftInput>(R"({"store_id":"1","variants":{"variants":[{"m":1}]}})");
  ASSERT_TRUE(held);
  EXPECT_EQ(json::to_text(held->variants), R"({"variants":[{"m":1}]})");
  // In the array form the product name comes first, while the written object sorts its keys and
  // starts with brand. The one element given therefore lands in product_name, and the other four
  // fields are empty.
  auto corrected = json::from_text<GenerateListingDraftInput>(R"({"store_id":"1","fact_corrections":["p"]})");
  ASSERT_TRUE(corrected);
  ASSERT_TRUE(corrected->fact_corrections);
  EXPECT_EQ(json::to_text(write_listing_fact_corrections(*corrected->fact_corrections)),
            R"({"brand":"","facts":[],"model":"","product_name":"p","product_type":""})");
}

TEST(ListingInputs, ImageAndReviewInputsReading) {
  // When both fields are missing, the draft id is named first. The stage is read as free text, so
  // SET passes here, and unknown keys such as extra are ignored whatever they hold. In the row
  // with two bad values, the second column names the one that stands first in the text.
  expect_cases<GenerateListingImagesInput>({
      {R"({"draft_id":"d"})", "missing field `stage`"},
      {"{}", "missing field `draft_id`"},
      {R"({"draftId":"d","stage":"sample"})", "missing field `draft_id`"},
      {R"({"draft_id":"d","stage":"SET","extra":[1,{"a":[]}]})", "ok"},
      {R"(["d"])", "invalid length 1, expected struct GenerateListingImagesInput with 2 elements"},
      {R"(["d","s","x"])", kTrailing, "invalid length 3, expected fewer elements in array"},
      // The first bad value whose key sorts first; a type error before a missing field.
      {R"({"stage":5,"draft_id":7})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `7`, expected a string"},
      {R"({"stage":5})", "invalid type: integer `5`, expected a string"},
      {R"("d")", "invalid type: string \"d\", expected struct GenerateListingImagesInput"},
  });
  // A struct with a single field still accepts the array form, and the message then says element
  // in the singular.
  expect_cases<ConfirmListingSampleInput>({
      {R"(["d"])", "ok"},
      {"[]", "invalid length 0, expected struct ConfirmListingSampleInput with 1 element"},
      {"null", "invalid type: null, expected struct ConfirmListingSampleInput"},
  });
  expect_cases<ResearchListingReferencesInput>({
      {R"({"draft_id":"d"})", "ok"},
      {"[]", "invalid length 0, expected struct ResearchListingReferencesInput with 1 element"},
      {"true", "invalid type: boolean `true`, expected struct ResearchListingReferencesInput"},
  });
  // The candidate ids and the rights confirmation may be left out but are never converted from
  // another type: null is no empty list, and neither 1 nor the text true counts as a confirmation.
  expect_cases<ConfirmListingReferencesInput>({
      {R"({"draft_id":"d"})", "ok"},
      {R"(["d"])", "ok"},
      {R"({"draft_id":"d","candidate_ids":null})", "invalid type: null, expected a sequence"},
      {R"({"draft_id":"d","usage_rights_confirmed":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"draft_id":"d","usage_rights_confirmed":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"draft_id":"d","candidate_ids":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"(["d",[],true,1])", kTrailing, "invalid length 4, expected fewer elements in array"},
  });
  // Here the draft is named by id, so a draft_id does not fill it. Note and reviewer may be absent
  // or null, which is why two elements are enough for the array form, while one element lacks the
  // decision.
  expect_cases<ReviewListingDraftInput>({
      {R"(["d","approve"])", "ok"},
      {R"({"id":"d","decision":"approve","reviewer":null})", "ok"},
      {R"({"id":"d","decision":1})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"d","decision":"a","note":1})", "invalid type: integer `1`, expected a string"},
      {R"({"draft_id":"d","decision":"approve"})", "missing field `id`"},
      {R"(["d"])", "invalid length 1, expected struct ReviewListingDraftInput with 4 elements"},
      {R"(["d","a","n","r","x"])", kTrailing, "invalid length 5, expected fewer elements in array"},
  });
  // The index is a signed 64-bit integer. Thus -3 reads, 2.0 is refused although it is a whole
  // number, and 18446744073709551615 is an integer but out of range. Whether an item with that
  // index exists is not decided by reading.
  expect_cases<AdjustListingImageInput>({
      {R"({"draft_id":"d","kind":"main","index":-3,"instruction":"i"})", "ok"},
      {R"({"draft_id":"d","kind":"main","index":2.0,"instruction":"i"})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"draft_id":"d","kind":"main","index":18446744073709551615,"instruction":"i"})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"draft_id":"d","kind":"main","index":"2","instruction":"i"})", "invalid type: string \"2\", expected i64"},
      {R"({"draft_id":"d","kind":"main","index":1})", "missing field `instruction`"},
      {R"(["d","main",1])", "invalid length 3, expected struct AdjustListingImageInput with 4 elements"},
  });
  // All three fields are required, and an index of 0 is read without complaint.
  expect_cases<RestoreListingImageVersionInput>({
      {R"({"draft_id":"d","kind":"main","index":0})", "ok"},
      {R"(["d","main"])", "invalid length 2, expected struct RestoreListingImageVersionInput with 3 elements"},
      {R"(["d","main",1,2])", kTrailing, "invalid length 4, expected fewer elements in array"},
      {R"({"draft_id":"d","kind":null,"index":1})", "invalid type: null, expected a string"},
  });
  // A path with outer and inner spaces is accepted by the reader.
  expect_cases<ImportListingPhotoInput>({
      {R"({"source_path":" /a b "})", "ok"},
      {"[]", "invalid length 0, expected struct ImportListingPhotoInput with 1 element"},
      {"{}", "missing field `source_path`"},
  });

  // Note and reviewer are both optional texts next to each other, so this checks that the array
  // form does not swap them.
  auto review = json::from_text<ReviewListingDraftInput>(R"(["d","approve","n","r"])");
  ASSERT_TRUE(review);
  EXPECT_EQ(review->note, std::optional<std::string>("n"));
  EXPECT_EQ(review->reviewer, std::optional<std::string>("r"));
  // The short form leaves both optionals without a value, not with an empty text.
  auto bare = json::from_text<ReviewListingDraftInput>(R"(["d","approve"])");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->note);
  EXPECT_FALSE(bare->reviewer);
  // Left-out rights count as not confirmed, so a caller has to state the confirmation explicitly.
  auto references = json::from_text<ConfirmListingReferencesInput>(R"(["d"])");
  ASSERT_TRUE(references);
  EXPECT_TRUE(references->candidate_ids.empty());
  EXPECT_FALSE(references->usage_rights_confirmed);
}

}  // namespace
}  // namespace lumora::listing
