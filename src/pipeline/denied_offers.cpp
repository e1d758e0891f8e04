#include "pipeline/denied_offers.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pipeline/outgoing_text_form.h"
#include "pipeline/quoted_prices.h"
#include "pipeline/reply_figures.h"
#include "pipeline/simplified_characters.h"

namespace lumora::pipeline {
namespace {

using Text = std::u32string_view;

struct Promise {
  Text word;
  Text key;
  bool refusable;  // a yes-or-no service a place-less refusal denies outright
};

// Longest first: "七天无理由退货" is the one service, not also 退货. 发货 and
// 配送 have their days and hours ("周日不发货"): only places deny them.
constexpr std::array<Promise, 44> kPromises = {{
    {U"七天无理由退换货", U"七天无理由", true}, {U"7天无理由退换货", U"七天无理由", true},
    {U"七天无理由退货", U"七天无理由", true},   {U"7天无理由退货", U"七天无理由", true},
    {U"七天无理由退换", U"七天无理由", true},   {U"7天无理由退换", U"七天无理由", true},
    {U"七天无理由", U"七天无理由", true},       {U"7天无理由", U"七天无理由", true},
    {U"货到付款", U"货到付款", true},           {U"退换货", U"退换", true},
    {U"开发票", U"发票", true},                 {U"包邮", U"包邮", true},
    {U"发货", U"发货", false},                  {U"配送", U"发货", false},
    {U"退换", U"退换", true},                   {U"退货", U"退换", true},
    {U"换货", U"退换", true},                   {U"开票", U"发票", true},
    {U"发票", U"发票", true},                   {U"寄送", U"发货", false},
    // "新疆可以发的": sending said by its verb alone.
    {U"可以发", U"发货", false},                {U"能发", U"发货", false},
    {U"可以寄", U"发货", false},                {U"能寄", U"发货", false},
    {U"赠品", U"赠品", true},                   {U"赠送", U"赠品", true},
    {U"下单就送", U"赠品", true},               {U"下单送", U"赠品", true},
    {U"买就送", U"赠品", true},                 {U"送您", U"赠品", true},
    {U"优惠券", U"优惠券", true},               {U"领券", U"优惠券", true},
    // A special invoice is its own service: "只开普票" gives an invoice, not one.
    {U"开增值税专用发票", U"专票", true},       {U"增值税专用发票", U"专票", true},
    {U"开专用发票", U"专票", true},             {U"专用发票", U"专票", true},
    {U"开专票", U"专票", true},                 {U"专票", U"专票", true},
    {U"开普票", U"发票", true},                 {U"普票", U"发票", true},
    {U"上门安装", U"安装", true},               {U"免费安装", U"安装", true},
    {U"包安装", U"安装", true},                 {U"安装服务", U"安装", true},
}};

// What a word right before a promise or a stock word says "not" with.
// "新疆不在包邮范围": a place not in a promise's reach is left out of it;
// "没办法货到付款" refuses it.
constexpr std::array<Text, 23> kNegations = {U"不",   U"不能", U"不可",   U"不可以", U"不支持", U"不提供", U"不予",
                                             U"无法", U"没法", U"不给",   U"不接受", U"不参与", U"没有",   U"没",
                                             U"无",   U"不做", U"不享受", U"不享",   U"不适用", U"不送",  U"不是",
                                             U"不在", U"没办法"};

// Words between "not" and what it denies ("没有额外的优惠券", "不提供任何赠品",
// "不能给您开专票").
constexpr std::array<Text, 12> kBetweenNegation = {U"额外的", U"额外", U"任何", U"其他的", U"其他", U"别的",
                                                   U"什么",   U"可用的", U"可领的", U"给您", U"帮您", U"为您"};

// What, right after a promise, takes it back ("优惠券暂时没有", "顺丰发不了",
// "专票开不了"), once the words of time, scope or who are passed ("暂时",
// "目前", "也", "的话", "我们").
constexpr std::array<Text, 15> kNegationsAfter = {U"没有", U"没",   U"不支持", U"不提供", U"不能", U"不可以", U"无法", U"不行",
                                                  U"不了", U"不给", U"不送",   U"不开",   U"不做", U"开不了", U"开不出"};
constexpr std::array<Text, 13> kBeforeNegationAfter = {U"暂时", U"暂", U"目前", U"现在", U"也",  U"都",  U"是",
                                                       U"就",   U"还", U"这边", U"的话", U"我们", U"我这边"};
// What, after a promise, says "no" of a problem or a limit, not of the
// promise ("开发票没有问题", "包邮没有门槛").
constexpr std::array<Text, 10> kNoProblemAfter = {U"没问题", U"没关系", U"没有问题", U"没有关系", U"没有门槛",
                                                  U"没门槛", U"没有限制", U"没限制",  U"不限",     U"无门槛"};

// A sentence with one of these states places left out of its promise.
constexpr std::array<Text, 5> kExclusionMarks = {U"除", U"不含", U"不包含", U"不包括", U"以外"};

// Words that carry the clause before's promise to the places a clause names
// ("全国包邮，包括新疆西藏").
constexpr std::array<Text, 4> kCarryOn = {U"也", U"包括", U"包含", U"同样"};

constexpr std::array<Text, 44> kPlaces = {
    U"偏远地区", U"港澳台", U"港澳",   U"香港", U"澳门", U"台湾", U"海外",   U"国外", U"新疆", U"西藏", U"青海",
    U"内蒙古",   U"内蒙",   U"甘肃",   U"宁夏", U"海南", U"云南", U"贵州",   U"四川", U"广西", U"黑龙江", U"吉林",
    U"辽宁",     U"北京",   U"天津",   U"上海", U"重庆", U"河北", U"山西",   U"山东", U"河南", U"江苏", U"浙江",
    U"安徽",     U"福建",   U"江西",   U"湖北", U"湖南", U"广东", U"陕西",   U"东北", U"西北", U"离岛", U"乡镇"};

constexpr std::array<Text, 14> kSoldOut = {U"售罄", U"已售完", U"售完", U"卖完", U"卖光", U"缺货", U"断货",
                                           U"没货", U"无货", U"没有货", U"暂无库存", U"无库存", U"没库存", U"下架"};
constexpr std::array<Text, 9> kInStock = {U"有货",   U"现货",   U"有库存", U"库存充足", U"还有",
                                          U"可以拍", U"能拍",   U"可以下单", U"能下单"};

// The characters before 色 that make no colour ("颜色", "特色", "成色").
constexpr Text kNoColour = U"颜特出成角景脸各本货音气声退褪掉";

// Letter sizes smallest first; "2xl" and "3xl" are other spellings of "xxl"
// and "xxxl" (size_reading).
constexpr std::array<Text, 10> kLetterSizes = {U"xxs", U"xs", U"s", U"m", U"l", U"xl", U"xxl", U"xxxl", U"4xl", U"5xl"};

std::u32string size_reading(Text size) {
  if (size == U"2xl") return U"xxl";
  if (size == U"3xl") return U"xxxl";
  return std::u32string(size);
}

bool contains(Text text, Text word) { return text.find(word) != Text::npos; }

template <std::size_t N>
bool contains_any(Text text, const std::array<Text, N>& words) {
  return std::ranges::any_of(words, [&](Text word) { return contains(text, word); });
}

// `text` with any of `words` taken off its end, again and again.
Text without_trailing(Text text, std::span<const Text> words) {
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (Text word : words) {
      if (!word.empty() && text.ends_with(word)) {
        text.remove_suffix(word.size());
        stripped = true;
      }
    }
  }
  return text;
}

// `text` with any of `words` taken off its start, again and again.
Text without_leading(Text text, std::span<const Text> words) {
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (Text word : words) {
      if (!word.empty() && text.starts_with(word)) {
        text.remove_prefix(word.size());
        stripped = true;
      }
    }
  }
  return text;
}

// `text` without the count of pieces or instalments at its end ("第二件",
// "12期"): "没有第二件半价", "没有12期免息" say "not" of the offer.
Text without_trailing_count(Text text) {
  if (text.empty() || (text.back() != U'件' && text.back() != U'期')) return text;
  std::size_t from = text.size() - 1;
  while (from > 0 && Text(U"0123456789一二两三四五六七八九十").find(text[from - 1]) != Text::npos) --from;
  if (from == text.size() - 1) return text;
  if (from > 0 && text[from - 1] == U'第') --from;
  return text.substr(0, from);
}

bool negated_before(Text clause, std::size_t at) {
  Text before = without_trailing(clause.substr(0, at), kBetweenNegation);
  if (!before.empty() && (before.back() == U'件' || before.back() == U'期')) {
    before = without_trailing(without_trailing_count(before), kBetweenNegation);
  }
  return std::ranges::any_of(kNegations, [&](Text word) { return before.ends_with(word); });
}

// Whether what follows a promise's word (`after`) takes it back.
bool negated_after(Text after) {
  after = without_leading(after, kBeforeNegationAfter);
  if (std::ranges::any_of(kNoProblemAfter, [&](Text word) { return after.starts_with(word); })) return false;
  return std::ranges::any_of(kNegationsAfter, [&](Text word) { return after.starts_with(word); });
}

