// Reading and writing reference candidates: every field required, strict
// types, an integer confidence read as a double, both forms, and a list that
// fails as a whole.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "listing/reference_candidate.h"
#include "product_engine/record_cases.h"

namespace lumora::listing {
namespace {

using product_engine::testing::expect_cases;

// All thirteen fields are present, and confidence is deliberately the integer 1, so a plain read
// also covers the conversion to double. The failing cases are cut from this text by with().
const std::string kWhole =
    R"({"id":"reference-1","title":"t","pageUrl":"https://a.example/p","imageUrl":"https://a.example/i.png",)"
    R"("sourceDomain":"a.example","resourceRef":"asset://listing-assets/references/d/reference-x.png",)"
    R"("localPath":"/h/x.png","angle":"front","sameProduct":true,"confidence":1,"observedBrand":"B",)"
    R"("observedModel":"M","issues":[]})";

// Swaps the first occurrence of one fragment. When the fragment is absent, find gives npos and
// replace throws out_of_range, so a pattern that no longer fits kWhole breaks the test instead of
// quietly testing the unchanged text.
std::string with(std::string_view from, std::string_view to) {
  std::string text = kWhole;
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(ReferenceCandidate, Reading) {
  // The array form gives values by position in field order; these twelve stop before issues, so
  // the length is refused rather than the last field defaulted.
  const std::string twelve = R"(["i","t","p","u","d","r","l","a",false,0,"b","m"])";
  // An unknown member is skipped whatever its depth, while null, a wrong type or a missing field
  // is an error. Even the text "true" does not pass for a boolean.
  expect_cases<ListingReferenceCandidate>({
      {kWhole, "ok"},
      {with(R"("id":)", R"("zz":{"deep":[[1]]},"id":)"), "ok"},
      {with(R"("observedBrand":"B")", R"("observedBrand":null)"), "invalid type: null, expected a string"},
      {with(R"("issues":[])", R"("issues":"bad")"), "invalid type: string \"bad\", expected a sequence"},
      {with(R"(,"issues":[])", ""), "missing field `issues`"},
      {with(R"("sameProduct":true)", R"("sameProduct":"true")"), "invalid type: string \"true\", expected a boolean"},
      {R"(["i","t","p","u","d","r","l","a",false,0.5,"b","m",["x"]])", "ok"},
      {twelve, "invalid length 12, expected struct ListingReferenceCandidate with 13 elements"},
      {R"(["i","t","p","u","d","r","l","a",false,0.5,"b","m",[],1])", "trailing characters",
       "invalid length 14, expected fewer elements in array"},
  });
  auto read = json::from_text<ListingReferenceCandidate>(kWhole);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->confidence, 1.0);
  EXPECT_EQ(read->page_url, "https://a.example/p");
}

TEST(ReferenceCandidate, ListsRoundTripAndFailWhole) {
  // Default values go through the round trip too: empty texts, false and 0.0 must be written out,
  // because the reader refuses a missing field.
  ListingReferenceCandidate empty_texts;
  ListingReferenceCandidate full = *json::from_text<ListingReferenceCandidate>(kWhole);
  full.issues = {"模型未返回该候选图的结论"};
  const json::Value written = reference_candidates_to_json({full, empty_texts});
  // Stored with keys in byte order, nothing omitted.
  EXPECT_EQ(json::to_text(reference_candidate_to_json(empty_texts)),
            R"({"angle":"","confidence":0.0,"id":"","imageUrl":"","issues":[],"localPath":"","observedBrand":"",)"
            R"("observedModel":"","pageUrl":"","resourceRef":"","sameProduct":false,"sourceDomain":"","title":""})");
  auto back = reference_candidates_from_json(written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (std::vector<ListingReferenceCandidate>{full, empty_texts}));

  EXPECT_TRUE(reference_candidates_from_json(*json::parse("[]"))->empty());
  auto object = reference_candidates_from_json(*json::parse(kWhole));
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error(), "invalid type: map, expected a sequence");
  // The first element is valid and only the second has a numeric id, so an error here shows that
  // no partial list is returned.
  auto one_bad = reference_candidates_from_json(*json::parse("[" + kWhole + "," + with("\"id\":\"reference-1\"", "\"id\":1") + "]"));
  ASSERT_FALSE(one_bad);
  EXPECT_EQ(one_bad.error(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace lumora::listing
