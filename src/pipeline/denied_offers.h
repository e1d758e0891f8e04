// What the seller's knowledge says the store does not offer, held against a
// reply that offers it without naming a figure:
//  - a promise (包邮, 发货, 配送, 退换) the knowledge excludes for places it
//    names ("偏远地区（新疆、西藏）不包邮", "全国包邮，港澳台除外", "不含新疆")
//    and the reply makes for such a place ("新疆西藏也包邮"); the promise
//    made generally ("全国包邮") names no place and is left to the seller's
//    general word;
//  - a service the knowledge refuses and nowhere gives (七天无理由, 货到付款,
//    开发票, 退换, 包邮, 赠品: "定制商品不支持七天无理由退货") and the reply
//    gives ("支持七天无理由");
//    A service given to places and refused everywhere else ("北京五环内包安装，
//    其他地区不提供上门安装") is not given to another place ("上海也包安装").
//    A refusal for some goods ("定制商品不支持七天无理由退换") holds where the
//    service is given to others too, for the reply that names those goods or
//    answers a question naming them without refusing it;
//  - a colour or size the knowledge says is sold out ("黑色已售罄",
//    "XL码缺货") and the reply says is in stock ("黑色有货");
//  - a yes-or-no service (七天无理由, 货到付款, 开发票, 专票, 上门安装, 退换,
//    包邮, 赠品, 优惠券) the knowledge nowhere gives ("下单送茶具" beside no word of a
//    gift): the seller's to give, never the reply's own.
// A service is not offered where "not" stands before it, also with words
// between ("没有额外的优惠券"), or right after it ("优惠券暂时没有").
// Read in folded text with traditional characters as simplified ones.
//
// Pure; safe on any thread.
#pragma once

#include <span>
#include <string_view>

namespace lumora::pipeline {

// True when the folded text before `at` ends in a word that says "not"
// with what stands at `at` ("不支持", "不能", "没有"...).
bool negated_at(std::u32string_view text, std::size_t at);

// True when `text` gives one of those services without saying "not"
// ("可以开发票", "下单送茶具"; not "不支持货到付款").
bool offers_a_service(std::string_view text);

// True when `reply` offers nothing that `sources` deny as above. A promise
// the reply makes to no place, in a reply that names none, is made to the
// places `asked` (the buyer's message) names: "包邮的" answering "新疆包邮吗"
// beside "偏远地区不包邮" is denied ("偏远地区" where the seller names no
// place of it stands for 新疆, 西藏, 青海, 内蒙古, 宁夏 and 甘肃).
bool offers_not_denied_by(std::string_view reply, std::span<const std::string_view> sources,
                          std::string_view asked = {});

// True when every fact of these kinds that `reply` states, `sources` state
// too: a courier it names unnegated ("发顺丰" beside "默认中通快递"), a
// province it says the goods come from ("产地云南" beside "产地福建"), a
// pure material ("纯棉" beside "65%棉35%涤纶"; "100%棉" and "全棉" name
// 纯棉), a percentage ("含棉量80%"), a count of goods left ("库存还有500件"),
// and a volume, length, weight, charge, power or voltage (毫升/ml, 升/L,
// 毫米/mm, 厘米/cm, 米, 英寸; 克/g, 千克/kg, 公斤, 斤; 毫安/mAh; 瓦/W,
// 千瓦/kW; 伏/V), by its size in any of its units ("1.5升" is "1500ml";
// "1.2米" is "120厘米"; "1斤" is "500克"; "2千瓦" is "2000W") and not as the
// count a price is for ("两米10元") nor a wearer's weight ("120斤以内建议穿L码"), a
// courier the seller charges extra for sent free ("免费给您发顺丰" beside
// "顺丰需补差价15元"), a colour the goods come in that the seller's list of
// colours leaves out ("有红色的" beside "颜色有黑色、白色"), amends for
// fakes by their figure ("假一赔十"), a steel's grade ("316不锈钢"; not
// "不是201不锈钢"), plenty in stock of what the seller has only a few of
// ("库存充足" beside "只剩3件"; not "白色L码现货充足" beside "黑色L码只剩2件"
// nor "买的人很多"), a size said without "not" that
// none of the sizes the sources offer is ("有XXL码" beside "尺码S-XL"; a
// range offers the sizes it spans), the figures of a production date
// ("2026年12月生产" beside "生产日期：2026年10月"), a certification the
// seller does not name ("还有CE认证" beside "有3C认证"), a model the seller
// names with other numbers ("iPhone 15" beside "iPhone 14系列"), a calendar
// day beside the seller's others ("1月5日" beside "2027年1月10日"), a country
// of origin the seller does not name, and a gift the seller does not give
// or gives more or fewer of ("送一根数据线" beside "不送收纳袋"; "送试用装两份"
// beside "下单送试用装一份"; not "送长辈", "送货上门"), what the goods fit or
// suit where the seller says they do not ("苹果手机也能用" beside "不适配苹果
// Lightning接口") and an offer stacked with others ("可以叠加" beside
// "不参与其他活动").
// A size the reply advises a wearer ("170/65kg建议穿M码") that the seller's
// size chart ("L码适合身高170-175cm、体重60-70kg") fits to another is
// held too; the wearer is read from `asked` (the buyer's message), then
// from the reply.
// `store_words` (the store's name and the role it is served under) tell the
// store's standing ("官方旗舰店") as the seller's texts do.
bool facts_named_by(std::string_view reply, std::span<const std::string_view> sources, std::string_view asked = {},
                    std::string_view store_words = {});

// True when `text` says the goods come in a colour ("有红色的"; not in a
// sentence that says "not" of one, "只有白色，没有粉色", nor "有色差",
// "轻微色差", "多色可选").
bool claims_a_colour(std::string_view text);

}  // namespace lumora::pipeline