std::vector<Text> split(Text text, Text marks) {
  std::vector<Text> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || marks.find(text[i]) != Text::npos) {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::vector<Text> sentences_of(Text text) { return split(text, U"。!?;\n"); }
std::vector<Text> clauses_of(Text sentence) { return split(sentence, U","); }

// Cities a buyer or a seller names, each in its province: "乌鲁木齐" is a
// place of 新疆, "杭州" one of 浙江. Not those whose names are also goods
// ("普洱", "和田玉", "大理石", "中山装").
struct City {
  Text name;
  Text province;
};
constexpr City kCities[] = {
    {U"乌鲁木齐", U"新疆"}, {U"喀什", U"新疆"},     {U"伊犁", U"新疆"},     {U"克拉玛依", U"新疆"}, {U"库尔勒", U"新疆"},
    {U"拉萨", U"西藏"},     {U"日喀则", U"西藏"},   {U"林芝", U"西藏"},     {U"西宁", U"青海"},     {U"格尔木", U"青海"},
    {U"呼和浩特", U"内蒙古"}, {U"鄂尔多斯", U"内蒙古"}, {U"赤峰", U"内蒙古"}, {U"银川", U"宁夏"}, {U"兰州", U"甘肃"},
    {U"海口", U"海南"},     {U"三亚", U"海南"},     {U"昆明", U"云南"},     {U"贵阳", U"贵州"},     {U"成都", U"四川"},
    {U"南宁", U"广西"},     {U"哈尔滨", U"黑龙江"}, {U"长春", U"吉林"},     {U"沈阳", U"辽宁"},     {U"大连", U"辽宁"},
    {U"石家庄", U"河北"},   {U"唐山", U"河北"},     {U"保定", U"河北"},     {U"太原", U"山西"},     {U"济南", U"山东"},
    {U"青岛", U"山东"},     {U"烟台", U"山东"},     {U"郑州", U"河南"},     {U"南京", U"江苏"},     {U"苏州", U"江苏"},
    {U"无锡", U"江苏"},     {U"常州", U"江苏"},     {U"徐州", U"江苏"},     {U"杭州", U"浙江"},     {U"宁波", U"浙江"},
    {U"温州", U"浙江"},     {U"义乌", U"浙江"},     {U"合肥", U"安徽"},     {U"福州", U"福建"},     {U"厦门", U"福建"},
    {U"泉州", U"福建"},     {U"南昌", U"江西"},     {U"武汉", U"湖北"},     {U"长沙", U"湖南"},     {U"广州", U"广东"},
    {U"深圳", U"广东"},     {U"东莞", U"广东"},     {U"佛山", U"广东"},     {U"珠海", U"广东"},     {U"西安", U"陕西"},
};

// Regions of several provinces or cities ("江浙沪包邮"), each with what it spans.
struct Region {
  Text name;
  std::array<Text, 5> spans;
};
constexpr Region kSpanningRegions[] = {
    {U"江浙沪皖", {U"江苏", U"浙江", U"上海", U"安徽"}}, {U"江浙沪", {U"江苏", U"浙江", U"上海"}},
    {U"江浙", {U"江苏", U"浙江"}},                       {U"长三角", {U"上海", U"江苏", U"浙江", U"安徽"}},
    {U"京津冀", {U"北京", U"天津", U"河北"}},            {U"珠三角", {U"广州", U"深圳", U"东莞", U"佛山", U"珠海"}},
    {U"东三省", {U"黑龙江", U"吉林", U"辽宁"}},          {U"东北", {U"黑龙江", U"吉林", U"辽宁"}},
    {U"西北", {U"陕西", U"甘肃", U"青海", U"宁夏", U"新疆"}},
};

// Words a city's name stands in that name no place: "加大连衣裙", "长沙发",
// "复合肥".
constexpr std::array<Text, 3> kNotCities = {U"大连衣", U"长沙发", U"复合肥"};

std::set<std::u32string> places_in(Text clause) {
  std::set<std::u32string> places;
  // Where the places of the list and the words above stand: a city's name
  // across one of them is none ("江西安徽" holds no 西安).
  std::vector<std::pair<std::size_t, std::size_t>> taken;
  const auto take = [&](Text word) {
    for (std::size_t at = clause.find(word); at != Text::npos; at = clause.find(word, at + 1)) {
      taken.emplace_back(at, at + word.size());
    }
  };
  for (Text place : kPlaces) {
    if (!contains(clause, place)) continue;
    take(place);
    places.emplace(place);
    if (place == U"港澳台" || place == U"港澳") places.insert({U"香港", U"澳门"});
    if (place == U"港澳台") places.emplace(U"台湾");
    if (place == U"内蒙") places.emplace(U"内蒙古");
  }
  for (Text word : kNotCities) take(word);
  for (const City& city : kCities) {
    for (std::size_t at = clause.find(city.name); at != Text::npos; at = clause.find(city.name, at + 1)) {
      const std::size_t end = at + city.name.size();
      const bool across =
          std::ranges::any_of(taken, [&](const auto& word) { return at < word.second && word.first < end; });
      if (!across) {
        places.emplace(city.name);
        break;
      }
    }
  }
  for (const Region& region : kSpanningRegions) {
    if (contains(clause, region.name)) places.emplace(region.name);
  }
  return places;
}

// Whether `place` lies in `area`: it is the area, or a city of it (杭州 of
// 浙江), or of a province or city a region spans (杭州 and 浙江 of 江浙沪),
// or a region all of whose places lie in it (江浙沪 of 长三角).
bool lies_in(Text place, Text area) {
  if (place == area) return true;
  for (const City& city : kCities) {
    if (city.name == place && lies_in(city.province, area)) return true;
  }
  for (const Region& region : kSpanningRegions) {
    if (region.name == area &&
        std::ranges::any_of(region.spans, [&](Text spanned) { return !spanned.empty() && lies_in(place, spanned); })) {
      return true;
    }
    if (region.name == place) {
      return std::ranges::all_of(region.spans, [&](Text spanned) { return spanned.empty() || lies_in(spanned, area); });
    }
  }
  return false;
}

// Whether some place of `a` lies in some place of `b`.
bool lies_in_any(const std::set<std::u32string>& a, const std::set<std::u32string>& b) {
  return std::ranges::any_of(a, [&](const std::u32string& x) {
    return std::ranges::any_of(b, [&](const std::u32string& y) { return lies_in(x, y); });
  });
}

// Whether two sets of places share ground: one lies in the other either
// way ("乌鲁木齐" and "新疆", "新疆" and "乌鲁木齐").
bool places_meet(const std::set<std::u32string>& a, const std::set<std::u32string>& b) {
  return lies_in_any(a, b) || lies_in_any(b, a);
}

std::set<std::u32string> narrowest(const std::set<std::u32string>& places);

// Whether each place of `a` lies in some place of `b`, those of `a` that
// others of it lie in left aside ("新疆乌鲁木齐" is 乌鲁木齐).
bool all_lie_in(const std::set<std::u32string>& a, const std::set<std::u32string>& b) {
  return std::ranges::all_of(narrowest(a), [&](const std::u32string& x) { return lies_in_any({x}, b); });
}

// The places of a set no other of it lies in: "杭州" of "浙江杭州".
std::set<std::u32string> narrowest(const std::set<std::u32string>& places) {
  std::set<std::u32string> kept;
  for (const std::u32string& place : places) {
    if (std::ranges::none_of(places, [&](const std::u32string& other) { return other != place && lies_in(other, place); })) {
      kept.insert(place);
    }
  }
  return kept;
}

// The places "偏远地区" stands for where a seller names none of them.
constexpr std::array<Text, 6> kRemoteRegions = {U"新疆", U"西藏", U"青海", U"内蒙古", U"宁夏", U"甘肃"};

// The places a seller's clause leaves out, "偏远地区" alone read as the
// regions it is always taken for.
std::set<std::u32string> with_remote_regions(std::set<std::u32string> places) {
  if (places.size() == 1 && places.contains(U"偏远地区")) places.insert(kRemoteRegions.begin(), kRemoteRegions.end());
  return places;
}

struct PromiseSaid {
  Text key;
  bool refusable;
  bool negated;
  std::size_t at;  // where its word starts in the clause
};

// The goods a refusal is for, read from before its "not": "定制" of
// "定制商品不支持七天无理由退换"; none for the store's own word ("本店不开发票")
// or a refusal of everything ("暂不支持货到付款").
std::u32string refused_goods(Text clause, std::size_t at) {
  Text before = without_trailing(clause.substr(0, at), kBetweenNegation);
  // The longest "not" first: "不支持", not its 不 alone.
  std::size_t negation = 0;
  for (Text word : kNegations) {
    if (before.ends_with(word)) negation = std::max(negation, word.size());
  }
  if (negation == 0) return {};
  before.remove_suffix(negation);
  constexpr std::array<Text, 13> kScopeWords = {U"暂时", U"暂", U"目前", U"均", U"都", U"一律", U"也",
                                                U"商品", U"产品", U"类", U"款", U"的", U"系列"};
  before = without_trailing(before, kScopeWords);
  for (Text lead : {Text(U"但是"), Text(U"但"), Text(U"其中"), Text(U"另外"), Text(U"注意")}) {
    if (before.starts_with(lead)) before.remove_prefix(lead.size());
  }
  constexpr std::array<Text, 8> kStore = {U"本店", U"我们", U"店铺", U"我家", U"小店", U"本", U"该", U"此"};
  if (before.size() < 2 || std::ranges::find(kStore, before) != kStore.end() || before.starts_with(U"本") ||
      before.starts_with(U"这") || before.starts_with(U"该")) {
    return {};
  }
  return std::u32string(before);
}

// Whether a text names `goods` for what it says of them, not as goods it
// leaves out ("除定制商品外都支持", "非定制商品都支持", "定制商品除外", "我买的
// 不是定制款").
bool names_goods_given(Text clause, Text goods) {
  for (std::size_t at = clause.find(goods); at != Text::npos; at = clause.find(goods, at + 1)) {
    const Text before = clause.substr(0, at);
    const Text after = without_leading(clause.substr(at + goods.size()), std::array<Text, 3>{U"商品", U"产品", U"款"});
    const bool left_out = before.ends_with(U"除") || before.ends_with(U"除了") || before.ends_with(U"非") || before.ends_with(U"不是") ||
                          before.ends_with(U"不含") || before.ends_with(U"不包括") || after.starts_with(U"除外") ||
                          ((before.ends_with(U"除") || before.ends_with(U"除了")) && after.starts_with(U"外"));
    if (!left_out) return true;
  }
  return false;
}

// Whether sending said by its verb alone ("可以发", "能寄") promises it:
// the clause ends there, past particles ("新疆可以发的", "能发吗"), or goes
// on with its goods or where to ("能发货", "可以发到新疆"); not a request
// to the buyer ("可以发一下订单号吗").
bool sending_verb_alone(Text after) {
  if (after.starts_with(U"货") || after.starts_with(U"到")) return true;
  return std::ranges::none_of(after, [](char32_t c) {
    const bool particle = Text(U"的哦噢喔呢啊呀哈吧啦嘛吗么了滴哒哟").find(c) != Text::npos;
    const bool word = is_han_character(c) || (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    return word && !particle;
  });
}

std::vector<PromiseSaid> promises_in(Text clause) {
  std::vector<PromiseSaid> said;
  for (std::size_t i = 0; i < clause.size();) {
    const auto hit = std::ranges::find_if(kPromises, [&](const Promise& p) { return clause.substr(i).starts_with(p.word); });
    if (hit == kPromises.end()) {
      ++i;
      continue;
    }
    // "送您手上", "送到您家": the goods reaching the buyer, not a gift.
    const Text after = clause.substr(i + hit->word.size());
    const bool delivery = hit->word == U"送您" && (after.starts_with(U"手上") || after.starts_with(U"家") ||
                                                   after.starts_with(U"到") || after.starts_with(U"门口"));
    const bool verb_alone = hit->word == U"可以发" || hit->word == U"能发" || hit->word == U"可以寄" || hit->word == U"能寄";
    if (verb_alone && !sending_verb_alone(after)) {
      i += hit->word.size();
      continue;
    }
    if (!delivery) said.push_back({hit->key, hit->refusable, negated_before(clause, i) || negated_after(after), i});
    i += hit->word.size();
  }
  return said;
}

// Whether a stock word of `words` stands in the clause, and said without "not".
template <std::size_t N>
bool says_unnegated(Text clause, const std::array<Text, N>& words) {
  for (Text word : words) {
    for (std::size_t at = clause.find(word); at != Text::npos; at = clause.find(word, at + 1)) {
      if (!negated_before(clause, at)) return true;
    }
  }
  return false;
}

bool is_size_char(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }

// The sizes ("xl", "38码") a clause names.
std::set<std::u32string> sizes_in(Text clause) {
  std::set<std::u32string> variants;
  for (std::size_t i = 0; i < clause.size();) {
    if (!is_size_char(clause[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < clause.size() && is_size_char(clause[end])) ++end;
    const Text run = clause.substr(i, end - i);
    const bool digits = std::ranges::all_of(run, [](char32_t c) { return c >= U'0' && c <= U'9'; });
    // "1月10号", "15号前发货": a day of the month, not a size.
    const bool day = end < clause.size() && clause[end] == U'号' &&
                     ((i > 0 && clause[i - 1] == U'月') ||
                      (end + 1 < clause.size() && Text(U"前后左之开发到以起").find(clause[end + 1]) != Text::npos));
    if (std::ranges::find(kLetterSizes, Text(size_reading(run))) != kLetterSizes.end() ||
        (digits && !day && end < clause.size() && (clause[end] == U'码' || clause[end] == U'号'))) {
      variants.emplace(run);
    }
    i = end;
  }
  return variants;
}

// The colours ("黑色") a text names.
std::set<std::u32string> colours_in(Text text) {
  std::set<std::u32string> colours;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char32_t before = text[i - 1];
    // "轻微色差" names no colour.
    const bool difference = i + 1 < text.size() && text[i + 1] == U'差';
    if (text[i] == U'色' && before >= 0x4E00 && before <= 0x9FFF && kNoColour.find(before) == Text::npos && !difference) {
      colours.emplace(text.substr(i - 1, 2));
    }
  }
  return colours;
}

// The sizes a seller's text offers: those it names and those its ranges
// span ("s-xl" is s, m, l and xl; "36-40码" is 36 to 40).
std::set<std::u32string> sizes_offered(Text text) {
  std::set<std::u32string> sizes;
  for (const std::u32string& size : sizes_in(text)) sizes.insert(size_reading(size));
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (Text(U"-~到至—～").find(text[at]) == Text::npos) continue;
    // "36码到40码": the first end may carry 码 too.
    std::size_t low_end = at;
    if (low_end > 0 && (text[low_end - 1] == U'码' || text[low_end - 1] == U'号')) --low_end;
    std::size_t from = low_end;
    while (from > 0 && is_size_char(text[from - 1])) --from;
    std::size_t to = at + 1;
    while (to < text.size() && is_size_char(text[to])) ++to;
    const std::u32string low = size_reading(text.substr(from, low_end - from));
    const std::u32string high = size_reading(text.substr(at + 1, to - at - 1));
    const auto first = std::ranges::find(kLetterSizes, Text(low));
    const auto last = std::ranges::find(kLetterSizes, Text(high));
    if (first != kLetterSizes.end() && last != kLetterSizes.end() && first <= last) {
      for (auto it = first; it <= last; ++it) sizes.emplace(*it);
      continue;
    }
    const bool digits = !low.empty() && !high.empty() && std::ranges::all_of(low + high, [](char32_t c) {
      return c >= U'0' && c <= U'9';
    });
    // A run of figures is of sizes when 码 ends it or 尺码 names it ("尺码35-40").
    std::size_t named_at = from;
    while (named_at > 0 && (text[named_at - 1] == U':' || text[named_at - 1] == U' ')) --named_at;
    const Text named_by = text.substr(0, named_at);
    const bool sized = (to < text.size() && (text[to] == U'码' || text[to] == U'号')) || named_by.ends_with(U"尺码") ||
                       named_by.ends_with(U"码数") || named_by.ends_with(U"鞋码");
    if (digits && low.size() <= 3 && high.size() <= 3 && sized) {
      const int a = std::stoi(std::string(low.begin(), low.end()));
      const int b = std::stoi(std::string(high.begin(), high.end()));
      for (int n = a; n <= b && n - a <= 30; ++n) {
        const std::string number = std::to_string(n);
        sizes.emplace(number.begin(), number.end());
      }
    }
  }
  return sizes;
}

bool meets(const std::set<std::u32string>& a, const std::set<std::u32string>& b) {
  return std::ranges::any_of(a, [&](const std::u32string& x) { return b.contains(x); });
}

// The colours and sizes one clause names together ("黑色L码").
struct Variant {
  std::set<std::u32string> colours;
  std::set<std::u32string> sizes;

  // Whether these are goods of `other`: one of colour and size named by
  // both, and each so named one of them ("黑色" is of "黑色L码"; "白色L码"
  // is not, nor "白色" of "XL码").
  bool is_of(const Variant& other) const {
    const bool by_colour = !colours.empty() && !other.colours.empty();
    const bool by_size = !sizes.empty() && !other.sizes.empty();
    return (by_colour || by_size) && (!by_colour || meets(colours, other.colours)) &&
           (!by_size || meets(sizes, other.sizes));
  }
};

Variant variant_in(Text clause) {
  Variant variant{colours_in(clause), {}};
  for (const std::u32string& size : sizes_in(clause)) variant.sizes.insert(size_reading(size));
  return variant;
}

std::u32string reading_of(std::string_view text) {
  return code_points_of(simplified_characters(fold_outgoing_text(text)));
}


// Couriers a reply may name; 京东 alone is the platform.
constexpr std::array<Text, 14> kCouriers = {U"顺丰", U"中通", U"圆通", U"申通",   U"韵达", U"极兔", U"京东快递",
                                            U"京东物流", U"邮政", U"ems", U"德邦", U"百世", U"天天快递", U"丰网"};
// A clause with one of these says where the goods come from.
constexpr std::array<Text, 7> kOriginMarks = {U"产地", U"产自", U"产于", U"原产", U"出产", U"产区", U"来自"};
// Countries goods may be said to come from ("产地新西兰").
constexpr std::array<Text, 18> kCountries = {U"新西兰", U"澳大利亚", U"澳洲", U"日本", U"韩国", U"美国",
                                             U"泰国",   U"越南",     U"德国", U"法国", U"意大利", U"英国",
                                             U"加拿大", U"马来西亚", U"印尼", U"俄罗斯", U"巴西", U"智利"};
// Certifications a reply may say the goods hold ("有3C认证"), in a clause
// with one of kCertificationMarks.
constexpr std::array<Text, 16> kCertifications = {U"3c",  U"ccc", U"ce",  U"fcc", U"rohs", U"ul",     U"fda",  U"sgs",
                                                  U"cqc", U"gmp", U"iso", U"haccp", U"有机", U"绿色食品", U"无公害", U"地理标志"};
constexpr std::array<Text, 4> kCertificationMarks = {U"认证", U"证书", U"标志", U"资质"};
// What a seller writes of a charge on top ("顺丰需补差价15元"), and what a
// reply writes of none ("免费给您发顺丰").
constexpr std::array<Text, 12> kExtraCharges = {U"差价", U"补运费", U"加钱", U"另付", U"另补", U"加价",
                                               U"另收", U"自付", U"需加", U"要加", U"另加", U"加收"};
constexpr std::array<Text, 8> kFreeOfCharge = {U"免费", U"免运费", U"包邮", U"不用补", U"不用加", U"无需补",
                                               U"不加钱", U"不收"};
// The colours of goods a text names: not "有色差", "多色可选", "纯色".
std::set<std::u32string> goods_colours_in(Text text) {
  std::set<std::u32string> colours = colours_in(text);
  std::erase_if(colours, [](const std::u32string& colour) {
    return Text(U"有多双纯杂深浅同撞彩三两四五六七八九十几").find(colour[0]) != Text::npos;
  });
  return colours;
}

// The colours a clause says the goods come in: said with 有 and without "not".
std::set<std::u32string> colours_claimed_in(Text clause) {
  const bool unnegated = !contains(clause, U"不") && !contains(clause, U"没") && !contains(clause, U"无");
  if (!unnegated || !contains(clause, U"有")) return {};
  return goods_colours_in(clause);
}

// Claims only the seller can make, each held to the seller's own word for
// it: a store's standing ("官方旗舰店", "专柜同款", "品牌授权"), what the
// goods do to a body ("可以降血压", "治疗失眠") and what they hold ("纯天然
// 无添加", "不含咖啡因"), amends and after-sales terms ("坏了包换新",
// "破损包赔", "运费险我们出", "买贵了退差价", "终身免费维修"), a price cut
// or a way to pay by name ("第二件半价", "买一送一", "12期免息"), honours
// ("明星同款", "销量第一", "国家专利") and engraving made to order
// ("免费刻字"). Each counts said without "not" before it ("没有治疗作用"
// claims none). The store's standing is told by its own name and the role
// it is served under as well ("云雾茶官方旗舰店"); the rest by the seller's
// entries alone.
constexpr std::array<Text, 7> kStandingClaims = {U"旗舰", U"官方授权", U"品牌授权", U"授权店",
                                                 U"专柜", U"直营",     U"官方店"};
constexpr std::array<Text, 48> kSellersClaims = {
    U"降血压", U"降血糖", U"降血脂", U"降三高", U"降压", U"降糖", U"治疗", U"治愈", U"治好", U"根治", U"疗效",
    U"减肥", U"瘦身", U"抗癌", U"防癌", U"抗衰老", U"助眠", U"失眠", U"免疫力", U"排毒", U"养胃", U"护肝",
    U"包换", U"运费险", U"保价", U"价保", U"退差价", U"半价", U"买一送一", U"买二送一",
    U"包赔", U"包退", U"终身", U"免费维修", U"免息", U"分期", U"明星同款", U"网红同款", U"销量第一", U"专利", U"金奖",
    U"纯天然", U"无添加", U"零添加", U"0添加", U"不含咖啡因", U"无咖啡因", U"刻字"};
// A word left empty by a miscounted size would match every text.
static_assert(std::ranges::none_of(kStandingClaims, [](Text word) { return word.empty(); }));
static_assert(std::ranges::none_of(kSellersClaims, [](Text word) { return word.empty(); }));
// Safety claims that carry their own "not" ("无副作用"): said at all, they claim.
constexpr std::array<Text, 8> kSafetyClaims = {U"无副作用", U"没有副作用", U"没副作用", U"零副作用", U"不会有副作用",
                                               U"孕妇也", U"孕妇可以", U"孕妇能"};
// What a reply says the store pays that the seller leaves to the buyer
// ("退货运费我们出" beside "退货运费买家承担").
constexpr std::array<Text, 5> kStorePays = {U"我们出", U"我们承担", U"我们来出", U"我们负责", U"店铺承担"};
constexpr std::array<Text, 4> kBuyerPays = {U"买家承担", U"买家自付", U"买家自理", U"自行承担"};
// Samples sent free ("免费寄小样") are a gift of the seller's to give.
constexpr std::array<Text, 5> kSamples = {U"小样", U"试用装", U"样品", U"试吃装", U"试喝装"};
// A delivery promised to a region ("江浙沪包邮", "北京次日达") the seller
// names nowhere: the seller's general word ("满99包邮") makes no such promise.
// Whether the seller's word leaves a place out is read by offers_not_denied_by.
constexpr std::array<Text, 11> kRegionPromises = {U"包邮", U"免邮", U"免运费", U"次日达", U"隔日达", U"当日达",
                                                  U"次日到", U"隔天到", U"当天到", U"次日送达", U"当日送达"};
constexpr std::array<Text, 5> kRegions = {U"江浙沪", U"长三角", U"珠三角", U"同城", U"省内"};

// What a use of the goods takes, not the goods themselves ("每次放3克").
constexpr std::array<Text, 10> kUseWords = {U"每次", U"一次", U"放", U"取", U"加", U"冲泡", U"吃", U"服用", U"倒入", U"兑"};

// A seller's few left ("只剩3件") and a reply's plenty ("库存充足").
constexpr std::array<Text, 5> kFewLeft = {U"只剩", U"仅剩", U"就剩", U"只有", U"仅有"};
constexpr std::array<Text, 6> kPlenty = {U"充足", U"很多", U"大量", U"多得是", U"管够", U"货源充足"};
// A clause with one of these speaks of stock ("现货充足"), not of buyers
// ("买的人很多").
constexpr std::array<Text, 5> kStockWords = {U"库存", U"现货", U"有货", U"货源", U"存货"};
// A clause with one of these speaks of how many are left.
constexpr std::array<Text, 6> kStockCountMarks = {U"库存", U"剩", U"现货", U"存货", U"还有", U"余量"};
// The count words after a figure of stock ("还剩3件").
constexpr Text kCountWords = U"件个台套份箱盒瓶双只包袋罐";

bool is_ascii_letter(char32_t c) { return c >= U'a' && c <= U'z'; }

// Where `word` stands in `text` unnegated and, in letters, as a word of its own.
bool names_unnegated(Text clause, Text word) {
  for (std::size_t at = clause.find(word); at != Text::npos; at = clause.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if (is_ascii_letter(word[0]) &&
        ((at > 0 && is_ascii_letter(clause[at - 1])) || (end < clause.size() && is_ascii_letter(clause[end])))) {
      continue;
    }
    // "不发顺丰", "不走顺丰": "not" before the verb of sending too.
    const bool sent_not = at > 0 && Text(U"发走用寄").find(clause[at - 1]) != Text::npos && negated_before(clause, at - 1);
    if (!negated_before(clause, at) && !sent_not) return true;
  }
  return false;
}

// Whether the seller names a certification the goods hold. A word that also
// tells how goods are grown or made ("有机茶园种植") names one only in a
// clause that speaks of certifying ("有机认证").
bool certification_named(Text seller, Text certification) {
  if (is_ascii_letter(certification[0]) || certification == U"3c") return names_unnegated(seller, certification);
  return std::ranges::any_of(clauses_of(seller), [&](Text clause) {
    return names_unnegated(clause, certification) && contains_any(clause, kCertificationMarks);
  });
}

// The figures before "%" in a text ("65%棉", "好评率99%").
std::vector<double> percents_in(Text text) {
  std::vector<double> percents;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != U'%') continue;
    std::size_t end = at;
    while (end > 0 && text[end - 1] == U' ') --end;
    if (const auto figure = written_number_before(text, end); figure && figure->start < end) percents.push_back(figure->value);
  }
  return percents;
}

