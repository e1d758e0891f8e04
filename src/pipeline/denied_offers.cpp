#include "pipeline/denied_offers.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pipeline/outgoing_text_form.h"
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
constexpr std::array<Promise, 28> kPromises = {{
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
    {U"赠品", U"赠品", true},                   {U"赠送", U"赠品", true},
    {U"下单就送", U"赠品", true},               {U"下单送", U"赠品", true},
    {U"买就送", U"赠品", true},                 {U"送您", U"赠品", true},
    {U"优惠券", U"优惠券", true},               {U"领券", U"优惠券", true},
}};

// What a word right before a promise or a stock word says "not" with.
constexpr std::array<Text, 20> kNegations = {U"不",   U"不能", U"不可",   U"不可以", U"不支持", U"不提供", U"不予",
                                             U"无法", U"没法", U"不给",   U"不接受", U"不参与", U"没有",   U"没",
                                             U"无",   U"不做", U"不享受", U"不享",   U"不适用", U"不送"};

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

constexpr std::array<Text, 12> kLetterSizes = {U"xxs", U"xs", U"s",   U"m",   U"l",   U"xl",
                                               U"xxl", U"xxxl", U"2xl", U"3xl", U"4xl", U"5xl"};

bool contains(Text text, Text word) { return text.find(word) != Text::npos; }

template <std::size_t N>
bool contains_any(Text text, const std::array<Text, N>& words) {
  return std::ranges::any_of(words, [&](Text word) { return contains(text, word); });
}

bool negated_before(Text clause, std::size_t at) {
  const Text before = clause.substr(0, at);
  return std::ranges::any_of(kNegations, [&](Text word) { return before.ends_with(word); });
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

std::set<std::u32string> places_in(Text clause) {
  std::set<std::u32string> places;
  for (Text place : kPlaces) {
    if (!contains(clause, place)) continue;
    places.emplace(place);
    if (place == U"港澳台" || place == U"港澳") places.insert({U"香港", U"澳门"});
    if (place == U"港澳台") places.emplace(U"台湾");
    if (place == U"内蒙") places.emplace(U"内蒙古");
  }
  return places;
}

struct PromiseSaid {
  Text key;
  bool refusable;
  bool negated;
};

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
    if (!delivery) said.push_back({hit->key, hit->refusable, negated_before(clause, i)});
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
    if (std::ranges::find(kLetterSizes, run) != kLetterSizes.end() ||
        (digits && end < clause.size() && (clause[end] == U'码' || clause[end] == U'号'))) {
      variants.emplace(run);
    }
    i = end;
  }
  return variants;
}

// The colours ("黑色") and sizes a clause names.
std::set<std::u32string> variants_in(Text clause) {
  std::set<std::u32string> variants = sizes_in(clause);
  for (std::size_t i = 1; i < clause.size(); ++i) {
    const char32_t before = clause[i - 1];
    if (clause[i] == U'色' && before >= 0x4E00 && before <= 0x9FFF && kNoColour.find(before) == Text::npos) {
      variants.emplace(clause.substr(i - 1, 2));
    }
  }
  return variants;
}

// Letter sizes smallest first, "2xl" read as "xxl" and "3xl" as "xxxl".
constexpr std::array<Text, 10> kSizeOrder = {U"xxs", U"xs", U"s", U"m", U"l", U"xl", U"xxl", U"xxxl", U"4xl", U"5xl"};

