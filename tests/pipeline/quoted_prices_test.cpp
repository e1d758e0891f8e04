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
}

}  // namespace
}  // namespace lumora::pipeline