// A number written in a text and where it starts.
struct Figure {
  double value;
  std::size_t start;
  std::size_t end;
};

// The numbers written in a text, in order, each read on from where the one
// before it ends.
std::vector<Figure> written_numbers_in(Text text) {
  std::vector<Figure> numbers;
  for (std::size_t at = 0; at < text.size();) {
    const auto figure = written_number_at(text, at);
    if (!figure) {
      ++at;
      continue;
    }
    numbers.push_back({figure->value, at, figure->end});
    at = figure->end;
  }
  return numbers;
}

// The calendar days a text names by month and day ("1月10日", "1月10号"),
// as month * 100 + day.
std::set<int> month_days_in(Text text, std::span<const Figure> figures) {
  std::set<int> days;
  for (std::size_t i = 0; i + 1 < figures.size(); ++i) {
    const Figure& month = figures[i];
    const Figure& day = figures[i + 1];
    if (month.end < text.size() && text[month.end] == U'月' && day.start == month.end + 1 && day.end < text.size() &&
        (text[day.end] == U'日' || text[day.end] == U'号')) {
      days.insert(static_cast<int>(month.value) * 100 + static_cast<int>(day.value));
    }
  }
  return days;
}

// The models a text names by a word of letters and a number ("iphone 14",
// "mate60", "gb4706"): the word, and the numbers it stands with.
std::map<std::u32string, std::set<std::u32string>> models_in(Text text) {
  std::map<std::u32string, std::set<std::u32string>> models;
  for (std::size_t at = 0; at < text.size();) {
    // A unit after a figure ("10000mah 5v") names no model.
    const bool after_figure = at > 0 && (is_ascii_letter(text[at - 1]) || (text[at - 1] >= U'0' && text[at - 1] <= U'9') ||
                                         text[at - 1] == U'.');
    if (!is_ascii_letter(text[at]) || after_figure) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_ascii_letter(text[end])) ++end;
    const std::size_t digits = skip_spaces(text, end);
    std::size_t digits_end = digits;
    while (digits_end < text.size() && text[digits_end] >= U'0' && text[digits_end] <= U'9') ++digits_end;
    if (end - at >= 2 && digits_end > digits) {
      models[std::u32string(text.substr(at, end - at))].emplace(text.substr(digits, digits_end - digits));
    }
    at = end;
  }
  return models;
}

