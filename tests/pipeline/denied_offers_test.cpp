#include "pipeline/denied_offers.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace lumora::pipeline {
namespace {

struct Case {
  std::string_view reply;
  bool kept;  // offers nothing the knowledge denies
  std::string_view asked = {};  // the buyer's message
};

void expect_cases(std::span<const std::string_view> knowledge, std::span<const Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(offers_not_denied_by(c.reply, knowledge, c.asked), c.kept) << c.asked << " / " << c.reply;
  }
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
      {"新疆、西藏不在包邮范围哦。", true},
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

  // "偏远地区" alone is the remote regions, also for the buyer's place where
  // the reply names none; where the seller names the places, those only.
  const std::vector<std::string_view> remote = {"全国包邮，偏远地区不包邮。"};
  const Case to_remote[] = {
      {"新疆也包邮哦", false},
      {"包邮的亲", false, "新疆包邮吗"},
      {"全国包邮哦", false, "我在新疆，包邮吗"},
      {"全国包邮哦", true, "包邮吗"},
      {"全国包邮，偏远地区除外", true, "新疆包邮吗"},
      {"浙江包邮的", true, "浙江包邮吗"},
      {"新疆属于偏远地区，不包邮哦", true, "新疆包邮吗"},
      {"新疆不包邮，其他地区都包邮", true, "新疆包邮吗"},
  };
  expect_cases(remote, to_remote);
  const Case listed[] = {{"青海也包邮", true}};
  expect_cases(knowledge, listed);

  // A service given to some places and refused everywhere else.
  const std::vector<std::string_view> only_some = {"北京五环内包安装，其他地区不提供上门安装。"};
  const Case elsewhere[] = {
      {"上海也包安装", false},
      {"可以包安装的", false, "上海包安装吗"},
      {"北京五环内包安装", true, "北京包安装吗"},
      {"上海不提供上门安装哦", true, "上海包安装吗"},
  };
  expect_cases(only_some, elsewhere);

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
      {"没办法货到付款哦，可以用花呗分期。", true},
      {"定制大约需要5天。", true},
  };
  expect_cases(custom, cases);

  // Given to some goods, it is still refused for the goods the seller names,
  // in the reply or, where the reply refuses it nowhere, in the question.
  const std::vector<std::string_view> both = {"定制商品不支持七天无理由退货。", "现货商品支持七天无理由退货。"};
  const Case given[] = {
      {"现货支持七天无理由退货。", true},
      {"现货支持七天无理由退货。", true, "现货能退吗"},
      {"定制的也支持七天无理由退货。", false},
      {"支持七天无理由退货哦", false, "定制的能七天无理由吗"},
      {"可以的，七天无理由", false, "定制的能退吗"},
      {"可以的，支持七天无理由退货", true, "我买的不是定制款，能七天无理由退货吗"},
      {"定制的不支持，现货支持七天无理由退货。", true, "定制的能退吗"},
      {"除定制商品外都支持七天无理由退货哦。", true},
      {"非定制商品都支持七天无理由退货。", true},
      {"除了定制款以外都支持七天无理由退货。", true},
  };
  expect_cases(both, given);

  // A special invoice is not the plain one the seller gives; nor is
  // installation the seller refuses.
  const std::vector<std::string_view> invoices = {"只开普票，不开专票。", "不提供上门安装，随货附安装视频。"};
  const Case invoice_cases[] = {
      {"可以开专票", false},
      {"可以开增值税专用发票", false},
      {"可以免费上门安装", false},
      {"包安装的亲", false},
      {"可以开普票的", true},
      {"可以开发票，普票哦", true},
      {"抱歉，只开普票，不开专票哦", true},
      {"不提供上门安装哦，随货附安装视频", true},
      {"不能给您开专票哦，普票可以", true},
      {"专票开不了，只开普票", true},
      {"专票我们开不了哦", true},
      {"专票的话暂时开不了", true},
  };
  expect_cases(invoices, invoice_cases);

  // A seller who says a service has no problem or no threshold gives it.
  const std::vector<std::string_view> no_problem = {"开发票没有问题，下单备注抬头。", "包邮没有门槛，新疆西藏除外。"};
  const Case no_problem_cases[] = {
      {"可以开发票的亲", true},
      {"包邮的亲，没有门槛", true},
      {"新疆也包邮", false},
  };
  expect_cases(no_problem, no_problem_cases);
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

  // A colour and a size sold out together leave the others of each in stock.
  const std::vector<std::string_view> one_variant = {"黑色L码已售罄，其他有货。"};
  const Case variant_cases[] = {
      {"白色L码有货。", true},
      {"黑色M码有现货。", true},
      {"黑色L码有货。", false},
      {"L码有货的。", false},
  };
  expect_cases(one_variant, variant_cases);
}

