// Model text matching: the one reduction of titles, brands and models, and
// the same-model decisions of identity and research candidates at their
// thresholds.
#include <gtest/gtest.h>

#include "listing/model_text_matching.h"

namespace lumora::listing {
namespace {

ai_tasks::ReviewedListingReference verdict(bool same, double confidence, std::string brand, std::string model) {
  ai_tasks::ReviewedListingReference v;
  v.same_product = same;
  v.confidence = confidence;
  v.observed_brand = std::move(brand);
  v.observed_model = std::move(model);
  return v;
}

TEST(ModelTextMatching, MatchKeyKeepsLettersAndDigitsLowered) {
  const struct {
    std::string_view text, key;
  } cases[] = {
      {"X3-Pro Max", "x3promax"},
      {"电动牙刷 2.0", "电动牙刷20"},
      {"Ab-12 Pro", "ab12pro"},
      {" - / ", ""},
      {"", ""},
      {"ＡＢ１２", "ａｂ１２"},      // full-width letters and digits stay, lowered
      {"ÀÉ\u2167①", "àé\u2177①"},  // letter numbers lower; other numbers kept
      {"\u0130x", "i\u0307x"},      // a full lower-case mapping of several characters
      {"a\xff" "b", "ab"},          // a byte that is no character is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(match_key(c.text), c.key) << c.text;
}

TEST(ModelTextMatching, NormalizedTextContains) {
  EXPECT_TRUE(normalized_text_contains("Acme X3-Pro 电动牙刷", "x3 pro"));
  EXPECT_TRUE(normalized_text_contains("ACME X3PRO", "X3-Pro"));
  EXPECT_FALSE(normalized_text_contains("Acme 电动牙刷", "X3 Pro"));
  EXPECT_FALSE(normalized_text_contains("Acme", "   "));
  EXPECT_FALSE(normalized_text_contains("", "   "));
  EXPECT_FALSE(normalized_text_contains("", "--"));
}

TEST(ModelTextMatching, IdentityCandidate) {
  const struct {
    std::string_view title;
    ai_tasks::ReviewedListingReference verdict;
    bool matches;
  } cases[] = {
      {"Acme X3-Pro 电动牙刷", verdict(true, 0.92, "", "x3 pro"), true},
      {"Acme X3-Pro 电动牙刷", verdict(true, 0.9199, "", "x3 pro"), false},
      {"Acme X3-Pro 电动牙刷", verdict(false, 0.99, "", "x3 pro"), false},
      {"Acme 电动牙刷", verdict(true, 0.97, "Acme", "X3-Pro"), false},  // title names only brand and type
      {"Acme x3 pro 电动牙刷", verdict(true, 0.97, "Acme", "X3-Pro"), true},
      {"Acme - 电动牙刷", verdict(true, 1.0, "", " - - "), false},  // a model with no letter or digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identity_candidate_matches_model(c.title, c.verdict), c.matches)
        << c.title << " / " << c.verdict.observed_model << " @ " << c.verdict.confidence;
  }
}

TEST(ModelTextMatching, ResearchCandidate) {
  const struct {
    std::string_view brand, model, title;
    ai_tasks::ReviewedListingReference verdict;
    bool matches;
  } cases[] = {
      {"Acme", "X3 Pro", "anything", verdict(true, 0.9, "", "X3PRO"), true},
      {"Acme", "X3 Pro", "Acme X3 Pro", verdict(true, 0.9, "", "X3 Pro Max"), false},
      {"Acme", "X3 Pro", "Acme x3pro 牙刷", verdict(true, 0.9, "", ""), true},
      {"Acme", "X3 Pro", "Acme 牙刷", verdict(true, 0.9, "", ""), false},
      {"Acme", "X3 Pro", "t", verdict(true, 0.9, "ACME Inc.", "x3-pro"), true},
      {"Acme Tech", "X3 Pro", "t", verdict(true, 0.9, "acme", "x3-pro"), true},  // either way round
      {"Acme", "X3 Pro", "t", verdict(true, 0.9, "Bolt", "x3-pro"), false},
      {"", "X3 Pro", "t", verdict(true, 0.9, "Bolt", "x3-pro"), true},  // no expected brand: no brand test
      {"Acme", "", "t", verdict(true, 0.9, "", "anything"), true},      // no expected model: no model test
      {"Acme", "X3 Pro", "t", verdict(true, 0.85, "", "X3PRO"), true},
      {"Acme", "X3 Pro", "t", verdict(true, 0.849, "", "X3PRO"), false},
      {"Acme", "X3 Pro", "t", verdict(false, 1.0, "", "X3PRO"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(research_candidate_matches_model(c.brand, c.model, c.title, c.verdict), c.matches)
        << c.brand << " " << c.model << " / " << c.title << " / " << c.verdict.observed_brand << " "
        << c.verdict.observed_model << " @ " << c.verdict.confidence;
  }
}

}  // namespace
}  // namespace lumora::listing
