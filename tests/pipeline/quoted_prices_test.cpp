#include "pipeline/quoted_prices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/denied_offers.h"
#include "pipeline/outgoing_text_form.h"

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
      // Chinese numerals with their places, upper case and mixed with Arabic digits are read whole.
      {"一万二千元，1万2千元，一万五千元，一万五元", {1200000, 1200000, 1500000, 1500000}},
      {"两千块，一千零八十元，十二元，二十五块钱，一百五元", {200000, 108000, 1200, 2500, 15000}},
      {"壹万贰仟元，叁仟伍佰元，3千5块，一万零五元", {1200000, 350000, 350000, 1000500}},
      {"RMB 38，38rmb，人民币99", {3800, 3800, 9900}},
      // A range quotes both of its ends; 百元 and 千万 alone are no figures.
      {"99-129元，¥99~¥129，三到五块", {9900, 12900, 9900, 12900, 300, 500}},
      {"百元以内，千万别错过，买一送一50元", {5000}},
      // A reduction's figures are money without 元; pieces and weights are not.
      {"满300减50，立减20，满 300 减 50 元", {30000, 5000, 2000, 30000, 5000}},
      {"满2件减10，减2斤", {1000}},
      // A figure no unit follows is money after a word that prices it; days and pieces are not.
      {"这款只要99，售价：129，到手价89哦", {9900, 12900, 8900}},
      {"只要3天就到，只要2件就包邮", {}},
      // After 只要 and 只需 a figure counting what else it takes is no price.
      {"只需一键就能烧水，只需3步，只要79哦，只需99就能带走", {7900, 9900}},
      // Figures without a currency are no prices; a long run of digits is a number, not an amount.
      {"买2盒发顺丰，24小时发货", {}},
      {"订单号1234567890123元", {}},
      {"电话13812345678，400-123-4567", {}},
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

  // The threshold of free shipping is money with 元 or without.
  const std::vector<std::string_view> shipping = {"满99包邮，默认发中通。"};
  EXPECT_TRUE(quoted_prices_named_by("满99元包邮哦", shipping));
  EXPECT_TRUE(quoted_prices_named_by("满99就包邮", shipping));
  EXPECT_FALSE(quoted_prices_named_by("满59就包邮哦", shipping));
  EXPECT_FALSE(quoted_prices_named_by("满59元包邮", shipping));
  EXPECT_FALSE(quoted_prices_named_by("满59即可包邮", shipping));
  EXPECT_TRUE(quoted_prices_named_by("满99即可包邮", shipping));
  EXPECT_TRUE(quoted_prices_named_by("满2件包邮", shipping));

  // A price for a count of a unit is the seller's price of one that many
  // times, or the seller's price of that count; a figure of the seller's
  // for another count is no such price.
  const std::vector<std::string_view> per_unit = {"【价格】每斤38元，两盒100元，整箱¥300。", "三盒活动价88元"};
  struct PerUnit {
    std::string_view reply;
    bool named;
  };
  const PerUnit per_unit_cases[] = {
      {"每斤38元", true},        {"38元/斤", true},          {"76元两斤", true},      {"两斤76元", true},
      {"3斤114块钱", true},      {"两斤装¥76", true},        {"两盒100元", true},     {"38元一斤，两斤76元", true},
      {"两斤只要76元", true},    {"76元能买两斤", true},
      {"38元两斤", false},       {"两斤38元", false},        {"2斤38元", false},      {"每斤76元", false},
      {"两斤只要38元", false},   {"两斤一共38元", false},    {"38元可以买两斤", false},
      {"三盒150元", false},      {"每盒50元", false},        {"38元一斤，两斤70元", false},
      {"300元一箱", true},       {"两箱300元", false},
      // A unit the seller prices nothing by is held to the figure alone.
      {"38元一罐", true},
      // A count read past the kind of price between: "三盒活动价88元".
      {"88元三盒", true},        {"三盒到手价88元", true},   {"四盒88元", false},     {"两盒优惠价88元", false},
  };
  for (const PerUnit& c : per_unit_cases) EXPECT_EQ(quoted_prices_named_by(c.reply, per_unit), c.named) << c.reply;

  // A half, a weight of two characters and a weight in grams are read with
  // their unit; 斤, 公斤 and 克 are each held only to the seller's prices in
  // that unit, never to another weight's figure.
  const std::vector<std::string_view> by_weight = {"【价格】每斤38元", "每公斤76元，500克装60元"};
  const PerUnit by_weight_cases[] = {
      {"半斤19元", true},         {"19元半斤", true},          {"一斤半57元", true},     {"57元一斤半", true},
      {"两公斤152元", true},      {"152元两公斤", true},       {"76元/公斤", true},      {"每千克76元", true},
      {"两千克152元", true},      {"152元两千克", true},
      {"500克60元", true},        {"60元500克", true},         {"76元/kg", true},        {"500g60元", true},
      {"半斤38元", false},        {"38元半斤", false},         {"一斤半38元", false},    {"两公斤76元", false},
      {"76元两公斤", false},      {"每公斤38元", false},       {"两千克76元", false},    {"76元两千克", false},
      {"250克60元", false},
      {"每斤76元", false},
  };
  for (const PerUnit& c : by_weight_cases) EXPECT_EQ(quoted_prices_named_by(c.reply, by_weight), c.named) << c.reply;
  // A weight the seller prices nothing by, beside the seller's price by
  // another weight, is held to it by grams (1公斤 is 2斤, 一两 a tenth of a
  // 斤): the right rate goes, the seller's figure by the other weight does not.
  const std::vector<std::string_view> per_jin = {"散装每斤38元"};
  const PerUnit per_jin_cases[] = {
      {"每公斤76元", true},  {"76元/kg", true},     {"两公斤152元", true},  {"500克38元", true},
      {"一两3.8元", true},   {"二两7.6元", true},   {"3.8元一两", true},    {"半两1.9元", true},
      {"每公斤38元", false}, {"38元/公斤", false},  {"每克38元", false},    {"38元/kg", false},
      {"38元/KG", false},    {"二两38元", false},   {"一两38元", false},    {"250克38元", false},
      // The 两 of "两斤" is the count two, not a weight.
      {"两斤76元", true},    {"两斤38元", false},
  };
  for (const PerUnit& c : per_jin_cases) EXPECT_EQ(quoted_prices_named_by(c.reply, per_jin), c.named) << c.reply;
  // The seller's price of that very weight comes before any rate: a bag of
  // 500克 dearer than the rate per 公斤 is its own price.
  const std::vector<std::string_view> bagged = {"每公斤60元，500克装38元"};
  EXPECT_TRUE(quoted_prices_named_by("一斤38元", bagged));
  EXPECT_FALSE(quoted_prices_named_by("一斤30元", bagged));
  EXPECT_TRUE(quoted_prices_named_by("两公斤120元", bagged));
  // 克拉 is a gem's weight, a fifth of a 克, never read as one.
  const std::vector<std::string_view> by_carat = {"钻石每克拉5000元"};
  EXPECT_TRUE(quoted_prices_named_by("每克拉5000元", by_carat));
  EXPECT_FALSE(quoted_prices_named_by("每克5000元", std::vector<std::string_view>{"黄金每克拉5000元"}));
  EXPECT_FALSE(quoted_prices_named_by("每克拉500元", std::vector<std::string_view>{"黄金每克500元，每斤25万元"}));
  EXPECT_TRUE(quoted_prices_named_by("38元一盒", per_jin));
  // Letters are a unit only standing alone: "38元/kgs" names none of them.
  EXPECT_TRUE(quoted_prices_named_by("38元/kgs", per_jin));

  // The seller's figures written another way agree; another figure in any writing does not.
  const std::vector<std::string_view> written = {"【价格】整箱12000元，单盒99-129元。", "【优惠】满300减50"};
  for (const std::string_view agrees :
       {"整箱一万二千元", "整箱1万2千元", "整箱壹万贰仟元", "整箱1.2万元", "单盒99到129元", "满300元减50元"}) {
    EXPECT_TRUE(quoted_prices_named_by(agrees, written)) << agrees;
  }
  for (const std::string_view differs :
       {"整箱一万五千元", "整箱1万5千元", "整箱两千元", "单盒79-129元", "整箱12万元", "满300减80", "满500减50"}) {
    EXPECT_FALSE(quoted_prices_named_by(differs, written)) << differs;
  }
}