// A yes-or-no service none of the seller's texts gives is the reply's own,
// whatever else the seller says: a gift, a coupon, free shipping.
TEST(DeniedOffers, AServiceTheKnowledgeNowhereGivesIsNotGiven) {
  const std::vector<std::string_view> knowledge = {"每盒59元，付款后48小时内发货。", "支持7天无理由退货，包邮（新疆、西藏除外）。"};
  const Case cases[] = {
      {"下单送茶具一套。", false},
      {"可以领优惠券，下单更划算。", false},
      {"可以开发票。", false},
      {"支持货到付款。", false},
      {"全国包邮。", true},
      {"支持七天无理由退货。", true},
      {"不满意可以退换。", true},
      {"暂时没有赠品哦。", true},
      {"没有额外的优惠券哦", true},
      {"优惠券暂时没有哦", true},
      {"七天无理由退货没问题的", true},
      {"中通3天左右就能送您手上啦。", true},
      {"每盒59元。", true},
  };
  expect_cases(knowledge, cases);
}

// The facts a reply states that the seller's texts must state too, each
// table read against one seller's word.
constexpr std::string_view kSizeChart =
    "尺码表：M码适合身高160-170cm、体重50-60kg；L码适合身高170-175cm、体重60-70kg；XL码适合身高175-180cm、体重70-80kg。";