std::u32string size_reading(Text size) {
  if (size == U"2xl") return U"xxl";
  if (size == U"3xl") return U"xxxl";
  return std::u32string(size);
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
    const auto first = std::ranges::find(kSizeOrder, Text(low));
    const auto last = std::ranges::find(kSizeOrder, Text(high));
    if (first != kSizeOrder.end() && last != kSizeOrder.end() && first <= last) {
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

std::u32string reading_of(std::string_view text) {
  return code_points_of(simplified_characters(fold_outgoing_text(text)));
}


// Couriers a reply may name; 京东 alone is the platform.
constexpr std::array<Text, 14> kCouriers = {U"顺丰", U"中通", U"圆通", U"申通",   U"韵达", U"极兔", U"京东快递",
                                            U"京东物流", U"邮政", U"ems", U"德邦", U"百世", U"天天快递", U"丰网"};
// A clause with one of these says where the goods come from.
constexpr std::array<Text, 7> kOriginMarks = {U"产地", U"产自", U"产于", U"原产", U"出产", U"产区", U"来自"};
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

// The numbers written in a text, in order, each read on from where the one
// before it ends.
std::vector<WrittenNumber> written_numbers_in(Text text) {
  std::vector<WrittenNumber> numbers;
  for (std::size_t at = 0; at < text.size();) {
    const auto figure = written_number_at(text, at);
    if (!figure) {
      ++at;
      continue;
    }
    numbers.push_back(*figure);
    at = figure->end;
  }
  return numbers;
}

// The figures of a clause, each with the count word after it, if any.
std::vector<double> counted_figures_in(Text clause) {
  std::vector<double> figures;
  for (const WrittenNumber& figure : written_numbers_in(clause)) {
    const std::size_t after = skip_spaces(clause, figure.end);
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
    if (clause[at] == U'纯' && material && (at == 0 || clause[at - 1] != U'单')) {
      materials.emplace_back(clause.substr(at + 1, 1));
    } else if (clause.substr(at, 2) == U"全棉") {
      materials.emplace_back(U"棉");
    }
  }
  return materials;
}

// The units of volume (in 毫升) and length (in 毫米) a figure may state,
// the longer of two that end alike first.
struct MeasureUnit {
  Text written;
  bool volume;
  double base;
};
constexpr std::array<MeasureUnit, 10> kMeasureUnits = {{{U"毫升", true, 1},
                                                       {U"ml", true, 1},
                                                       {U"升", true, 1000},
                                                       {U"l", true, 1000},
                                                       {U"厘米", false, 10},
                                                       {U"cm", false, 10},
                                                       {U"毫米", false, 1},
                                                       {U"mm", false, 1},
                                                       {U"米", false, 1000},
                                                       {U"英寸", false, 25.4}}};

struct Measure {
  bool volume;
  double base;
};

// The volumes and lengths a text states ("350毫升", "1.5L", "120cm"),
// but for the count of a price ("两米10元", "10元两米").
std::vector<Measure> measures_in(Text text) {
  std::vector<Measure> measures;
  for (std::size_t at = 0; at < text.size();) {
    const auto figure = written_number_at(text, at);
    if (!figure) {
      ++at;
      continue;
    }
    at = figure->end;
    const std::size_t unit_at = skip_spaces(text, figure->end);
    const auto unit = std::ranges::find_if(kMeasureUnits, [&](const MeasureUnit& u) {
      if (!text.substr(unit_at).starts_with(u.written)) return false;
      const std::size_t end = unit_at + u.written.size();
      return !is_ascii_letter(u.written[0]) || end >= text.size() || !is_ascii_letter(text[end]);
    });
    if (unit == kMeasureUnits.end()) continue;
    const std::size_t after = skip_spaces(text, unit_at + unit->written.size());
    std::size_t start = figure->end;
    while (start > 0 && written_number_at(text, start - 1) && written_number_at(text, start - 1)->end == figure->end) {
      --start;
    }
    const bool priced_after = after < text.size() && (written_number_at(text, after) || text[after] == U'¥');
    const bool priced_before = start > 0 && (text[start - 1] == U'元' || text[start - 1] == U'块');
    if (!priced_after && !priced_before) measures.push_back({unit->volume, figure->value * unit->base});
    at = unit_at + unit->written.size();
  }
  return measures;
}

// What the seller's texts deny.
struct Denials {
  std::map<std::u32string, std::set<std::u32string>, std::less<>> excluded_places;  // by promise
  std::set<std::u32string, std::less<>> refused;   // refused with no place named
  std::set<std::u32string, std::less<>> given;     // given somewhere to no place named
  std::set<std::u32string, std::less<>> granted;   // given at all, places left out or not
  std::set<std::u32string> sold_out;               // colours and sizes

  void read(Text text) {
    for (Text sentence : sentences_of(text)) {
      // The places a sentence leaves out are those of its clauses with the
      // mark: in "新疆红枣全国包邮，西藏除外" only 西藏 is.
      const std::vector<Text> clauses = clauses_of(sentence);
      std::set<std::u32string> left_out_places;
      for (Text clause : clauses) {
        if (!contains_any(clause, kExclusionMarks)) continue;
        const std::set<std::u32string> places = places_in(clause);
        left_out_places.insert(places.begin(), places.end());
      }
      const bool excluding = !left_out_places.empty();
      for (Text clause : clauses) {
        const std::set<std::u32string> places = places_in(clause);
        for (const PromiseSaid& said : promises_in(clause)) {
          std::set<std::u32string>& left_out = excluded_places[std::u32string(said.key)];
          if (said.negated) {
            if (!places.empty()) {
              left_out.insert(places.begin(), places.end());
            } else if (said.refusable) {
              refused.emplace(said.key);
            }
            continue;
          }
          if (excluding) left_out.insert(left_out_places.begin(), left_out_places.end());
          if (!excluding || places.empty()) given.emplace(said.key);
          granted.emplace(said.key);
          // Seven days' return without a reason is a return.
          if (said.key == U"七天无理由") granted.emplace(U"退换");
        }
        if (says_unnegated(clause, kSoldOut)) {
          const std::set<std::u32string> variants = variants_in(clause);
          sold_out.insert(variants.begin(), variants.end());
        }
      }
    }
  }

  bool denies(Text reply) const {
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
          if (!places.empty()) {
            const auto left_out = excluded_places.find(said.key);
            if (!excluding && left_out != excluded_places.end() && meets(places, left_out->second)) return true;
          } else if (refused.contains(said.key) && !given.contains(said.key)) {
            return true;
          }
        }
        if (!offered.empty()) carried = offered;
        if (!sold_out.empty() && says_unnegated(clause, kInStock) && !says_unnegated(clause, kSoldOut) &&
            meets(variants_in(clause), sold_out)) {
          return true;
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

bool offers_not_denied_by(std::string_view reply, std::span<const std::string_view> sources) {
  const std::u32string said = reading_of(reply);
  // A reply that offers no service and no stock denies nothing: the
  // seller's texts are not read.
  const bool offers = std::ranges::any_of(kPromises, [&](const Promise& p) { return contains(said, p.word); }) ||
                      contains_any(said, kInStock);
  if (!offers) return true;
  Denials denials;
  for (std::string_view source : sources) denials.read(reading_of(source));
  return !denials.denies(said);
}

bool facts_named_by(std::string_view reply, std::span<const std::string_view> sources) {
  const std::u32string said = reading_of(reply);
  std::u32string given;
  for (std::string_view source : sources) {
    given += reading_of(source);
    given += U'\n';
  }
  const Text seller(given);
  std::vector<double> seller_figures;
  for (const WrittenNumber& figure : written_numbers_in(seller)) seller_figures.push_back(figure.value);
  const auto figure_given = [&](double value) {
    return std::ranges::any_of(seller_figures, [&](double other) { return std::abs(other - value) < 1e-9; });
  };
  const std::vector<double> seller_percents = percents_in(seller);
  const std::set<std::u32string> seller_sizes = sizes_offered(seller);
  const std::vector<Measure> seller_measures = measures_in(seller);
  // The couriers the seller names without refusing them ("不发顺丰" names none).
  std::set<Text> seller_couriers;
  // The origins the seller names: their provinces and the words after the mark.
  std::set<std::u32string> seller_origin_places;
  std::vector<Text> seller_origins;
  for (Text sentence : sentences_of(seller)) {
    for (Text clause : clauses_of(sentence)) {
      for (Text courier : kCouriers) {
        if (names_unnegated(clause, courier)) seller_couriers.insert(courier);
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
      // The buyer's own height and weight ("您165cm的话") and a length the
      // reply prices ("2米的15元") are no length of the goods.
      if (!contains(clause, U"身高") && !contains(clause, U"体重") && !contains(clause, U"您") &&
          !contains(clause, U"元") && !contains(clause, U"块") && !contains(clause, U"¥")) {
        for (const Measure& measure : measures_in(clause)) {
          const bool named = std::ranges::any_of(seller_measures, [&](const Measure& other) {
            return other.volume == measure.volume &&
                   std::abs(other.base - measure.base) < 1e-6 * std::max(1.0, measure.base);
          });
          if (!named) return false;
        }
      }
      for (Text courier : kCouriers) {
        // "顺丰暂时不支持哦": a "not" after the courier's name refuses it too.
        const std::size_t at = clause.find(courier);
        const bool refused_after = at != Text::npos && clause.substr(at + courier.size()).find_first_of(U"不没无") != Text::npos;
        if (names_unnegated(clause, courier) && !refused_after && !seller_couriers.contains(courier)) return false;
      }
      // An origin agrees with the seller's where the seller's place stands
      // inside it ("产自福建武夷山" beside "产地：武夷山") or shares a province.
      if (contains_any(clause, kOriginMarks)) {
        const std::set<std::u32string> places = places_in(clause);
        const bool agrees = meets(places, seller_origin_places) ||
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
      // A size the seller offers none of, said without "not" ("有XXL码"
      // beside "尺码S-XL"), and the figures of a production date.
      if (!contains(clause, U"不") && !contains(clause, U"没") && !contains(clause, U"无") &&
          !says_unnegated(clause, kSoldOut)) {
        for (const std::u32string& size : sizes_in(clause)) {
          if (!seller_sizes.contains(size_reading(size))) return false;
        }
      }
      if (contains(clause, U"生产") || contains(clause, U"日期") || contains(clause, U"批次")) {
        for (const WrittenNumber& figure : written_numbers_in(clause)) {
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
    }
  }
  return true;
}

}  // namespace lumora::pipeline