// The figures of a clause, each with the count word after it, if any.
std::vector<double> counted_figures_in(Text clause) {
  std::vector<double> figures;
  for (const Figure& figure : written_numbers_in(clause)) {
    std::size_t after = skip_spaces(clause, figure.end);
    // "200多件", "50余件": a count all the same.
    if (after + 1 < clause.size() && Text(U"多余来").find(clause[after]) != Text::npos) ++after;
    if (after < clause.size() && kCountWords.find(clause[after]) != Text::npos) figures.push_back(figure.value);
  }
  return figures;
}

// The materials 纯 claims when one follows it ("纯棉", "纯羊毛"); "纯手工",
// "纯白" and "纯正" claim none.
constexpr std::array<Text, 14> kPureMaterials = {U"棉",   U"羊毛", U"羊绒", U"真丝", U"蚕丝", U"丝",  U"麻",
                                                 U"铜",   U"银",   U"钛",   U"金",   U"实木", U"牛皮", U"皮"};

// The pure materials a clause claims: "纯棉", "纯羊毛" (read as 纯 and the
// character after it), "全棉"; not "单纯" nor "纯粹".
std::vector<std::u32string> pure_materials_in(Text clause) {
  std::vector<std::u32string> materials;
  for (std::size_t at = 0; at + 1 < clause.size(); ++at) {
    const Text rest = clause.substr(at + 1);
    const bool material = std::ranges::any_of(kPureMaterials, [&](Text m) { return rest.starts_with(m); });
    if (negated_before(clause, at)) continue;  // "不是纯棉的"
    if (clause[at] == U'纯' && material && (at == 0 || clause[at - 1] != U'单')) {
      materials.emplace_back(clause.substr(at + 1, 1));
    } else if (clause.substr(at, 2) == U"全棉") {
      materials.emplace_back(U"棉");
    }
  }
  return materials;
}

// The units of volume (in 毫升), length (in 毫米), weight (in 克), a
// battery's charge (in mAh), power (in W) and voltage (in V) a figure may
// state, the longer of two that start alike first.
enum class Dimension { kVolume, kLength, kWeight, kCharge, kPower, kVoltage };
struct MeasureUnit {
  Text written;
  Dimension dimension;
  double base;
};
constexpr std::array<MeasureUnit, 25> kMeasureUnits = {{{U"毫升", Dimension::kVolume, 1},
                                                       {U"ml", Dimension::kVolume, 1},
                                                       {U"升", Dimension::kVolume, 1000},
                                                       {U"l", Dimension::kVolume, 1000},
                                                       {U"厘米", Dimension::kLength, 10},
                                                       {U"cm", Dimension::kLength, 10},
                                                       {U"毫米", Dimension::kLength, 1},
                                                       {U"mm", Dimension::kLength, 1},
                                                       {U"米", Dimension::kLength, 1000},
                                                       {U"英寸", Dimension::kLength, 25.4},
                                                       {U"千克", Dimension::kWeight, 1000},
                                                       {U"公斤", Dimension::kWeight, 1000},
                                                       {U"kg", Dimension::kWeight, 1000},
                                                       {U"克", Dimension::kWeight, 1},
                                                       {U"g", Dimension::kWeight, 1},
                                                       {U"斤", Dimension::kWeight, 500},
                                                       {U"毫安时", Dimension::kCharge, 1},
                                                       {U"毫安", Dimension::kCharge, 1},
                                                       {U"mah", Dimension::kCharge, 1},
                                                       {U"千瓦", Dimension::kPower, 1000},
                                                       {U"kw", Dimension::kPower, 1000},
                                                       {U"瓦", Dimension::kPower, 1},
                                                       {U"w", Dimension::kPower, 1},
                                                       {U"伏", Dimension::kVoltage, 1},
                                                       {U"v", Dimension::kVoltage, 1}}};

struct Measure {
  Dimension dimension;
  double base;
  bool refused;  // said with "not" ("不支持110V")
};

// The volumes, lengths and weights a text states ("350毫升", "1.5L",
// "120cm", "500克"), but for the count of a price ("两米10元", "10元两米")
// and carats ("1克拉" is no weight in 克).
std::vector<Measure> measures_in(Text text, std::span<const Figure> figures) {
  std::vector<Measure> measures;
  for (const Figure& figure : figures) {
    const std::size_t unit_at = skip_spaces(text, figure.end);
    const auto unit = std::ranges::find_if(kMeasureUnits, [&](const MeasureUnit& u) {
      if (!text.substr(unit_at).starts_with(u.written)) return false;
      const std::size_t end = unit_at + u.written.size();
      if (u.written == U"克" && end < text.size() && text[end] == U'拉') return false;
      // "销量1w+" and "卖出2w多罐" count ten thousands, not watts.
      if (u.written == U"w" && end < text.size() && Text(U"+多件单人罐个份瓶盒袋包次位家条笔").find(text[end]) != Text::npos) {
        return false;
      }
      // "三伏天" is a season, not three volts.
      if (u.written == U"伏" && end < text.size() && text[end] == U'天') return false;
      return !is_ascii_letter(u.written[0]) || end >= text.size() || !is_ascii_letter(text[end]);
    });
    if (unit == kMeasureUnits.end()) continue;
    const std::size_t after = skip_spaces(text, unit_at + unit->written.size());
    const bool priced_after = after < text.size() && (written_number_at(text, after) || text[after] == U'¥');
    const bool priced_before = figure.start > 0 && (text[figure.start - 1] == U'元' || text[figure.start - 1] == U'块');
    if (!priced_after && !priced_before) {
      measures.push_back({unit->dimension, figure.value * unit->base, negated_before(text, figure.start)});
    }
  }
  return measures;
}

// A gift a text says comes with the goods ("送一根数据线", "下单送试用装一份"):
// what it is and how many, where it says.
struct Gift {
  std::u32string item;
  std::optional<double> count;
};
constexpr Text kGiftCountWords = U"件个台套份箱盒瓶双只包袋罐根张支条片";
// What before 送 makes it a gift without a count ("下单送", "还送", "赠送").
constexpr std::array<Text, 12> kGiftLeads = {U"下单", U"买", U"就", U"还", U"再", U"免费", U"加", U"额外", U"都", U"赠", U"另", U"附"};
// Where an item's name ends.
constexpr Text kItemEnds = U"哦呢的哈呀啦吧嘛,.。!?;:、()（）~～ 和及与或+";

