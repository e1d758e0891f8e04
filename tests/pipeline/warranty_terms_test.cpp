/*
 * Reads warranty periods from Chinese text as day counts and holds a reply to the periods its
 * sources give. Months count as 30 days and years as 360, so different wordings of one period
 * compare equal. Shelf life and return windows are compared too, each against its own kind.
 */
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
  // 365 days folds to 360, so it equals one year and 12 months. Half a year yields no value, and
  // neither a return window nor a sending time is taken for a warranty.
  const Case cases[] = {
      {"本品保修一年。", {360}},
      {"质保2年", {720}},
      {"享受12个月质保", {360}},
      {"质保365天", {360}},
      {"保修期为半年", {}},
      {"保修期90天", {90}},
      {"终身保修", {kLifetimeWarrantyDays}},
      {"一年保修，七天无理由退货", {360}},
      {"7天无理由，保修一年", {360}},
      {"保固兩年", {720}},
      {"付款后48小时内发货", {}},
      {"保修请联系客服", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(warranty_terms_days(c.text), c.days) << c.text;
}

TEST(WarrantyTerms, AReplyIsHeldToTheWarrantyItsSourcesGive) {
  const std::vector<std::string_view> sources = {"【售后】本品保修一年，人为损坏不在保修范围。"};
  // The last reply names no period, so it has nothing that could contradict the source.
  for (const std::string_view agrees : {"保修一年哦", "质保1年", "一年内免费保修", "人为损坏不保修"}) {
    EXPECT_TRUE(warranty_terms_named_by(agrees, sources)) << agrees;
  }
  for (const std::string_view differs : {"保修两年", "质保三年", "终身保修", "保修2年，放心买"}) {
    EXPECT_FALSE(warranty_terms_named_by(differs, sources)) << differs;
  }

  // The shelf life and the return window are held each to its own kind.
  const std::vector<std::string_view> food = {"【保质期】12个月，支持7天无理由退货，一年保修。"};
  struct Case {
    std::string_view reply;
    bool named;
  };
  // "保质期7天" is refused although the source has a 7, because that 7 belongs to returns. "质保12个月"
  // passes through "一年保修": 12 × 30 = 360.
  const Case food_cases[] = {
      {"保质期一年", true},           {"保质期12个月哦", true},   {"12个月保质期", true},
      {"保质期365天", true},          {"七天无理由退货", true},   {"支持7天无理由退换", true},
      {"质保12个月", true},
      {"保质期18个月", false},        {"保质期两年", false},      {"支持30天无理由退货", false},
      {"15天包换", false},            {"保质期7天", false},
      // A window refused is none given.
      {"定制款不支持30天无理由退货", true},
  };
  for (const Case& c : food_cases) EXPECT_EQ(warranty_terms_named_by(c.reply, food), c.named) << c.reply;

  // A year and a half is eighteen months.
  const std::vector<std::string_view> tea = {"保质期18个月，建议冷藏保存。"};
  // The "半" must be read with the year: stopping at "一年" would give twelve months, which the last
  // case shows is refused.
  const Case tea_cases[] = {{"保质期一年半，建议冷藏保存哦。", true}, {"保质期1年半", true}, {"保质期一年", false}};
  for (const Case& c : tea_cases) EXPECT_EQ(warranty_terms_named_by(c.reply, tea), c.named) << c.reply;
}

}  // namespace
}  // namespace lumora::pipeline
