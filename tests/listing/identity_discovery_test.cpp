// Identity discovery's own rules: the query built from a recognition, the
// merge of verdicts into candidates and the choice of a model.
#include <gtest/gtest.h>

#include "common/json/json.h"
#include "listing/identity_discovery.h"

namespace lumora::listing {
namespace {

// Terms run in a fixed order: brand, product type, category, name hint, visible texts, visual
// features, then the closing words.
TEST(IdentityDiscovery, QueryTerms) {
  ai_tasks::RecognizedListingPhoto acme;
  acme.brand = "Acme";
  acme.product_type = "电动牙刷";
  acme.category = "个护";
  acme.visible_text = {"Acme", "X3 Pro"};
  // The placeholder hint adds no term, and the visible text "Acme" is dropped because the brand
  // already supplied it.
  EXPECT_EQ(build_identity_query(acme, "待识别商品"), "Acme 电动牙刷 个护 X3 Pro 商品型号 多角度图");
  // A real hint is trimmed and stands between the category and the feature texts.
  EXPECT_EQ(build_identity_query(acme, " 牙刷 "), "Acme 电动牙刷 个护 牙刷 X3 Pro 商品型号 多角度图");

  // Four feature texts at most, repeats and all; blank entries do not count.
  ai_tasks::RecognizedListingPhoto features;
  features.brand = "B";
  features.visible_text = {" ", "B", "t1", "t2"};
  features.visual_features = {"f1", "f2"};
  // The blank entry takes no slot, but "B" does even though it repeats the brand and is not
  // written again. The four slots are therefore B, t1, t2 and f1, and f2 is left out.
  EXPECT_EQ(build_identity_query(features, ""), "B t1 t2 f1 商品型号 多角度图");

  // The closing words are added even when already present; the cut counts characters.
  ai_tasks::RecognizedListingPhoto long_brand;
  long_brand.brand = std::string(300, 'a');
  long_brand.product_type = "商品型号";
  const std::string query = build_identity_query(long_brand, "");
  EXPECT_EQ(query, std::string(220, 'a'));
  long_brand.brand = std::string(207, 'a');
  // 207 letters, a space and four characters make 212; a second space and four more make 217; one
  // more space leaves room for two characters of the last word, 220 in all. Counting UTF-8 bytes
  // would cut earlier, since each Chinese character takes three.
  EXPECT_EQ(build_identity_query(long_brand, ""), std::string(207, 'a') + " 商品型号 商品型号 多角");
}

TEST(IdentityDiscovery, WithoutCluesNothingIsSearched) {
  ai_tasks::RecognizedListingPhoto none;
  // A product name and a name hint do not count as clues, even together, so the call must stop
  // before any search.
  none.product_name = "牙刷";
  IdentityDiscoveryRequest request{.recognized = none, .name_hint = "牙刷", .draft_id = "d"};
  // The search base is unroutable: reaching it would give another error.
  WebReferenceServices services;
  services.search_base = "https://127.0.0.1:9";
  auto answer = discover_product_identity(services, request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNoIdentityClues);
}

// The id has the same form as the ids given to the verdicts below, because verdicts are joined to
// candidates by id.
ListingReferenceCandidate downloaded(int n, std::string title) {
  ListingReferenceCandidate c;
  c.id = "identity-candidate-" + std::to_string(n);
  c.title = std::move(title);
  c.local_path = "/x/" + std::to_string(n) + ".png";
  return c;
}

// The brand is padded with blanks, so the choice of a candidate has to trim it to answer "Acme".
ai_tasks::ReviewedListingReference verdict(std::string id, bool same, double confidence, std::string model) {
  ai_tasks::ReviewedListingReference v;
  v.id = std::move(id);
  v.same_product = same;
  v.confidence = confidence;
  v.observed_brand = " Acme ";
  v.observed_model = std::move(model);
  v.angle = "front";
  v.issues = {"i"};
  return v;
}

TEST(IdentityDiscovery, CandidatesAndChoice) {
  std::vector<ListingReferenceCandidate> candidates = {downloaded(1, "Acme X3 Pro 牙刷"),
                                                       downloaded(2, "Acme X3 Pro"), downloaded(3, "Acme 牙刷"),
                                                       downloaded(4, "Acme X3-Pro")};
  // Candidate 3 has the highest confidence of the real candidates, yet must lose because its title
  // does not carry the observed model. Candidate 4 has no verdict, and the verdict for 9 must not
  // be given to it by position.
  const std::vector<ai_tasks::ReviewedListingReference> verdicts = {
      verdict("identity-candidate-1", true, 0.95, " X3 Pro "),
      verdict("identity-candidate-2", true, 0.95, "x3pro"),
      verdict("identity-candidate-3", true, 0.97, "X3-Pro"),  // title lacks the model
      verdict("identity-candidate-9", true, 1.0, "X3 Pro"),   // no such candidate
  };
  IdentityDiscovery discovery{.query = "q"};
  discovery.candidates = build_identity_candidates(candidates, verdicts);
  ASSERT_EQ(discovery.candidates.size(), 4u);
  EXPECT_TRUE(discovery.candidates[0].same_product);
  // The observed "x3pro" agrees with the title's "X3 Pro", so case and spacing do not matter in
  // that comparison.
  EXPECT_TRUE(discovery.candidates[1].same_product);
  EXPECT_FALSE(discovery.candidates[2].same_product);
  // A candidate without a verdict stays in the list, but with values that rule it out and an issue
  // that says why.
  const ListingReferenceCandidate& missing = discovery.candidates[3];
  EXPECT_EQ(missing.angle, "unknown");
  EXPECT_EQ(missing.confidence, 0.0);
  EXPECT_FALSE(missing.same_product);
  EXPECT_EQ(missing.issues, std::vector<std::string>{"视觉核验没有返回此候选，已拒绝使用"});
  EXPECT_EQ(discovery.candidates[0].observed_model, " X3 Pro ");  // kept as the verdict gave it

  choose_identity_candidate(discovery);
  EXPECT_EQ(discovery.selected_model, "x3pro");  // the later of two at 0.95
  EXPECT_EQ(discovery.selected_brand, "Acme");
  // The 0.97 of the rejected candidate 3 does not count here.
  EXPECT_EQ(discovery.confidence, 0.95);

  // The discovery still holds "x3pro" and 0.95 from the first choice, so the empty results below
  // show that choosing again clears an earlier selection.
  discovery.candidates = build_identity_candidates(candidates, {});
  choose_identity_candidate(discovery);
  EXPECT_EQ(discovery.selected_model, "");
  EXPECT_EQ(discovery.confidence, 0.0);
}

TEST(IdentityDiscovery, WorkflowDocuments) {
  IdentityDiscovery discovery{.query = "q", .selected_brand = "Acme", .selected_model = "X3", .confidence = 0.93};
  discovery.candidates = {downloaded(1, "t")};
  const json::Value answered = identity_discovery_to_json(discovery, "VERIFIED_MODEL", "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(json::to_text(*answered.find("candidateCount")), "1");
  EXPECT_EQ(answered.find("candidates")->size(), 1u);
  EXPECT_EQ(answered.find("status")->as_string(), "VERIFIED_MODEL");
  // An exact key count, so a key added to the document or dropped from it fails here.
  EXPECT_EQ(answered.size(), 8u);
  // The whole text is compared, which also fixes the key order and the absence of further keys.
  EXPECT_EQ(json::to_text(blocked_identity_discovery_json("r", "2026-01-01T00:00:00.000Z")),
            R"({"candidates":[],"reason":"r","searchedAt":"2026-01-01T00:00:00.000Z","status":"BLOCKED"})");
}

}  // namespace
}  // namespace lumora::listing