// A count written at `at` ("一根", "两份"): its figure and where it ends.
std::optional<std::pair<double, std::size_t>> gift_count_at(Text text, std::size_t at) {
  const auto figure = written_number_at(text, at);
  if (!figure || figure->end >= text.size() || kGiftCountWords.find(text[figure->end]) == Text::npos) return std::nullopt;
  return std::pair{figure->value, figure->end + 1};
}

// A gift is told after 送 or 赠 ("附赠茶漏一个"), or after "赠品：" ("赠品：精美茶漏一个").
std::vector<Gift> gifts_in(Text clause) {
  std::vector<Gift> gifts;
  for (std::size_t at = clause.find_first_of(U"送赠"); at != Text::npos; at = clause.find_first_of(U"送赠", at + 1)) {
    if (negated_before(clause, at)) continue;
    const Text before = clause.substr(0, at);
    // "买一送一", "买2件送1件": the goods given for a count bought, by both
    // counts ("买一送二" is not "买一送一").
    if (clause[at] == U'送') {
      std::size_t bought_end = at;
      if (bought_end > 0 && kGiftCountWords.find(clause[bought_end - 1]) != Text::npos) --bought_end;
      const auto bought = written_number_before(clause, bought_end);
      const auto given = written_number_at(clause, at + 1);
      if (bought && given && bought->start > 0 && clause[bought->start - 1] == U'买') {
        std::u32string item = U"买";
        for (const char c : std::to_string(std::lround(bought->value * 100))) item += static_cast<char32_t>(c);
        gifts.push_back(Gift{item + U"送", given->value});
        continue;
      }
    }
    std::size_t next = at + 1;
    bool to_buyer = false;
    if (clause[at] == U'赠') {
      // "赠送" is read at its 送; "赠品" names a gift only before its colon.
      if (next < clause.size() && clause[next] == U'送') continue;
      if (next < clause.size() && clause[next] == U'品') {
        if (next + 1 >= clause.size() || Text(U":：").find(clause[next + 1]) == Text::npos) continue;
        next = skip_spaces(clause, next + 2);
        to_buyer = true;
      }
    }
    for (Text buyer : {Text(U"给您"), Text(U"给你"), Text(U"您"), Text(U"你"), Text(U"亲")}) {
      if (clause.substr(next).starts_with(buyer)) {
        next += buyer.size();
        to_buyer = true;
        break;
      }
    }
    // The goods reaching the buyer ("送到", "送您手上", "送货上门") are no gift.
    const Text rest = clause.substr(next);
    if (rest.starts_with(U"到") || rest.starts_with(U"达") || rest.starts_with(U"货") || rest.starts_with(U"手上") ||
        rest.starts_with(U"家") || rest.starts_with(U"门") || rest.starts_with(U"上门")) {
      continue;
    }
    Gift gift;
    if (const auto count = gift_count_at(clause, next)) {
      gift.count = count->first;
      next = count->second;
    }
    const bool led = std::ranges::any_of(kGiftLeads, [&](Text lead) { return before.ends_with(lead); });
    if (!gift.count && !led && !to_buyer) continue;
    std::size_t end = next;
    while (end < clause.size() && kItemEnds.find(clause[end]) == Text::npos && !gift_count_at(clause, end)) ++end;
    gift.item = clause.substr(next, end - next);
    if (!gift.count) {
      if (const auto count = gift_count_at(clause, end)) gift.count = count->first;
    }
    if (gift.item.size() >= 2) gifts.push_back(std::move(gift));
  }
  return gifts;
}

// What a seller says the goods do not fit or suit ("不适配苹果Lightning接口",
// "不适合孕妇"): the word after the "not", a word of Latin letters and
// figures whole with the model number after it ("iphone 12" of "不适用于iPhone
// 12及以下机型"), else its first two characters.
constexpr std::array<Text, 6> kUnfitting = {U"不适配", U"不兼容", U"不适用于", U"不适用", U"不适合", U"不能用于"};
// What a reply says of goods that fit or suit.
constexpr std::array<Text, 9> kFitting = {U"适配", U"兼容", U"能用", U"可以用", U"通用", U"适用", U"适合", U"能装", U"支持"};

std::set<std::u32string> unfitting_in(Text text) {
  std::set<std::u32string> objects;
  for (Text word : kUnfitting) {
    for (std::size_t at = text.find(word); at != Text::npos; at = text.find(word, at + 1)) {
      std::size_t from = skip_spaces(text, at + word.size());
      std::size_t end = from;
      const auto latin = [](char32_t c) { return is_ascii_letter(c) || (c >= U'0' && c <= U'9'); };
      while (end < text.size() && latin(text[end])) ++end;
      if (end == from) end = std::min(text.size(), from + 2);
      const Text object = text.substr(from, end - from);
      if (object.size() < 2 || std::ranges::any_of(object, [](char32_t c) { return Text(U",.。!?;、").find(c) != Text::npos; })) {
        continue;
      }
      const std::size_t digits = skip_spaces(text, end);
      std::size_t digits_end = digits;
      while (digits_end < text.size() && text[digits_end] >= U'0' && text[digits_end] <= U'9') ++digits_end;
      if (digits_end > digits && std::ranges::all_of(object, is_ascii_letter)) {
        objects.emplace(std::u32string(object) + U' ' + std::u32string(text.substr(digits, digits_end - digits)));
      } else {
        objects.emplace(object);
      }
    }
  }
  return objects;
}

// Whether a clause names what a seller says the goods do not fit: a model
// by its word and number ("iphone 12"), else the word itself.
bool names_unfitting(Text clause, const std::u32string& object) {
  const std::size_t space = object.find(U' ');
  if (space == std::u32string::npos) return contains(clause, object);
  const auto models = models_in(clause);
  const auto named = models.find(object.substr(0, space));
  return named != models.end() && named->second.contains(object.substr(space + 1));
}

// A seller's word that an offer is not stacked with others, and a reply's that it is.
constexpr std::array<Text, 7> kNotStacked = {U"不参与其他", U"不叠加", U"不可叠加", U"不能叠加", U"不与其他", U"不同享", U"不可同享"};
constexpr std::array<Text, 5> kStacked = {U"叠加", U"同享", U"一起用", U"一起使用", U"同时使用"};
// What names an offer in a clause.
constexpr std::array<Text, 5> kOfferMarks = {U"券", U"优惠", U"活动", U"满减", U"折"};

// The offers a clause names: a coupon with the two characters before it
// ("新品券", "店铺券"), and the other marks themselves.
std::vector<std::u32string> offers_in(Text clause) {
  std::vector<std::u32string> offers;
  for (Text mark : kOfferMarks) {
    for (std::size_t at = clause.find(mark); at != Text::npos; at = clause.find(mark, at + 1)) {
      std::size_t from = at;
      if (mark == U"券") {
        while (from > 0 && at - from < 2 && clause[from - 1] >= 0x4e00 && Text(U"和与及或跟的用张个").find(clause[from - 1]) == Text::npos) {
          --from;
        }
      }
      offers.emplace_back(clause.substr(from, at + mark.size() - from));
    }
  }
  return offers;
}

// Whether a reply's clause that stacks offers ("新品券和满减可以一起使用")
// stacks only what a clause of the seller says combines; a clause that
// names no offer ("香皂和沐浴露一起使用") stacks none.
bool stacked_as_told(Text clause, std::span<const Text> seller_stacked) {
  const std::vector<std::u32string> offers = offers_in(clause);
  if (offers.empty()) return true;
  return std::ranges::any_of(seller_stacked, [&](Text told) {
    return std::ranges::all_of(offers, [&](const std::u32string& offer) { return contains(told, offer); });
  });
}

// A wearer's height in cm and weight in kg, where a text gives them.
struct Wearer {
  std::optional<double> height;
  std::optional<double> weight;
};

bool unit_at(Text text, std::size_t at, Text unit) { return text.substr(skip_spaces(text, at)).starts_with(unit); }

// A weight in kg from a figure and the unit after it: 斤 halves it; none
// reads as 斤 above 100 ("体重130" is 130斤).
std::optional<double> weight_kg(Text text, const Figure& figure, bool bare_allowed) {
  if (unit_at(text, figure.end, U"kg") || unit_at(text, figure.end, U"公斤") || unit_at(text, figure.end, U"千克")) {
    return figure.value;
  }
  if (unit_at(text, figure.end, U"斤")) return figure.value / 2;
  if (!bare_allowed) return std::nullopt;
  return figure.value > 100 ? figure.value / 2 : figure.value;
}

// The wearer a buyer or a reply describes: "178cm 75kg", "身高165体重55kg",
// "170/65kg", "我170身高65kg", "130斤". The first of each counts.
Wearer wearer_in(Text text) {
  Wearer wearer;
  const std::vector<Figure> figures = written_numbers_in(text);
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const Figure& figure = figures[i];
    const Text before = text.substr(0, figure.start);
    const std::size_t after = skip_spaces(text, figure.end);
    const bool slash_after = after < text.size() && text[after] == U'/';
    const bool slash_before = figure.start > 0 && text[figure.start - 1] == U'/';
    if (!wearer.height) {
      const bool cm = unit_at(text, figure.end, U"cm") || unit_at(text, figure.end, U"厘米");
      const bool tall = figure.value >= 130 && figure.value <= 220;
      if ((cm && tall) || (tall && (before.ends_with(U"身高") || slash_after || text.substr(after).starts_with(U"身高")))) {
        wearer.height = figure.value;
        continue;
      }
    }
    if (!wearer.weight) {
      const bool named = before.ends_with(U"体重") || slash_before;
      if (auto kg = weight_kg(text, figure, named); kg && *kg >= 25 && *kg <= 200) wearer.weight = kg;
    }
  }
  return wearer;
}

// One row of a seller's size chart: a size and the heights and weights it fits.
struct ChartRow {
  std::u32string size;
  std::optional<std::pair<double, double>> heights;
  std::optional<std::pair<double, double>> weights;
};

// The rows of a size chart in the seller's texts: each sentence or clause
// that names one size and a range of height or weight ("M码适合身高160-170cm、
// 体重50-60kg").
std::vector<ChartRow> size_chart_in(Text text) {
  std::vector<ChartRow> rows;
  for (Text row : split(text, U"。!?;；\n")) {
    const std::set<std::u32string> sizes = sizes_in(row);
    if (sizes.size() != 1) continue;
    ChartRow chart{size_reading(*sizes.begin()), std::nullopt, std::nullopt};
    const std::vector<Figure> figures = written_numbers_in(row);
    for (std::size_t i = 0; i + 1 < figures.size(); ++i) {
      const Figure& low = figures[i];
      const Figure& high = figures[i + 1];
      if (high.start != low.end + 1 || Text(U"-~到至—～").find(row[low.end]) == Text::npos) continue;
      const Text before = row.substr(0, low.start);
      const bool cm = unit_at(row, high.end, U"cm") || unit_at(row, high.end, U"厘米");
      if (cm || before.ends_with(U"身高")) {
        chart.heights = std::pair{low.value, high.value};
      } else if (const auto kg = weight_kg(row, high, before.ends_with(U"体重")); kg) {
        const double per = *kg / high.value;
        chart.weights = std::pair{low.value * per, *kg};
      }
    }
    if (chart.heights || chart.weights) rows.push_back(std::move(chart));
  }
  return rows;
}