// The threshold of free shipping is read one way, for the prices a reply
// quotes and for the place it says free shipping of: beside the seller's
// own threshold, however either writes it, the reply goes out by both
// checks; beside another, it waits by both.
TEST(QuotedPrices, AFreeShippingThresholdIsReadOneWayForPricesAndPlaces) {
  struct Reading {
    std::string_view text;
    std::vector<double> thresholds;
  };
  const Reading readings[] = {
      {"满99包邮", {99}},
      {"满 99 元包邮", {99}},
      {"满九十九包邮", {99}},
      {"满¥99包邮", {99}},
      {"满99块钱就包邮", {99}},
      {"满99元以上即可享受包邮", {99}},
      {"满99也免运费", {99}},
      {"99元包邮", {99}},
      {"全场99包邮", {99}},
      {"满99包邮，满199送茶具", {99}},
      {"满2件包邮", {}},
      {"买2包邮", {}},
      {"拍2包邮", {}},
      {"任选2包邮", {}},
      {"售价99元，全国包邮", {}},
      {"48小时内发货，包邮", {}},
      {"满300减50", {}},
      {"这款59元包邮", {}},
      {"现价59包邮", {}},
  };
  for (const Reading& r : readings) {
    EXPECT_EQ(free_shipping_thresholds(code_points_of(r.text)), r.thresholds) << r.text;
  }

  const std::string_view sellers[] = {"满99包邮", "满99元以上包邮", "99元包邮", "满九十九包邮", "訂單滿99元包郵"};
  const std::string_view forms[] = {"满{}包邮",     "满{}元就包邮", "满{}即可包邮", "满{}也包邮", "满{}以上包邮",
                                    "满{}块钱包邮", "满¥{}包邮",    "{}元包邮",     "全场{}包邮", "满{}免运费"};
  struct Figure {
    std::string_view written;
    bool sellers;
  };
  const Figure figures[] = {{"99", true}, {"九十九", true}, {"59", false}, {"五十九", false}};
  for (const std::string_view seller : sellers) {
    const std::vector<std::string_view> sources = {seller};
    for (const std::string_view form : forms) {
      for (const Figure& figure : figures) {
        std::string reply(form);
        reply.replace(reply.find("{}"), 2, figure.written);
        EXPECT_EQ(quoted_prices_named_by(reply, sources), figure.sellers) << seller << " / " << reply;
        EXPECT_EQ(facts_named_by("北京" + reply, sources), figure.sellers) << seller << " / 北京" << reply;
      }
    }
  }

  // A figure given only as a threshold names no price of the goods; one
  // that may be a price too ("99元包邮") does.
  struct Priced {
    std::string_view seller;
    std::string_view reply;
    bool named;
  };
  const Priced priced[] = {
      {"全场59包邮。这款售价129元。", "包邮的，这款59元。", false},
      {"全场59包邮。这款售价129元。", "这款五十九块哦", false},
      {"这款售价129元，全场59包邮。", "这款59元包邮。", false},
      {"满99包邮", "这款99元", false},
      {"全场59包邮。这款售价129元。", "满59包邮，这款129元包邮。", true},
      {"99元包邮", "这款99元", true},
      {"这款59元包邮", "只要59元哦", true},
      {"拍2件包邮", "拍2包邮哦", true},
      {"任选2件包邮", "任选2包邮哦", true},
      {"这款售价129元", "严选59包邮哦", false},
      {"这款售价129元", "拍59包邮", false},
  };
  for (const Priced& p : priced) {
    const std::vector<std::string_view> sources = {p.seller};
    EXPECT_EQ(quoted_prices_named_by(p.reply, sources), p.named) << p.seller << " / " << p.reply;
  }
}

}  // namespace
}  // namespace lumora::pipeline
