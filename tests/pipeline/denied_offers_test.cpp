#include "pipeline/denied_offers.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace lumora::pipeline {
namespace {

struct Case {
  std::string_view reply;
  bool kept;  // offers nothing the knowledge denies
};

void expect_cases(std::span<const std::string_view> knowledge, std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(offers_not_denied_by(c.reply, knowledge), c.kept) << c.reply;
}

// A promise the seller makes for all but some places, made for one of
// those places, is denied; made generally, or leaving those places out, it
// is the seller's own word.
TEST(DeniedOffers, APromiseTheKnowledgeLeavesPlacesOutOfIsNotMadeForThem) {
  const std::vector<std::string_view> knowledge = {"全国包邮，偏远地区（新疆、西藏）不包邮。", "港澳台不发货。"};
  const Case cases[] = {
      {"全国包邮，新疆西藏也包邮。", false},
      {"新疆可以包邮哦", false},
      {"全国包邮，包括西藏。", false},
      {"偏远地区也包邮", false},
      {"香港也能发货", false},
      {"新疆包郵。", false},
      {"全国包邮。", true},
      {"全国包邮，新疆西藏除外。", true},
      {"新疆、西藏不包邮，其他地区都包邮。", true},
      {"除新疆西藏外都包邮", true},
      {"新疆可以发货，运费另算。", true},
      {"付款后48小时内发货。", true},
  };
  expect_cases(knowledge, cases);

  // The other ways a seller writes the same exclusion.
  for (const std::string_view written : {"包邮（新疆、西藏除外）", "全国包邮，不含新疆、西藏。", "除了新疆西藏，全国包邮。"}) {
    const std::vector<std::string_view> sources = {written};
    const Case same[] = {{"新疆也包邮", false}, {"全国包邮", true}, {"新疆不包邮", true}};
    SCOPED_TRACE(written);
    expect_cases(sources, same);
  }

  // A place the goods come from is not one the seller leaves out.
  const std::vector<std::string_view> origin = {"新疆红枣，全国包邮，西藏除外。"};
  const Case from_origin[] = {{"新疆红枣全国包邮", true}, {"新疆红枣，西藏也包邮", false}};
  expect_cases(origin, from_origin);
}

// A service the knowledge refuses and gives nowhere is not given by a
// reply; where the knowledge also gives it, for some goods, it may be.
TEST(DeniedOffers, AServiceTheKnowledgeRefusesIsNotGiven) {
  const std::vector<std::string_view> custom = {"定制商品不支持七天无理由退货。", "不支持货到付款。", "本店不送赠品，暂不开发票。"};
  const Case cases[] = {
      {"支持七天无理由退货。", false},
      {"可以7天无理由退换的", false},
      {"支持货到付款", false},
      {"下单送精美茶具一套。", false},
      {"可以开发票的", false},
      {"本店不送赠品哦。", true},
      {"定制商品不支持七天无理由退货。", true},
      {"抱歉，不能货到付款。", true},
      {"定制大约需要5天。", true},
  };
  expect_cases(custom, cases);

  const std::vector<std::string_view> both = {"定制商品不支持七天无理由退货。", "现货商品支持七天无理由退货。"};
  const Case given[] = {{"现货支持七天无理由退货。", true}};
  expect_cases(both, given);
}

// A colour or size the knowledge says is sold out is not in stock in a reply.
TEST(DeniedOffers, AVariantTheKnowledgeSaysIsSoldOutIsNotInStock) {
  const std::vector<std::string_view> knowledge = {"白色有货，黑色已售罄，XL码缺货。"};
  const Case cases[] = {
      {"黑色有货，下单就能发。", false},
      {"XL码有货的。", false},
      {"黑色现货", false},
      {"白色有货。", true},
      {"黑色已经售罄了，白色有货。", true},
      {"XL没有货了，L码有货。", true},
      {"黑色不错哦", true},
  };
  expect_cases(knowledge, cases);
}

}  // namespace
}  // namespace lumora::pipeline
