#include "pipeline/quoted_prices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::pipeline {
namespace {

TEST(QuotedPrices, ReadsThePricesATextQuotesInFen) {
  struct Case {
    std::string text;
    std::vector<long> fen;
  };
  const Case cases[] = {
      {"每盒59元", {5900}},
      {"每盒五十九元，两盒一百块", {5900, 10000}},
      {"现价￥４９.９，原价 68 元", {4990, 6800}},
      {"¥ 128到手", {12800}},
      {"三元一包", {300}},
      // Thousands and 万 belong to the price: "¥1,299" is no 1 yuan, "1.5万元" no figure left unread.
      {"整箱¥1,299，十箱12,800元", {129900, 1280000}},
      {"十箱1.2万元，百箱 12.345 万元", {1200000, 12345000}},
      {"型号3,25元", {2500}},
      // The full-width comma parts a list: no thousands are read after it.
      {"三档：59，129，199元", {19900}},
      {"12万人好评", {}},
      // Figures without a currency are no prices; a long run of digits is a number, not an amount.
      {"买2盒发顺丰，24小时发货", {}},
      {"订单号1234567890123元", {}},
      {"元旦前发货", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_prices_fen(c.text), c.fen) << c.text;
}

TEST(QuotedPrices, AReplyIsHeldToThePricesItsSourcesQuote) {
  const std::vector<std::string_view> sources = {"【价格】每盒59元，两盒100元。", "价格多少"};
  EXPECT_TRUE(quoted_prices_named_by("每盒五十九元哦", sources));
  EXPECT_TRUE(quoted_prices_named_by("59.00元一盒，两盒一百元", sources));
  EXPECT_TRUE(quoted_prices_named_by("价格以页面为准", sources));
  EXPECT_FALSE(quoted_prices_named_by("每盒49元", sources));
  EXPECT_FALSE(quoted_prices_named_by("59元一盒，三盒150元", sources));
  EXPECT_FALSE(quoted_prices_named_by("￥５９.５", sources));

  const std::vector<std::string_view> thousands = {"整箱1,299元，十箱1.2万元。"};
  EXPECT_TRUE(quoted_prices_named_by("整箱¥1,299", thousands));
  EXPECT_TRUE(quoted_prices_named_by("十箱12,000元", thousands));
  EXPECT_FALSE(quoted_prices_named_by("整箱2,299元", thousands));
  EXPECT_FALSE(quoted_prices_named_by("十箱1.5万元", thousands));
}

}  // namespace
}  // namespace lumora::pipeline