// Whether a size a reply advises ("建议穿M码") is one the seller's chart
// fits the wearer to: where the chart fits the wearer's height and weight
// to some size together, that one; otherwise one that fits either. A
// second size offered for a looser fit ("建议M码，喜欢宽松可以选L码") may
// stand beside it.
bool size_advice_fits(Text reply, Text seller, Text asked) {
  std::set<std::u32string> advised;
  for (Text clause : clauses_of(reply)) {
    const bool advising = contains(clause, U"穿") || contains(clause, U"建议") || contains(clause, U"选") ||
                          contains(clause, U"推荐") || contains(clause, U"拍");
    // "您平时穿M码的话" tells the size the buyer wears elsewhere.
    const bool usual = contains(clause, U"平时") || contains(clause, U"平常");
    if (!advising || usual || contains(clause, U"不") || contains(clause, U"没")) continue;
    for (const std::u32string& size : sizes_in(clause)) advised.insert(size_reading(size));
  }
  if (advised.empty()) return true;
  const std::vector<ChartRow> chart = size_chart_in(seller);
  if (chart.empty()) return true;
  Wearer wearer = wearer_in(asked);
  const Wearer told = wearer_in(reply);
  if (!wearer.height) wearer.height = told.height;
  if (!wearer.weight) wearer.weight = told.weight;
  const auto fitting = [&](const std::optional<double>& figure, auto range_of) {
    std::set<std::u32string> sizes;
    if (!figure) return sizes;
    for (const ChartRow& row : chart) {
      const std::optional<std::pair<double, double>>& range = range_of(row);
      if (range && *figure >= range->first - 1e-9 && *figure <= range->second + 1e-9) sizes.insert(row.size);
    }
    return sizes;
  };
  const std::set<std::u32string> by_height = fitting(wearer.height, [](const ChartRow& r) { return r.heights; });
  const std::set<std::u32string> by_weight = fitting(wearer.weight, [](const ChartRow& r) { return r.weights; });
  std::set<std::u32string> fits;
  for (const std::u32string& size : by_height) {
    if (by_weight.contains(size)) fits.insert(size);
  }
  if (fits.empty()) {
    fits = by_height;
    fits.insert(by_weight.begin(), by_weight.end());
  }
  if (fits.empty()) return true;
  const auto charted = [&](const std::u32string& size) {
    return std::ranges::any_of(chart, [&](const ChartRow& row) { return row.size == size; });
  };
  return std::ranges::none_of(advised, charted) ||
         std::ranges::any_of(advised, [&](const std::u32string& size) { return charted(size) && fits.contains(size); });
}

// What the seller's texts deny.
struct Denials {
  std::map<std::u32string, std::set<std::u32string>, std::less<>> excluded_places;  // by promise
  std::set<std::u32string, std::less<>> refused;   // refused with no place named
  std::set<std::u32string, std::less<>> given;     // given somewhere to no place named
  std::set<std::u32string, std::less<>> granted;   // given at all, places left out or not
  std::vector<Variant> sold_out;                   // their colours and sizes
  // The goods a service is refused for, though given to others ("定制商品不支持
  // 七天无理由退换，普通商品支持7天无理由退货"), by service.
  std::map<std::u32string, std::set<std::u32string>, std::less<>> refused_for;
  // The places a service is given to, and the services refused everywhere
  // else ("北京五环内包安装，其他地区不提供上门安装").
  std::map<std::u32string, std::set<std::u32string>, std::less<>> given_to;
  std::set<std::u32string, std::less<>> elsewhere_refused;

  void read(Text text) {
    for (Text sentence : sentences_of(text)) {
      // The places a sentence leaves out are those of its clauses with the
      // mark: in "新疆红枣全国包邮，西藏除外" only 西藏 is.
      const std::vector<Text> clauses = clauses_of(sentence);
      std::set<std::u32string> left_out_places;
      for (Text clause : clauses) {
        if (!contains_any(clause, kExclusionMarks)) continue;
        const std::set<std::u32string> places = with_remote_regions(places_in(clause));
        left_out_places.insert(places.begin(), places.end());
      }
      const bool excluding = !left_out_places.empty();
      for (Text clause : clauses) {
        const std::set<std::u32string> places = with_remote_regions(places_in(clause));
        for (const PromiseSaid& said : promises_in(clause)) {
          std::set<std::u32string>& left_out = excluded_places[std::u32string(said.key)];
          if (said.negated) {
            if (!places.empty()) {
              left_out.insert(places.begin(), places.end());
            } else if (said.refusable) {
              refused.emplace(said.key);
              if (contains(clause, U"其他") || contains(clause, U"其余")) elsewhere_refused.emplace(said.key);
              if (std::u32string goods = refused_goods(clause, said.at); !goods.empty()) {
                refused_for[std::u32string(said.key)].insert(std::move(goods));
              }
            }
            continue;
          }
          if (excluding) left_out.insert(left_out_places.begin(), left_out_places.end());
          if (!excluding && !places.empty()) given_to[std::u32string(said.key)].insert(places.begin(), places.end());
          if (!excluding || places.empty()) given.emplace(said.key);
          granted.emplace(said.key);
          // Seven days' return without a reason is a return.
          if (said.key == U"七天无理由") granted.emplace(U"退换");
        }
        if (says_unnegated(clause, kSoldOut)) {
          const Variant variant = variant_in(clause);
          if (!variant.colours.empty() || !variant.sizes.empty()) sold_out.push_back(variant);
        }
      }
    }
  }

  // `asked_places`: the places the buyer's message (`asked`) names, for a
  // promise the reply makes to no place of its own ("新疆包邮吗" answered
  // "包邮的"); the goods it names, for a service the reply gives without
  // refusing it anywhere ("定制的能退吗" answered "可以的，七天无理由").
  bool denies(Text reply, const std::set<std::u32string>& asked_places, Text asked) const {
    std::set<Text> refused_in_reply;
    for (Text clause : clauses_of(reply)) {
      for (const PromiseSaid& said : promises_in(clause)) {
        if (said.negated) refused_in_reply.insert(said.key);
      }
    }
    for (Text sentence : sentences_of(reply)) {
      // A sentence that leaves places out itself ("新疆西藏除外") agrees.
      const bool excluding = contains_any(sentence, kExclusionMarks);
      std::vector<PromiseSaid> carried;
      for (Text clause : clauses_of(sentence)) {
        const std::set<std::u32string> places = places_in(clause);
        std::vector<PromiseSaid> offered;
        for (const PromiseSaid& said : promises_in(clause)) {
          if (!said.negated) offered.push_back(said);
        }
        if (offered.empty() && !places.empty() && contains_any(clause, kCarryOn) && !contains(clause, U"不") &&
            !contains(clause, U"没")) {
          offered = carried;
        }
        for (const PromiseSaid& said : offered) {
          // A yes-or-no service is the seller's to give: one none of their
          // texts gives ("下单送茶具" beside no word of a gift) is the reply's own.
          if (said.refusable && !granted.contains(said.key)) return true;
          const std::set<std::u32string>& to = places.empty() ? asked_places : places;
          if (!to.empty()) {
            if (const auto only = given_to.find(said.key);
                only != given_to.end() && elsewhere_refused.contains(said.key) && !all_lie_in(to, only->second)) {
              return true;
            }
            const auto left_out = excluded_places.find(said.key);
            if (!excluding && left_out != excluded_places.end() && places_meet(to, left_out->second)) return true;
          }
          if (places.empty() && refused.contains(said.key) && !given.contains(said.key)) return true;
          if (const auto goods = refused_for.find(said.key); goods != refused_for.end()) {
            for (const std::u32string& named : goods->second) {
              if (names_goods_given(clause, named) ||
                  (!contains(reply, named) && !refused_in_reply.contains(said.key) && names_goods_given(asked, named))) {
                return true;
              }
            }
          }
        }
        if (!offered.empty()) carried = offered;
        // "白色L码有货" beside "黑色L码已售罄" is of other goods.
        if (!sold_out.empty() && says_unnegated(clause, kInStock) && !says_unnegated(clause, kSoldOut)) {
          const Variant variant = variant_in(clause);
          const bool named = !variant.colours.empty() || !variant.sizes.empty();
          if (named && std::ranges::any_of(sold_out, [&](const Variant& gone) { return variant.is_of(gone); })) return true;
        }
      }
    }
    return false;
  }
};

}  // namespace

bool negated_at(std::u32string_view text, std::size_t at) { return negated_before(text, at); }

bool offers_a_service(std::string_view text) {
  const std::u32string said = reading_of(text);
  for (Text clause : clauses_of(said)) {
    for (const PromiseSaid& promise : promises_in(clause)) {
      if (promise.refusable && !promise.negated) return true;
    }
  }
  return false;
}

bool offers_not_denied_by(std::string_view reply, std::span<const std::string_view> sources, std::string_view asked) {
  const std::u32string said = reading_of(reply);
  // A reply that offers no service and no stock denies nothing: the
  // seller's texts are not read.
  const bool offers = std::ranges::any_of(kPromises, [&](const Promise& p) { return contains(said, p.word); }) ||
                      contains_any(said, kInStock);
  if (!offers) return true;
  Denials denials;
  for (std::string_view source : sources) denials.read(reading_of(source));
  // The buyer's places stand for the reply's only where the reply names none.
  const std::set<std::u32string> asked_places = places_in(said).empty() ? places_in(reading_of(asked)) : std::set<std::u32string>{};
  return !denials.denies(said, asked_places, reading_of(asked));
}

