#include "pipeline/shipping_durations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora::pipeline {
namespace {

TEST(ShippingDurations, ReadsTheShippingTimesATextNames) {
  struct Case {
    std::string text;
    std::vector<long> hours;
  };
  const Case cases[] = {
      {"现货，下单后24小时内发货", {24}},
      {"付款后４８小时内发出哦", {48}},
      {"二十四小时内发货", {24}},
      {"两天内发出，三天左右就能到", {48, 72}},
      {"一般3-5天到货", {72, 120}},
      {"3到5个工作日送达", {72, 120}},
      {"下单后一周内寄出", {168}},
      {"預售商品15天內發貨", {360}},
      {"七十二小时内发货，十二天内送达，三五天到，一两天发出", {72, 288, 72, 120, 24, 48}},
      {"壹天内发货，1.5天送达", {24, 36}},
      // A weekday stands for itself; a week of days is a time.
      {"本周五前发货，星期一发出，礼拜天送达", {-5, -1, -7}},
      {"一周内发货，周五有活动", {168}},
      // Days named by their words; the day of the order is none.
      {"今天下单当天就发货", {0}},
      {"次日达，第二天发出也行", {24, 24}},
      {"今天拍明天发，后天到", {24, 48}},
      {"今天下单，48小时内发货", {48}},
      // No word of sending or arriving after it: not a shipping time.
      {"支持7天无理由退货", {}},
      {"保质期18个月", {}},
      {"24小时客服在线", {}},
      {"48小时，我们发货", {}},
      // A date, a count and a price are no times.
      {"12月3日发货", {}},
      {"买2盒发顺丰", {}},
      {"￥138到手", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shipping_duration_hours(c.text), c.hours) << c.text;
  }
}

TEST(ShippingDurations, AReplyIsHeldToTheTimesItsSourcesName) {
  const std::vector<std::string_view> sources = {"【发货】现货，下单后24小时内发货", "感冒灵颗粒多久发货？"};
  EXPECT_TRUE(shipping_durations_named_by("下单后24小时内发货哦", sources));
  EXPECT_TRUE(shipping_durations_named_by("一天内就发出啦", sources));
  EXPECT_TRUE(shipping_durations_named_by("好的，马上安排", sources));
  EXPECT_FALSE(shipping_durations_named_by("我们48小时内发货。", sources));
  EXPECT_FALSE(shipping_durations_named_by("24小时内发货，3天到", sources));
  EXPECT_FALSE(shipping_durations_named_by("今天下单当天就发货", sources));
  EXPECT_TRUE(shipping_durations_named_by("今天下单，24小时内发货", sources));
  const std::vector<std::string_view> next_day = {"【发货】次日发货"};
  EXPECT_TRUE(shipping_durations_named_by("明天就给您发出", next_day));
  EXPECT_FALSE(shipping_durations_named_by("当天发货", next_day));
  EXPECT_FALSE(shipping_durations_named_by("本周五前发货", sources));
  const std::vector<std::string_view> friday = {"【发货】每周五统一发货"};
  EXPECT_TRUE(shipping_durations_named_by("星期五给您发出", friday));
  EXPECT_FALSE(shipping_durations_named_by("周三发货", friday));
  const std::vector<std::string_view> none;
  EXPECT_FALSE(shipping_durations_named_by("两天内发出", none));
  // The seller's time for places, with no word of sending after it.
  const std::vector<std::string_view> by_place = {"江浙沪次日达，其他地区2-4天。偏远地区5-7天左右。质保7天"};
  EXPECT_TRUE(shipping_durations_named_by("一般2-4天到哦", by_place));
  EXPECT_FALSE(shipping_durations_named_by("一般5-7天到", by_place));
  EXPECT_FALSE(shipping_durations_named_by("7天内送达", by_place));
  const std::vector<std::string_view> by_place_sent = {"江浙沪次日达，其他地区2-4天，偏远地区5-7天左右"};
  EXPECT_TRUE(shipping_durations_named_by("新疆一般5-7天到", by_place_sent));
}

}  // namespace
}  // namespace lumora::pipeline
