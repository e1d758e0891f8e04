#include "pipeline/warranty_terms.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace lumora::pipeline {
namespace {

TEST(WarrantyTerms, ReadsTheWarrantyATextGivesInDays) {
  struct Case {
    std::string_view text;
    std::vector<long> days;
  };
  const Case cases[] = {
      {"本品保修一年。", {365}},
      {"质保2年", {730}},
      {"享受12个月质保", {360}},
      {"保修期为半年", {}},
      {"保修期90天", {90}},
      {"终身保修", {kLifetimeWarrantyDays}},
      {"一年保修，七天无理由退货", {365}},
      {"7天无理由，保修一年", {365}},
      {"保固兩年", {730}},
      {"付款后48小时内发货", {}},
      {"保修请联系客服", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(warranty_terms_days(c.text), c.days) << c.text;
}

TEST(WarrantyTerms, AReplyIsHeldToTheWarrantyItsSourcesGive) {
  const std::vector<std::string_view> sources = {"【售后】本品保修一年，人为损坏不在保修范围。"};
  for (const std::string_view agrees : {"保修一年哦", "质保1年", "一年内免费保修", "人为损坏不保修"}) {
    EXPECT_TRUE(warranty_terms_named_by(agrees, sources)) << agrees;
  }
  for (const std::string_view differs : {"保修两年", "质保三年", "终身保修", "保修2年，放心买"}) {
    EXPECT_FALSE(warranty_terms_named_by(differs, sources)) << differs;
  }
}

}  // namespace
}  // namespace lumora::pipeline