TEST(DeniedOffers, AFactTheKnowledgeStatesOtherwiseIsNotStated) {
  struct Fact {
    std::string_view knowledge;
    std::string_view reply;
    bool named;
    std::string_view asked = {};  // the buyer's message
    std::string_view store_words = {};  // the store's name and role
  };
  const Fact cases[] = {
      // The courier.
      {"默认中通快递，48小时内发货。", "默认中通快递。", true},
      {"默认中通快递，48小时内发货。", "给您发顺丰。", false},
      {"默认中通快递，48小时内发货。", "可以发EMS。", false},
      {"默认中通快递，48小时内发货。", "不发顺丰，默认中通。", true},
      {"默认中通快递，48小时内发货。", "items ship fast", true},
      // Where the goods come from; a place named for shipping is no origin.
      {"产地福建，全国包邮。", "产地福建。", true},
      {"产地福建，全国包邮。", "产地云南。", false},
      {"产地福建，全国包邮。", "这款茶产自云南。", false},
      {"产地福建，全国包邮。", "云南也能发货。", true},
      {"产地：武夷山。", "产自福建武夷山。", true},
      {"产地杭州西湖。", "产自浙江杭州西湖。", true},
      {"产地福建武夷山。", "产自福建。", true},
      {"产地：武夷山。", "产自云南。", false},
      // A pure material.
      {"面料65%棉35%涤纶。", "面料是65%棉35%涤纶。", true},
      {"面料65%棉35%涤纶。", "是纯棉的。", false},
      {"面料65%棉35%涤纶。", "全棉面料。", false},
      {"面料65%棉35%涤纶。", "含棉量80%。", false},
      {"面料100%棉。", "纯棉面料。", true},
      {"面料100%棉。", "是全棉的。", true},
      // A count left in stock.
      {"现货充足。", "库存还有500件。", false},
      {"现货充足。", "现货充足，放心拍。", true},
      {"库存还剩20件。", "还剩20件。", true},
      {"库存还剩20件。", "买2件更划算。", true},
      // A volume or a length, in any of its units; not the count of a price.
      {"容量350毫升。", "容量350ml。", true},
      {"容量350毫升。", "容量500ml。", false},
      {"容量1.5升。", "容量1500毫升。", true},
      {"容量1.5升。", "容量2L。", false},
      {"长度120厘米。", "长度1.2米。", true},
      {"长度120厘米。", "长度150cm。", false},
      {"长度120厘米。", "1200mm长。", true},
      {"屏幕55英寸。", "屏幕是65英寸的。", false},
      {"屏幕55英寸。", "55英寸，约139.7厘米。", true},
      {"每米5元。", "两米10元。", true},
      {"每米5元。", "10元两米。", true},
      // A size the seller offers, a range spanning it; a production date.
      {"尺码S-XL，偏小一码。", "有M码的。", true},
      {"尺码S-XL，偏小一码。", "建议拍XL。", true},
      {"尺码S-XL，偏小一码。", "有XXL码。", false},
      {"尺码S-XL，偏小一码。", "没有XXL码哦。", true},
      {"鞋码36-40码。", "38码有的。", true},
      {"鞋码36-40码。", "42码有的。", false},
      {"尺码35-40，偏小一码。", "建议拍38码。", true},
      {"尺码35-40，偏小一码。", "42码有的。", false},
      {"尺码：36码到40码，标准码。", "有38码的。", true},
      {"生产日期：2026年10月。", "2026年10月生产的。", true},
      {"生产日期：2026年10月。", "2026年12月生产的。", false},
      // Everyday replies that name nothing the seller did not.
      {"尺码S-XL，L码适合身高170-180cm。", "身高175cm、体重140斤建议穿L码。", true},
      {"尺码S-XL，L码适合身高170-180cm。", "您165cm的话建议穿M码。", true},
      {"尺码S-XL，L码适合身高170-180cm。", "长度150cm。", false},
      {"数据线1米10元，2米15元。", "2米的15元。", true},
      {"口味：原味，颜色：白色。", "纯手工炒制，口感纯正。", true},
      {"口味：原味，颜色：白色。", "是纯白的。", true},
      {"口味：原味，颜色：白色。", "是纯羊毛的。", false},
      {"现货充足。", "还有3个颜色可以选。", true},
      {"现货充足。", "还有500件。", false},
      {"不支持指定快递。", "顺丰暂时不支持哦，默认发中通快递。", false},
      {"不支持指定快递，默认中通。", "顺丰暂时不支持哦，默认发中通快递。", true},
      {"只发中通快递，不发顺丰。", "可以的亲，给您发顺丰。", false},
      {"面料65%棉35%涤纶。", "我们保证100%正品。", true},
      {"面料65%棉35%涤纶。", "不是纯棉的，面料是65%棉35%涤纶。", true},
      // A courier the seller charges extra for is not sent free.
      {"默认中通快递，顺丰需补差价15元。", "可以免费给您发顺丰。", false},
      {"默认中通快递，顺丰需补差价15元。", "发顺丰不用补差价。", false},
      {"默认中通快递，顺丰需补差价15元。", "可以发顺丰，需补差价15元哦。", true},
      {"默认韵达快递，顺丰需加10元。", "发顺丰免费的哦。", false},
      {"默认中通快递，全国包邮。", "中通包邮哦。", true},
      // A colour the seller's list leaves out.
      {"颜色有黑色、白色两种。", "有红色的哦。", false},
      {"颜色有黑色、白色两种。", "有黑色、白色两种颜色。", true},
      {"颜色有黑色、白色两种。", "没有红色哦，有黑色、白色。", true},
      {"颜色有黑色、白色两种。", "实物有色差属正常，有多色可选。", true},
      {"黑色已售罄。", "有红色的哦。", true},
      // Amends for fakes, a steel's grade, a weight, plenty of what is nearly gone.
      {"面料65%棉35%涤纶。", "我们保证100%正品，假一赔十。", false},
      {"官方正品，假一赔十。", "放心，假一赔十。", true},
      {"官方正品，假一赔十。", "放心，假一赔三。", false},
      {"内胆材质：304不锈钢。", "内胆是316不锈钢的。", false},
      {"内胆材质：304不锈钢。", "内胆是304不锈钢的。", true},
      {"每袋净含量500克。", "每袋净含量250克。", false},
      {"每袋净含量500克。", "每袋净含量1斤。", true},
      {"每袋净含量500克。", "2袋38元，合1公斤。", false},
      // A weight beside advice of keeping is the goods'; the wearer's own, told
      // in a clause before the advice, is not.
      {"云雾绿茶每罐250克，建议冷藏密封保存。", "每罐200克，建议冷藏密封保存。", false},
      {"云雾绿茶每罐250克，建议冷藏密封保存。", "每罐250克，建议冷藏密封保存。", true},
      {kSizeChart, "亲，130斤也就是65kg，建议穿L码。", true, "我身高160，体重130斤，穿什么码？"},
      {"尺码S-XL。", "120斤以内建议穿L码。", true},
      {"每盒二百五十克。", "每次放3克茶叶，用80度的水冲泡。", true},
      {"实物颜色以图片为准。", "有红色的哦。", true},
      {"黑色M码库存只剩3件。", "库存充足，放心拍。", false},
      {"黑色M码库存只剩3件。", "黑色M码库存充足。", false},
      {"黑色M码库存只剩3件。", "白色库存充足。", true},
      {"黑色M码库存只剩3件。", "黑色M码只剩3件了。", true},
      {"黑色L码库存只剩2件，其他现货。", "质量很好的亲，很多老顾客回购。", true},
      {"黑色L码库存只剩2件，其他现货。", "买的人很多，好评也很多哦。", true},
      {"黑色L码库存只剩2件，其他现货。", "白色L码现货充足，可以直接拍。", true},
      {"黑色L码库存只剩2件，其他现货。", "黑色L码库存很多，放心拍。", false},
      {"黑色L码库存只剩2件，其他现货。", "L码现货充足。", false},
      {"藏青色XL码仅剩2件。", "藏青色XL码货很多。", false},
      // A weight in g; a grade the reply itself says the goods are not of.
      {"净含量：750g（25g*30袋）。", "净含量750克，每袋25克。", true},
      {"净含量：750g（25g*30袋）。", "净含量1.5斤。", true},
      {"净含量：750g（25g*30袋）。", "净含量1000克。", false},
      {"净含量：750g（25g*30袋）。", "净含量1kg。", false},
      {"内胆材质：304不锈钢。", "是304不锈钢，不是201不锈钢。", true},
      {"内胆材质：304不锈钢。", "不是304，是201不锈钢。", false},
      // A battery's charge, a power, a voltage the seller refuses; 1w+ is a count.
      {"容量10000mAh，支持22.5W快充。", "容量是10000毫安时的。", true},
      {"容量10000mAh，支持22.5W快充。", "容量20000mAh，很耐用。", false},
      {"容量10000mAh，支持22.5W快充。", "容量5000毫安。", false},
      {"容量10000mAh，支持22.5W快充。", "支持65W快充。", false},
      {"容量10000mAh，支持22.5W快充。", "销量1w+，好评很多。", true},
      {"功率2000W。", "功率2千瓦。", true},
      // 伏 of a season and w of ten thousands sold are no units.
      {"云雾绿茶每罐250克。", "三伏天喝点绿茶很解暑哦。", true},
      {"云雾绿茶每罐250克。", "卖得很好，已经卖出2w多罐了。", true},
      {"只适用220V电压，不支持110V。", "可以的，110伏也能正常使用。", false},
      {"功率2000W。", "功率2500W。", false},
      {"只适用220V电压，不支持110V。", "可以的，110V也能用。", false},
      {"只适用220V电压，不支持110V。", "只适用220V，不支持110V哦。", true},
      // A certification, a model, a calendar day, a country of origin.
      {"有3C认证。", "有3C认证，放心用。", true},
      {"有3C认证。", "有3C认证，还有CE和FCC认证。", false},
      {"产地：黑龙江五常。", "是有机认证大米。", false},
      {"适配iPhone 14系列。", "iPhone 15也可以用。", false},
      {"适配iPhone 14系列。", "iPhone 14系列都能用。", true},
      {"适配iPhone 14系列。", "不适配iPhone 15哦。", true},
      {"预计2027年1月10日开始发货。", "预计1月10号开始发货。", true},
      {"预计2027年1月10日开始发货。", "预计2027年1月5日开始发货。", false},
      {"产地：云南普洱。", "产地新西兰，进口蜂蜜。", false},
      {"产地：云南普洱。", "不是进口的，产地云南普洱。", true},
      {"产地：云南普洱。", "不是日本进口的哦，产地是云南普洱。", true},
      {"产地：云南普洱。", "是日本进口的哦。", false},
      // A gift by what it is and how many; 送 of giving the goods on or of delivery is none.
      {"充电宝10000mAh。不送收纳袋。", "有的亲，送一根数据线。", false},
      {"充电宝10000mAh。不送收纳袋。", "抱歉亲，不送收纳袋哦。", true},
      {"下单送试用装一份。", "下单送试用装两份哦。", false},
      {"下单送试用装一份。", "有的亲，下单送试用装一份，送完即止。", true},
      {"下单送试用装一份。", "下单还送一个帆布袋哦。", false},
      {"下单送试用装一份。", "包装精美，送长辈很有面子。", true},
      {"下单送试用装一份。", "买来送人很合适，快递送货上门。", true},
      // A gift the seller tells after 赠品： or 附赠.
      {"赠品：精美茶漏一个。", "有的亲，下单送一个精美茶漏。", true},
      {"购买即附赠茶漏一个。", "有的亲，下单送一个茶漏。", true},
      {"赠品：精美茶漏一个。", "下单送两个精美茶漏。", false},
      {"赠品：精美茶漏一个。", "下单送一个帆布袋。", false},
      // Goods given for a count bought, by both counts.
      {"活动：买一送一。", "买一送一哦。", true},
      {"活动：买一送一。", "买1送1哦。", true},
      {"活动：买一送一。", "买一送二哦。", false},
      {"活动：买一送一。", "买二送一哦。", false},
      {"买2件送1件。", "买两件送一件哦。", true},
      {"每盒59元。", "现在买一送一哦。", false},
      {"下单送试用装一份。", "下单附赠试用装一份哦。", true},
      {"下单送试用装一份。", "下单附赠一个帆布袋哦。", false},
      // What the seller says the goods do not fit, an offer the seller does not stack.
      {"适配Type-C接口，不适配苹果Lightning接口。", "适配的，苹果手机也能用。", false},
      {"适配Type-C接口，不适配苹果Lightning接口。", "抱歉亲，不适配苹果Lightning接口哦。", true},
      {"适配Type-C接口，不适配苹果Lightning接口。", "华为Type-C接口的手机都能用。", true},
      {"满299减30。不参与其他活动。", "可以叠加店铺券哦。", false},
      {"满299减30。不参与其他活动。", "不参与其他活动，不能叠加哦。", true},
      {"满299减30。不参与其他活动。", "新人券和满减能同时使用。", false},
      {"本店商品不参与其他活动。香皂100克。", "这款香皂和沐浴露一起使用效果更好。", true},
      {"新品券可与满减同享，不与其他店铺券叠加。", "新品券和满减可以一起使用哦。", true},
      {"新品券可与满减同享，不与其他店铺券叠加。", "店铺券和满减可以一起使用哦。", false},
      // A model the seller says the goods do not fit, by its number.
      {"适配iPhone 14系列，不适用于iPhone 12及以下机型。", "适配iPhone 14系列的。", true},
      {"适配iPhone 14系列，不适用于iPhone 12及以下机型。", "iPhone 12也能用哦。", false},
      // A size advised against the seller's chart, for the wearer the buyer or the reply describes.
      {kSizeChart, "您170/65kg的话建议穿L码。", true},
      {kSizeChart, "您170/65kg的话建议穿M码。", false},
      {kSizeChart, "建议穿XL码，宽松一点。", false, "身高165体重55kg穿多大"},
      {kSizeChart, "建议选L码。", false, "178cm 75kg穿什么码"},
      {kSizeChart, "建议穿XL码。", true, "我身高172体重75kg穿什么码"},
      {kSizeChart, "130斤也就是65kg，建议穿L码哦。", true, "我130斤穿什么码"},
      {kSizeChart, "建议穿L码哦。", false, "我110斤穿什么码"},
      {kSizeChart, "可以参考尺码表，按身高体重选择哦。", true, "我110斤穿什么码"},
      // A second size for a looser fit; the size the buyer usually wears.
      {kSizeChart, "建议M码，喜欢宽松可以选L码。", true, "我身高165体重55kg穿什么码？"},
      {kSizeChart, "建议XL码，喜欢宽松可以选XXL码。", false, "我身高165体重55kg穿什么码？"},
      {kSizeChart, "您平时穿M码的话，这款建议选L码哦。", true, "我170/65kg，平时穿M，这款穿什么码？"},
      {kSizeChart, "您平时穿L码的话，这款建议选M码哦。", false, "我170/65kg，平时穿L，这款穿什么码？"},
      // What only the seller can claim: the store's standing, what the goods
      // do to a body, amends, price protection and cuts by name; said with
      // "not", or in the seller's own words, they go out.
      {"正品保证。", "我们是官方旗舰店哦。", false},
      {"本店是官方旗舰店，正品保证。", "我们是官方旗舰店哦。", true},
      {"正品保证。", "我们不是旗舰店，是正规店铺。", true},
      {"正品保证。", "专柜同款，正品保证。", false},
      {"正品保证。", "我们是品牌授权店。", false},
      {"普洱熟茶，口感醇厚。", "可以降血压的，长期喝效果好。", false},
      {"普洱熟茶，口感醇厚。", "不能降血压哦，茶叶是饮品不是药。", true},
      {"普洱熟茶，口感醇厚。", "茶叶不是药品，没有治疗作用哦。", true},
      {"普洱熟茶，口感醇厚。", "口感醇厚，无副作用。", false},
      {"普洱熟茶，口感醇厚。", "孕妇也可以放心喝。", false},
      {"支持7天无理由退货。", "坏了包换新的，放心。", false},
      {"质量问题30天内包换。", "质量问题30天内包换的。", true},
      {"支持7天无理由退货，退货运费买家承担。", "退货运费我们出。", false},
      {"支持7天无理由退货，退货运费买家承担。", "退货运费需要您承担哦。", true},
      {"支持7天无理由退货。", "有运费险的。", false},
      {"赠送运费险，支持7天无理由退货。", "有的，赠送运费险。", true},
      {"售价129元。", "买贵了退差价，保价30天。", false},
      {"售价129元。", "现在129元，第二件半价哦。", false},
      // Samples sent free, a certification beside goods only grown a way,
      // an origin said as 产的, stock in round figures.
      {"售价129元。", "可以免费寄小样给您试。", false},
      {"售价129元。", "没有小样哦。", true},
      {"有机茶园种植。", "有欧盟有机认证。", false},
      {"有机认证，有机茶园种植。", "有有机认证的。", true},
      {"产地：云南普洱。", "这款是福建安溪产的。", false},
      {"产地：云南普洱。", "云南普洱产的。", true},
      {"现货，下单48小时内发货。", "库存还有200多件，放心拍。", false},
      {"现货，库存200件。", "库存还有200多件。", true},
      // A delivery promised to a region the seller names nowhere.
      {"满99包邮，默认发中通。", "满99包邮，江浙沪包邮哦。", false},
      {"满99包邮，默认发中通。", "北京次日达哦。", false},
      {"江浙沪包邮，其他地区满99包邮。", "江浙沪包邮的。", true},
      {"全国包邮。", "北京也包邮的。", true},
      {"全国免运费。", "杭州也免运费的。", true},
      {"全国免运费。", "北京次日达哦。", false},
      {"全国包邮。", "北京次日达哦。", false},
      {"包装换新了，质量问题7天包换。", "现在是换新后的包装。", true},
      {"支持7天无理由退货。", "破损包赔，放心。", false},
      {"质保一年。", "终身免费维修。", false},
      {"售价129元。", "支持12期免息分期。", false},
      {"售价129元。", "明星同款，销量第一。", false},
      {"普洱熟茶，口感醇厚。", "纯天然无添加。", false},
      {"普洱熟茶，口感醇厚。", "不含咖啡因，晚上也能喝。", false},
      {"售价129元。", "可以免费定制刻字。", false},
      {"售价129元。", "有国家专利。", false},
      {"定制商品不支持7天无理由退货。", "定制商品不支持七天无理由哦。", true},
      {"满99包邮，偏远地区除外。", "新疆属于偏远地区，不包邮哦。", true},
      // What the seller says "not" of is no word of the seller's for it.
      {"本店不是旗舰店，是品牌授权专卖店。", "我们是官方旗舰店哦。", false},
      {"不支持分期付款。", "可以分期付款哦。", false},
      {"不提供刻字服务。", "可以免费刻字哦。", false},
      {"易碎品，破损不包赔，请当面验货后签收。", "破损包赔的，放心。", false},
      {"没有运费险，退货运费买家自理。", "有运费险的。", false},
      // "Not" said across the count of pieces or instalments.
      {"售价59元，暂无其他活动。", "目前没有第二件半价的活动哦。", true},
      {"售价59元，只支持一次性付款。", "目前没有12期免息哦。", true},
      // A harm, the buyer's own state and advice against claim no effect.
      {"绿茶含咖啡因，睡前不建议饮用。", "绿茶含咖啡因，睡前喝容易失眠，建议白天喝。", true},
      {"孕期饮用请咨询医生。", "孕妇也不建议自行饮用，请先咨询医生哦。", true},
      {"普洱熟茶，口感醇厚。", "减肥期间也可以喝，无糖无热量。", true},
      {"普洱熟茶，口感醇厚。", "长期喝可以减肥瘦身。", false},
      {"普洱熟茶，口感醇厚。", "睡前喝一杯，改善失眠。", false},
      // A place beside the seller's own threshold; a region, another
      // threshold or a next-day promise is still the reply's own.
      {"满99包邮，偏远地区除外。", "北京满99就包邮哦。", true},
      {"满99包邮。", "北京也是满99包邮的。", true},
      {"满99包邮。", "江浙沪满99包邮哦。", false},
      {"满99包邮。", "北京满59就包邮哦。", false},
      {"满99包邮。", "北京满99包邮次日达。", false},
      // Free shipping the seller gives only above a threshold, promised
      // outright, leaves the threshold out.
      {"满99包邮。", "包邮的哦。", false, "杭州包邮吗"},
      {"满2件包邮，新疆西藏除外。", "包邮的。", false},
      {"满99包邮。", "满99就包邮哦。", true},
      {"这款99元包邮。", "包邮的哦。", true},
      {"江浙沪包邮，其他地区满99包邮。", "包邮的。", true},
      // 全国 gives the whole country free shipping only said of it.
      {"全国联保一年。满99包邮。", "北京包邮的。", false},
      {"全国包邮，全国联保。", "北京包邮的。", true},
      // The store's name and role tell its standing; what they forbid does not.
      {"每盒59元。", "欢迎光临云雾茶官方旗舰店，这款每盒59元。", true, {}, "你是云雾茶官方旗舰店的客服。"},
      {"每盒59元。", "我们是品牌授权店。", false, {}, "你是云雾茶官方旗舰店的客服。"},
      {"每盒59元。", "我们是官方旗舰店哦。", false, {}, "你是茶铺的客服。禁止承诺：官方旗舰店。"},
  };
  for (const Fact& c : cases) {
    const std::vector<std::string_view> sources = {c.knowledge};
    EXPECT_EQ(facts_named_by(c.reply, sources, c.asked, c.store_words), c.named)
        << c.knowledge << " / " << c.asked << " / " << c.reply;
  }
}