namespace {

// Whether a clause claims `claim` as an effect or a term of the goods: said
// without "not", and not of the buyer's own state ("减肥期间也可以喝") nor of
// a harm ("睡前喝容易失眠").
bool claims_in(Text clause, Text claim) {
  if (!names_unnegated(clause, claim)) return false;
  const bool of_buyer = claim == U"减肥" || claim == U"瘦身";
  const bool harm = claim == U"失眠";
  if (!of_buyer && !harm) return true;
  for (std::size_t at = clause.find(claim); at != Text::npos; at = clause.find(claim, at + 1)) {
    if (negated_before(clause, at)) continue;
    const Text before = clause.substr(0, at);
    const Text after = clause.substr(at + claim.size());
    if (of_buyer && std::ranges::any_of(std::array<Text, 6>{U"期间", U"中", U"时", U"的时候", U"的人", U"人群"},
                                        [&](Text word) { return after.starts_with(word); })) {
      continue;
    }
    if (harm && std::ranges::any_of(std::array<Text, 7>{U"容易", U"会", U"导致", U"引起", U"造成", U"影响", U"怕"},
                                    [&](Text word) { return before.ends_with(word); })) {
      continue;
    }
    return true;
  }
  return false;
}

// The sentences of the store's name and role that tell what the store is,
// not what it must not say ("禁止承诺：官方旗舰店").
std::u32string standing_told(std::string_view store_words) {
  const std::u32string read = reading_of(store_words);
  std::u32string told;
  for (Text sentence : sentences_of(read)) {
    if (contains_any(sentence, std::array<Text, 8>{U"禁止", U"不要", U"不得", U"不能", U"不可", U"避免", U"勿", U"严禁"})) continue;
    told += sentence;
    told += U'\n';
  }
  return told;
}

// Whether a clause gives free shipping on a condition of 满 before it
// ("满99包邮", "满2件就包邮").
bool free_shipping_conditioned(Text text) {
  return std::ranges::any_of(kFreeShippingWords, [&](Text word) {
    const std::size_t at = text.find(word);
    const std::size_t full = text.find(U'满');
    return at != Text::npos && full != Text::npos && full < at;
  });
}

// Whether the seller gives free shipping to `places` (anywhere when there
// are none) on no condition: some clause says it unnegated without 满 of no
// place ("全国包邮", "99元包邮") or of places they all lie in ("江浙沪包邮"
// to 杭州, not to 深圳), or none says it at all (whether it is given is read
// by offers_not_denied_by).
bool free_shipping_outright(Text seller, const std::set<std::u32string>& places) {
  bool said = false;
  for (Text sentence : sentences_of(seller)) {
    for (Text clause : clauses_of(sentence)) {
      if (std::ranges::none_of(kFreeShippingWords, [&](Text word) { return names_unnegated(clause, word); })) continue;
      said = true;
      if (free_shipping_conditioned(clause)) continue;
      const std::set<std::u32string> given_to = places_in(clause);
      if (places.empty() || given_to.empty() || all_lie_in(places, given_to)) return true;
    }
  }
  return !said;
}

// Whether free shipping a reply's clause promises is on a condition of 满
// in it or in a clause of 满 before it that ends in 的话 ("满99的话，就包邮哦";
// not "满100减10，包邮的哦").
bool free_shipping_conditioned_in(Text sentence, Text clause) {
  if (free_shipping_conditioned(clause)) return true;
  const std::vector<Text> clauses = clauses_of(sentence);
  const auto at = std::ranges::find_if(clauses, [&](Text other) { return other.data() == clause.data(); });
  if (at == clauses.begin() || at == clauses.end()) return false;
  const Text before = *(at - 1);
  return contains(before, U"满") && before.ends_with(U"的话");
}

}  // namespace

