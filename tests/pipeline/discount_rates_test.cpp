/*
 * Checks how Chinese discount wording is read as the percentage of the price still paid, and how a
 * reply is compared with its sources. 9折 reads as 90 and 8.5折 as 85, whatever the digit style, so
 * spellings compare as equal numbers.
 */
#include "pipeline/discount_rates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::pipeline {
namespace {

TEST(DiscountRates, ReadsTheDiscountsATextGivesInPerCent) {
  struct Case {
    std::string text;
    std::vector<long> percent;
  };
  const Case cases[] = {
      {"本月满200元打9折", {90}},
      {"会员85折，新客8.5折，老客八五折", {85, 85, 85}},
      {"全场五折，第二件八点五 折", {50, 85}},
      {"现价打９折", {90}},
      {"打七五折，玖折，捌伍折", {75, 90, 85}},
      // No figure right before 折, or a figure of three digits: no rate.
      {"不打折，折扣以页面为准", {}},
      {"这款是折叠款，5折叠起来很小", {}},
      {"满200元减100折现", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(discount_rates_percent(c.text), c.percent) << c.text;
}

TEST(DiscountRates, AReplyIsHeldToTheDiscountsItsSourcesGive) {
  const std::vector<std::string_view> sources = {"本月满200元打9折。", "八五折仅限会员"};
  EXPECT_TRUE(discount_rates_named_by("满200元可以打九折", sources));
  EXPECT_TRUE(discount_rates_named_by("会员8.5折", sources));
  EXPECT_TRUE(discount_rates_named_by("优惠以页面为准", sources));
  // The sources give 90 and 85; 5折 reads as 50, which neither holds.
  EXPECT_FALSE(discount_rates_named_by("现在全场打5折", sources));
  EXPECT_FALSE(discount_rates_named_by("满200元打8折", sources));
}

}  // namespace
}  // namespace lumora::pipeline