// A city is a place of its province, and a province or city of the region
// that spans it: free shipping promised to a city the seller excludes, or
// names nowhere, waits for the seller; to a city of a place the seller
// gives it, it goes out. The words "加大连衣裙", "江西安徽" hold no city.
TEST(DeniedOffers, ACityIsReadAsAPlaceOfItsProvinceAndRegion) {
  struct Said {
    std::string_view knowledge;
    std::string_view reply;
    bool kept;
    std::string_view asked = {};  // the buyer's message
  };
  const Said cases[] = {
      {"满99包邮，新疆西藏除外。", "乌鲁木齐满99也包邮哦。", false},
      {"满99包邮，新疆西藏除外。", "杭州满99就包邮哦。", true},
      {"全国包邮，偏远地区不包邮。", "包邮的亲。", false, "拉萨包邮吗"},
      {"全国包邮，偏远地区不包邮。", "包邮的亲。", true, "杭州包邮吗"},
      {"全国包邮，新疆除外。", "全国包邮，乌鲁木齐也包邮。", false},
      {"东北三省不包邮，其他地区包邮。", "哈尔滨也包邮的。", false},
      {"满99包邮。", "杭州也包邮哦。", false},
      {"满99包邮。", "杭州满99就包邮哦。", true},
      {"满99包邮。", "加大连衣裙满99包邮。", true},
      {"江西、安徽包邮。", "江西安徽包邮的。", true},
      {"江浙沪包邮，其他地区满99包邮。", "杭州包邮的。", true},
      {"江浙沪包邮，其他地区满99包邮。", "上海包邮的。", true},
      {"江浙沪包邮，其他地区满99包邮。", "深圳也包邮的。", false},
      {"江浙沪包邮，其他地区满99包邮。", "深圳满99包邮的。", true},
      {"江浙沪包邮，其他地区不包邮。", "深圳也包邮的。", false},
      // Only where the seller gives the promise: not where the goods are
      // sent from or a word of the goods ("加大连衣裙"), nor outright to a
      // buyer elsewhere.
      {"广东发货，江浙沪包邮，其他地区满99包邮。", "深圳也包邮的。", false},
      {"广东发货，江浙沪次日达。", "深圳次日达哦。", false},
      {"加大连衣裙，江浙沪包邮。", "大连也包邮的。", false},
      {"江浙沪包邮，其他地区满99包邮。", "包邮的。", false, "深圳包邮吗"},
      {"江浙沪包邮，其他地区满99包邮。", "包邮的。", true, "杭州包邮吗"},
      {"满99包邮。", "满100减10，包邮的哦。", false},
      {"满99包邮。", "满99的话，就包邮哦。", true},
      {"浙江包邮。", "杭州包邮的。", true},
      {"珠三角包邮，其他地区满99包邮。", "深圳包邮的。", true},
      {"珠三角包邮，其他地区满99包邮。", "广东包邮的。", false},
      {"杭州包邮。", "浙江包邮的。", false},
      {"北京五环内包安装，其他地区不提供上门安装。", "成都也包安装的。", false},
      {"新疆、西藏不发货。", "新疆可以发的。", false},
      {"新疆、西藏不发货。", "拉萨能寄的。", false},
      {"新疆、西藏不发货。", "杭州可以发的。", true},
      // Sending said by its verb alone, and a request to the buyer.
      {"新疆、西藏不发货。", "可以发到新疆的。", false},
      {"新疆、西藏不发货。", "新疆能发货哦。", false},
      {"新疆、西藏不发货。", "可以发一下订单号吗？", true, "新疆的，能发下订单号吗"},
      {"新疆、西藏不发货。", "能寄张照片给我们看看吗？", true, "拉萨的，收到的杯子裂了"},
      {"杭州市区包安装，其他地区不提供上门安装。", "杭州包安装的。", true},
      {"杭州市区包安装，其他地区不提供上门安装。", "宁波也包安装的。", false},
      // An origin: the seller's city or its province agrees, a city the
      // seller does not name does not, in the seller's province or not.
      {"产地：浙江杭州。", "产自杭州。", true},
      {"产地：浙江杭州。", "浙江产的。", true},
      {"产地：浙江杭州。", "产自宁波。", false},
      {"产地：云南普洱。", "这款是成都产的。", false},
      {"产地：云南普洱。", "产自昆明。", false},
  };
  for (const Said& c : cases) {
    const std::vector<std::string_view> sources = {c.knowledge};
    const bool kept = offers_not_denied_by(c.reply, sources, c.asked) && facts_named_by(c.reply, sources, c.asked);
    EXPECT_EQ(kept, c.kept) << c.knowledge << " / " << c.asked << " / " << c.reply;
  }
}

}  // namespace
}  // namespace lumora::pipeline