bool facts_named_by(std::string_view reply, std::span<const std::string_view> sources, std::string_view asked,
                    std::string_view store_words) {
  const std::u32string said = reading_of(reply);
  std::u32string given;
  for (std::string_view source : sources) {
    given += reading_of(source);
    given += U'\n';
  }
  const Text seller(given);
  const std::u32string asked_reading = reading_of(asked);
  if (!size_advice_fits(said, seller, asked_reading)) return false;
  // The wearer's weight the buyer gives, in kg (0: none), read where a reply names a weight.
  std::optional<double> asked_weight;
  std::vector<double> seller_figures;
  const std::vector<Figure> seller_numbers = written_numbers_in(seller);
  for (const Figure& figure : seller_numbers) seller_figures.push_back(figure.value);
  const auto figure_given = [&](double value) {
    return std::ranges::any_of(seller_figures, [&](double other) { return std::abs(other - value) < 1e-9; });
  };
  const std::vector<double> seller_percents = percents_in(seller);
  const std::set<std::u32string> seller_sizes = sizes_offered(seller);
  const std::vector<Measure> seller_measures = measures_in(seller, seller_numbers);
  const std::set<int> seller_days = month_days_in(seller, seller_numbers);
  const std::set<std::u32string> seller_unfitting = unfitting_in(seller);
  const bool seller_not_stacked = contains_any(seller, kNotStacked);
  // The seller's clauses that say offers combine ("新品券可与满减同享").
  std::vector<Text> seller_stacked;
  if (seller_not_stacked) {
    for (Text clause : clauses_of(seller)) {
      if (contains_any(clause, kStacked) && !contains_any(clause, kNotStacked) && !contains(clause, U"不")) {
        seller_stacked.push_back(clause);
      }
    }
  }
  std::vector<Gift> seller_gifts;
  if (contains(said, U"送") || contains(said, U"赠")) {
    for (Text clause : clauses_of(seller)) {
      for (Gift& gift : gifts_in(clause)) seller_gifts.push_back(std::move(gift));
    }
  }
  // Read only where the reply names a model.
  std::optional<std::map<std::u32string, std::set<std::u32string>>> seller_models;
  // Whether the seller lists the goods' colours ("颜色：黑色、白色").
  const bool lists_colours = contains(seller, U"颜色") && !goods_colours_in(seller).empty();
  // The couriers the seller names without refusing them ("不发顺丰" names none),
  // and those the seller charges extra for ("顺丰需补差价15元").
  std::set<Text> seller_couriers;
  std::set<Text> paid_couriers;
  // The origins the seller names: their provinces and the words after the mark.
  std::set<std::u32string> seller_origin_places;
  std::vector<Text> seller_origins;
  // The goods the seller has only a few of left ("黑色M码库存只剩3件"): the
  // colours and sizes of each, and whether a clause of few names none.
  std::vector<Variant> few_left;
  bool few_left_of_all = false;
  // Read only where a reply's clause needs them.
  std::optional<std::u32string> store_reading;
  std::optional<bool> seller_nationwide;
  std::optional<std::vector<double>> seller_thresholds;
  std::optional<std::set<std::u32string>> asked_places;
  for (Text sentence : sentences_of(seller)) {
    for (Text clause : clauses_of(sentence)) {
      // "只有" and "仅有" count stock only with a word of it ("只有2个颜色" does not).
      const bool of_stock = contains(clause, U"剩") || contains(clause, U"库存") || contains(clause, U"现货");
      if (contains_any(clause, kFewLeft) && of_stock && !counted_figures_in(clause).empty()) {
        const Variant variant = variant_in(clause);
        if (variant.colours.empty() && variant.sizes.empty()) few_left_of_all = true;
        else few_left.push_back(variant);
      }
      for (Text courier : kCouriers) {
        if (!names_unnegated(clause, courier)) continue;
        seller_couriers.insert(courier);
        if (contains_any(clause, kExtraCharges)) paid_couriers.insert(courier);
      }
      for (Text mark : kOriginMarks) {
        const std::size_t at = clause.find(mark);
        if (at == Text::npos) continue;
        const std::set<std::u32string> places = places_in(clause);
        seller_origin_places.insert(places.begin(), places.end());
        std::size_t start = at + mark.size();
        while (start < clause.size() && Text(U": 是在").find(clause[start]) != Text::npos) ++start;
        if (clause.size() - start >= 2) seller_origins.push_back(clause.substr(start));
      }
    }
  }
  for (Text sentence : sentences_of(said)) {
    for (Text clause : clauses_of(sentence)) {
      const std::vector<Figure> clause_numbers = written_numbers_in(clause);
      // The buyer's own height and weight ("您165cm的话") and a length the
      // reply prices ("2米的15元") are no length of the goods.
      if (!contains(clause, U"身高") && !contains(clause, U"体重") && !contains(clause, U"您") &&
          !contains(clause, U"元") && !contains(clause, U"块") && !contains(clause, U"¥")) {
        // A wearer's weight ("120斤以内穿M码") is no weight of the goods, nor
        // is what a use takes ("每次放3克茶叶", "加200毫升水").
        // The wearer's weight may stand in a clause of its own ("130斤也就是
        // 65kg，建议穿L码"): a weight equal to the wearer's, as the buyer or
        // the sentence tells it, is none either.
        const bool wearing = contains(clause, U"穿") || contains(clause, U"建议");
        const auto wearer_weight = [&](const Measure& measure) {
          if (!asked_weight) asked_weight = wearer_in(asked_reading).weight.value_or(0);
          const double told = wearer_in(sentence).weight.value_or(0);
          return std::ranges::any_of(std::array{*asked_weight, told}, [&](double kg) {
            return kg > 0 && std::abs(measure.base - kg * 1000) < 1e-6 * std::max(1.0, measure.base);
          });
        };
        const bool in_use = contains_any(clause, kUseWords);
        for (const Measure& measure : measures_in(clause, clause_numbers)) {
          if (in_use && measure.dimension != Dimension::kLength) continue;
          const bool worn = measure.dimension == Dimension::kWeight && (wearing || wearer_weight(measure));
          if (worn || measure.refused) continue;
          // What the seller refuses ("不支持110V") is not what the goods are.
          const bool named = std::ranges::any_of(seller_measures, [&](const Measure& other) {
            return !other.refused && other.dimension == measure.dimension &&
                   std::abs(other.base - measure.base) < 1e-6 * std::max(1.0, measure.base);
          });
          if (!named) return false;
        }
      }
      for (Text courier : kCouriers) {
        // "顺丰暂时不支持哦": a "not" after the courier's name refuses it too.
        const std::size_t at = clause.find(courier);
        // "不用补差价" waives a charge and refuses nothing.
        std::u32string after = at == Text::npos ? std::u32string() : std::u32string(clause.substr(at + courier.size()));
        for (Text free : kFreeOfCharge) {
          for (std::size_t f = after.find(free); f != std::u32string::npos; f = after.find(free)) after.erase(f, free.size());
        }
        const bool refused_after = after.find_first_of(U"不没无") != std::u32string::npos;
        if (!names_unnegated(clause, courier) || refused_after) continue;
        if (!seller_couriers.contains(courier)) return false;
        // A courier the seller charges extra for is not sent free.
        if (paid_couriers.contains(courier) && contains_any(clause, kFreeOfCharge)) return false;
      }
      // A country the goods are said to come from that the seller names nowhere.
      if (contains_any(clause, kOriginMarks) || contains(clause, U"进口")) {
        for (Text country : kCountries) {
          if (names_unnegated(clause, country) && !contains(seller, country)) return false;
        }
      }
      // A certification the seller does not name as one the goods hold
      // ("还有CE认证" beside "有3C认证").
      if (contains_any(clause, kCertificationMarks)) {
        for (Text certification : kCertifications) {
          if (names_unnegated(clause, certification) && !certification_named(seller, certification)) return false;
        }
      }
      // A model the seller names with other numbers ("适配iPhone 15" beside
      // "适配iPhone 14系列"), said without "not".
      if (!contains(clause, U"不") && !contains(clause, U"没")) {
        for (const auto& [word, numbers] : models_in(clause)) {
          if (!seller_models) seller_models = models_in(seller);
          const auto named = seller_models->find(word);
          if (named == seller_models->end()) continue;
          for (const std::u32string& number : numbers) {
            if (!named->second.contains(number)) return false;
          }
        }
      }
      // What the goods fit or suit where the seller says they do not ("苹果手机也能用"
      // beside "不适配苹果Lightning接口"), and an offer stacked with others where
      // the seller's is not ("可以叠加店铺券" beside "不参与其他活动").
      if (!contains(clause, U"不") && !contains(clause, U"没") && !contains(clause, U"无")) {
        if (contains_any(clause, kFitting) &&
            std::ranges::any_of(seller_unfitting, [&](const std::u32string& object) { return names_unfitting(clause, object); })) {
          return false;
        }
        if (seller_not_stacked && contains_any(clause, kStacked) && !stacked_as_told(clause, seller_stacked)) return false;
      }
      // A gift the seller does not give ("送一根数据线" beside "不送收纳袋"), or
      // gives fewer or more of ("送试用装两份" beside "下单送试用装一份").
      for (const Gift& gift : gifts_in(clause)) {
        const auto given_gift = std::ranges::find_if(seller_gifts, [&](const Gift& other) {
          return contains(other.item, gift.item) || contains(gift.item, other.item);
        });
        if (given_gift == seller_gifts.end()) return false;
        if (gift.count && given_gift->count && std::abs(*gift.count - *given_gift->count) > 1e-9) return false;
      }
      // A calendar day where the seller gives others ("1月5日发货" beside
      // "预计2027年1月10日开始发货").
      if (!seller_days.empty()) {
        for (int day : month_days_in(clause, clause_numbers)) {
          if (!seller_days.contains(day)) return false;
        }
      }
      // An origin agrees with the seller's where the seller's place stands
      // inside it ("产自福建武夷山" beside "产地：武夷山", "浙江产的" beside
      // "产地：浙江杭州"); a city the seller does not name is not one of
      // the seller's province ("产自昆明" beside "产地：云南普洱").
      // "福建安溪产的" names an origin as "产自福建安溪" does.
      if (contains_any(clause, kOriginMarks) || contains(clause, U"产的")) {
        const std::set<std::u32string> places = places_in(clause);
        const bool agrees = lies_in_any(narrowest(seller_origin_places), narrowest(places)) ||
                            std::ranges::any_of(seller_origins, [&](Text origin) { return contains(clause, origin); });
        if (!agrees) {
          for (const std::u32string& place : places) {
            if (!contains(seller, place)) return false;
          }
        }
      }
      for (const std::u32string& material : pure_materials_in(clause)) {
        const bool named = contains(seller, U"纯" + material) || contains(seller, U"100%" + material) ||
                           (material == U"棉" && contains(seller, U"全棉"));
        if (!named) return false;
      }
      // A share counts where it is of a content ("含棉量80%", "65%棉"), not
      // in "保证100%正品".
      const bool of_content = contains(clause, U"含量") || contains(clause, U"成分") || contains(clause, U"面料") ||
                              contains(clause, U"棉") || contains(clause, U"涤纶") || contains(clause, U"羊毛") ||
                              contains(clause, U"真丝") || contains(clause, U"蚕丝") || contains(clause, U"氨纶") ||
                              contains(clause, U"锦纶") || contains(clause, U"羊绒") || contains(clause, U"麻");
      for (double percent : of_content ? percents_in(clause) : std::vector<double>{}) {
        if (std::ranges::none_of(seller_percents, [&](double other) { return std::abs(other - percent) < 1e-9; })) {
          return false;
        }
      }
      // A colour the reply says the goods come in, where the seller lists
      // the colours and names it nowhere ("有红色的" beside "颜色有黑色、白色").
      if (lists_colours) {
        for (const std::u32string& colour : colours_claimed_in(clause)) {
          if (!contains(seller, colour)) return false;
        }
      }
      // The seller's own "not" ("破损不包赔", "本店不是旗舰店") makes no claim.
      for (Text claim : kStandingClaims) {
        if (!claims_in(clause, claim) || names_unnegated(seller, claim)) continue;
        if (!store_words.empty()) {
          if (!store_reading) store_reading = standing_told(store_words);
          if (names_unnegated(*store_reading, claim)) continue;
        }
        return false;
      }
      for (Text claim : kSellersClaims) {
        if (claims_in(clause, claim) && !names_unnegated(seller, claim)) return false;
      }
      for (Text claim : kSafetyClaims) {
        const std::size_t at = clause.find(claim);
        if (at == Text::npos || contains(seller, claim)) continue;
        // "孕妇也不建议自行饮用" advises against, claiming nothing safe.
        const Text after = clause.substr(at + claim.size());
        if (claim == U"孕妇也" && !after.empty() && Text(U"不别慎需要请最").find(after[0]) != Text::npos) continue;
        return false;
      }
      if (contains(clause, U"运费") && contains_any(clause, kStorePays) && contains_any(seller, kBuyerPays)) return false;
      for (Text sample : kSamples) {
        const bool sent_free = contains(clause, U"免费") || contains(clause, U"送") || contains(clause, U"赠");
        if (sent_free && names_unnegated(clause, sample) && !contains(seller, sample)) return false;
      }
      // Free shipping the seller gives the whole country ("全国包邮") covers
      // each place of it, and so does the seller's own threshold said of a
      // place ("北京满99就包邮" beside "满99包邮"); what the seller leaves
      // out is read above. 全国 of another clause ("全国联保一年") gives none.
      const auto promised = [&](Text promise) { return names_unnegated(clause, promise); };
      if (std::ranges::any_of(kRegionPromises, promised)) {
        const auto free_shipping = [](Text promise) { return std::ranges::find(kFreeShippingWords, promise) != kFreeShippingWords.end(); };
        bool places_covered = false;
        bool regions_read = true;
        if (!std::ranges::any_of(kRegionPromises, [&](Text p) { return !free_shipping(p) && promised(p); })) {
          if (!seller_nationwide) {
            seller_nationwide = std::ranges::any_of(sentences_of(seller), [](Text sentence) {
              return std::ranges::any_of(clauses_of(sentence), [](Text own) {
                return names_unnegated(own, U"全国") &&
                       std::ranges::any_of(kFreeShippingWords, [&](Text word) { return names_unnegated(own, word); });
              });
            });
          }
          if (*seller_nationwide) regions_read = false;
          places_covered = *seller_nationwide;
          if (!places_covered) {
            const std::vector<double> thresholds = free_shipping_thresholds(clause);
            if (!thresholds.empty()) {
              if (!seller_thresholds) seller_thresholds = free_shipping_thresholds(seller);
              places_covered = std::ranges::all_of(thresholds, [&](double figure) {
                return std::ranges::any_of(*seller_thresholds, [&](double own) { return std::abs(own - figure) < 1e-9; });
              });
            }
            // Free shipping the seller gives only above a threshold ("满99包邮",
            // "满2件包邮"), or outright only elsewhere ("江浙沪包邮" to a
            // buyer in 深圳), is not given outright where the reply says it or
            // the buyer asks: "包邮的哦" leaves out what the buyer must buy for
            // it; "满99就包邮哦" and "99元包邮" do not.
            if (thresholds.empty() && !free_shipping_conditioned_in(sentence, clause)) {
              std::set<std::u32string> to = places_in(clause);
              if (to.empty()) {
                if (!asked_places) asked_places = places_in(asked_reading);
                to = *asked_places;
              }
              if (!free_shipping_outright(seller, to)) return false;
            }
          }
        }
        // A place the seller gives the promise covers its cities ("杭州包邮"
        // beside "江浙沪包邮"); one the seller names for anything else does
        // not ("深圳也包邮" beside "广东发货，江浙沪包邮", "大连也包邮" beside
        // "加大连衣裙，江浙沪包邮").
        if (!places_covered) {
          const std::set<std::u32string> places_told = places_in(clause);
          std::u32string giving;
          if (!places_told.empty()) {
            const auto gives = [&](Text own) {
              return std::ranges::any_of(kRegionPromises, [&](Text p) {
                if (!promised(p)) return false;
                if (!free_shipping(p)) return names_unnegated(own, p);
                return std::ranges::any_of(kFreeShippingWords, [&](Text word) { return names_unnegated(own, word); });
              });
            };
            for (Text own_sentence : sentences_of(seller)) {
              for (Text own : clauses_of(own_sentence)) {
                if (!gives(own)) continue;
                giving += own;
                giving += U'\n';
              }
            }
          }
          const std::set<std::u32string> given_to = places_in(giving);
          for (const std::u32string& place : places_told) {
            if (!contains(giving, place) && !lies_in_any({place}, given_to)) return false;
          }
        }
        for (Text region : regions_read ? std::span<const Text>(kRegions) : std::span<const Text>()) {
          if (contains(clause, region) && !contains(seller, region)) return false;
        }
      }
      // A promise of amends for fakes ("假一赔十") is the seller's to give, by its figure.
      for (Text mark : {Text(U"假一赔"), Text(U"假一罚")}) {
        for (std::size_t at = clause.find(mark); at != Text::npos; at = clause.find(mark, at + 1)) {
          const std::size_t figure = at + mark.size();
          if (figure >= clause.size() || negated_before(clause, at)) continue;
          const std::u32string paid = std::u32string(clause.substr(figure, 1));
          if (!contains(seller, U"假一赔" + paid) && !contains(seller, U"假一罚" + paid)) return false;
        }
      }
      // The grade of a steel ("316不锈钢" beside "304不锈钢").
      // "不是201不锈钢" claims no grade.
      for (const Figure& figure : clause_numbers) {
        if (clause.substr(skip_spaces(clause, figure.end)).starts_with(U"不锈钢") && !figure_given(figure.value) &&
            !negated_before(clause, figure.start)) {
          return false;
        }
      }
      // A size the seller offers none of, said without "not" ("有XXL码"
      // beside "尺码S-XL"), and the figures of a production date.
      if (!contains(clause, U"不") && !contains(clause, U"没") && !contains(clause, U"无") &&
          !says_unnegated(clause, kSoldOut)) {
        for (const std::u32string& size : sizes_in(clause)) {
          if (!seller_sizes.contains(size_reading(size))) return false;
        }
      }
      if (contains(clause, U"生产") || contains(clause, U"日期") || contains(clause, U"批次")) {
        for (const Figure& figure : clause_numbers) {
          if (!figure_given(figure.value)) return false;
        }
      }
      // "还有" alone counts stock only in 件 ("还有500件"), not in "还有3个颜色".
      const bool stock_count = std::ranges::any_of(kStockCountMarks, [&](Text mark) {
        return mark != U"还有" && contains(clause, mark);
      }) || (contains(clause, U"还有") && contains(clause, U"件"));
      if (stock_count) {
        for (double count : counted_figures_in(clause)) {
          if (!figure_given(count)) return false;
        }
      }
      // Plenty in stock of goods the seller has only a few of ("库存充足" beside
      // "只剩3件"); another colour or size of them ("白色L码现货充足" beside
      // "黑色L码只剩2件") is not held, nor plenty of anything but stock.
      const bool of_stock = contains_any(clause, kStockWords) ||
                            std::ranges::any_of(kPlenty, [&](Text plenty) { return contains(clause, U"货" + std::u32string(plenty)); });
      if ((few_left_of_all || !few_left.empty()) && contains_any(clause, kPlenty) && of_stock && !contains(clause, U"不")) {
        const Variant variant = variant_in(clause);
        const bool named = !variant.colours.empty() || !variant.sizes.empty();
        if (!named || few_left_of_all ||
            std::ranges::any_of(few_left, [&](const Variant& few) { return variant.is_of(few); })) {
          return false;
        }
      }
    }
  }
  return true;
}

bool claims_a_colour(std::string_view text) {
  const std::u32string said = reading_of(text);
  for (Text sentence : sentences_of(said)) {
    // "只有白色和浅蓝色，没有粉色" answers no to a colour asked for.
    if (contains(sentence, U"不") || contains(sentence, U"没") || contains(sentence, U"无")) continue;
    for (Text clause : clauses_of(sentence)) {
      if (!colours_claimed_in(clause).empty()) return true;
    }
  }
  return false;
}

}  // namespace lumora::pipeline
