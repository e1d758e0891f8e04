#include "pipeline/quoted_prices.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "pipeline/outgoing_text_form.h"
#include "pipeline/reply_figures.h"
#include "pipeline/simplified_characters.h"

namespace lumora::pipeline {
namespace {

constexpr double kFenPerYuan = 100;

// A currency mark before a figure ("¥", "rmb" as folded, "人民币") and where it ends.
std::size_t currency_mark_end(std::u32string_view text, std::size_t at) {
  if (text[at] == U'¥') return at + 1;
  for (const std::u32string_view mark : {std::u32string_view(U"rmb"), std::u32string_view(U"人民币")}) {
    if (text.substr(at, mark.size()) == mark) return at + mark.size();
  }
  return at;
}

bool is_currency_unit_at(std::u32string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const char32_t c = text[at];
  return c == U'元' || c == U'块' || c == U'圆' || text.substr(at, 3) == U"rmb";
}

bool is_range_mark(char32_t c) {
  return c == U'-' || c == U'~' || c == U'到' || c == U'至' || c == U'—' || c == U'–' || c == U'～';
}

// The words that may stand between a threshold's figure and free shipping:
// "满99元以上就可以享受包邮".
constexpr std::u32string_view kBeforeFreeShipping[] = {U"以上", U"就可以", U"就能", U"即可", U"可以", U"可享",
                                                        U"享受", U"就",     U"即",   U"可",   U"也",   U"都",
                                                        U"享",   U"起"};

// How a figure from `start` to `end` that free shipping follows (past its
// 元 or 块(钱) and the words above) is read. After 满 or a word for the
// whole store or order ("满99包邮", "全场59包邮") it is a threshold and
// nothing else. After a word that names the goods or prices them
// ("这款59元包邮", "现价59包邮") it is their price, shipped free; after a
// word that counts it ("买2包邮", "拍2包邮", "任选2包邮") it is two of the
// goods. Else ("99元包邮", "59包邮", "北京99包邮") it may be either.
enum class ShippedFigure { kNone, kPrice, kThresholdOrPrice, kThreshold };

constexpr std::u32string_view kWholeOrder[] = {U"全场", U"全店", U"本店", U"店铺", U"店内", U"订单",
                                               U"单笔", U"实付", U"合计", U"累计", U"消费"};
constexpr std::u32string_view kCountingWords = U"买第";
// Words that count the goods only as a whole word ("任选2包邮"; "严选59包邮"
// is a price), and 拍 only before a one-digit count ("拍2包邮"; "拍59包邮" is
// a price).
constexpr std::u32string_view kChoosingWords[] = {U"任选", U"随选", U"自选", U"可选"};
constexpr std::u32string_view kDemonstratives = U"这此本该那";
constexpr std::u32string_view kClassifiers = U"款个件套双瓶盒只支条包袋箱罐";
constexpr std::u32string_view kPricingWords[] = {U"价", U"只要", U"仅", U"才"};

// Where a figure ending at `end` is followed by what comes after its
// currency: spaces skipped, then 元, 块(钱), 圆 or "rmb" when one stands there.
std::size_t past_currency(std::u32string_view text, std::size_t end) {
  std::size_t at = skip_spaces(text, end);
  if (at < text.size() && (text[at] == U'元' || text[at] == U'块' || text[at] == U'圆')) {
    ++at;
    if (at < text.size() && text[at] == U'钱') ++at;
  } else if (text.substr(at, 3) == U"rmb") {
    at += 3;
  }
  return at;
}

ShippedFigure shipped_figure_at(std::u32string_view text, std::size_t start, std::size_t end) {
  std::size_t at = past_currency(text, end);
  for (bool passed = true; passed;) {
    passed = false;
    at = skip_spaces(text, at);
    for (const std::u32string_view word : kBeforeFreeShipping) {
      if (text.substr(at).starts_with(word)) {
        at += word.size();
        passed = true;
        break;
      }
    }
  }
  if (std::ranges::none_of(kFreeShippingWords, [&](std::u32string_view word) { return text.substr(at).starts_with(word); })) {
    return ShippedFigure::kNone;
  }
  std::size_t before = start;
  while (before > 0 && (text[before - 1] == U' ' || text[before - 1] == U'\t')) --before;
  for (const std::u32string_view mark : {std::u32string_view(U"¥"), std::u32string_view(U"rmb"), std::u32string_view(U"人民币")}) {
    if (text.substr(0, before).ends_with(mark)) {
      before -= mark.size();
      while (before > 0 && (text[before - 1] == U' ' || text[before - 1] == U'\t')) --before;
      break;
    }
  }
  if (before == 0) return ShippedFigure::kThresholdOrPrice;
  const std::u32string_view said = text.substr(0, before);
  const char32_t last = said.back();
  if (last == U'满' || std::ranges::any_of(kWholeOrder, [&](std::u32string_view word) { return said.ends_with(word); })) {
    return ShippedFigure::kThreshold;
  }
  const bool counts_goods = kCountingWords.find(last) != std::u32string_view::npos ||
                            std::ranges::any_of(kChoosingWords, [&](std::u32string_view word) { return said.ends_with(word); }) ||
                            (last == U'拍' && end - start == 1);
  if (counts_goods) return ShippedFigure::kNone;
  const bool names_goods = (said.size() >= 2 && kClassifiers.find(last) != std::u32string_view::npos &&
                            kDemonstratives.find(said[said.size() - 2]) != std::u32string_view::npos) ||
                           std::ranges::any_of(kPricingWords, [&](std::u32string_view word) { return said.ends_with(word); });
  return names_goods ? ShippedFigure::kPrice : ShippedFigure::kThresholdOrPrice;
}

bool free_shipping_threshold_at(std::u32string_view text, std::size_t start, std::size_t end) {
  const ShippedFigure read = shipped_figure_at(text, start, end);
  return read == ShippedFigure::kThreshold || read == ShippedFigure::kThresholdOrPrice;
}

// A reduction's figures are money without 元 after them: "立减20" and both
// of "满300减50"; not a figure another unit follows ("满2件减10": pieces).
bool reduction_figure(std::u32string_view text, std::size_t start, std::size_t end) {
  const std::size_t after = skip_spaces(text, end);
  if (const FigureUnit unit = figure_unit_at(text, after); unit != FigureUnit::kNone && unit != FigureUnit::kMoney) {
    return false;
  }
  std::size_t before = start;
  while (before > 0 && (text[before - 1] == U' ' || text[before - 1] == U'\t')) --before;
  if (before == 0) return false;
  return text[before - 1] == U'减' || (text[before - 1] == U'满' && after < text.size() && text[after] == U'减');
}

// Whether a figure ending at `end` stands alone as an amount: the text ends,
// a mark or a particle follows ("只要99", "只要79哦", "只要99就能带走"), not
// a word it counts ("只需一键", "只需3步").
bool stands_as_amount(std::u32string_view text, std::size_t end) {
  const std::size_t after = skip_spaces(text, end);
  if (after >= text.size()) return true;
  const char32_t c = text[after];
  const bool mark = (c < 0x80 && !((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))) ||
                    (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF65);
  return mark || std::u32string_view(U"哦噢喔呢的啊呀哈吧啦嘛就元块¥").find(c) != std::u32string_view::npos ||
         text.substr(after).starts_with(U"包邮");
}

// A figure that no unit follows is money after a word that prices it:
// "这款只要99", "售价：129", "到手价89"; not "只要3天" (days). After 只要,
// 只需 and 仅需, which say what else it takes too ("只需3步"), only a
// figure standing alone is.
bool priced_by_word(std::u32string_view text, std::size_t start, std::size_t end) {
  if (figure_unit_at(text, skip_spaces(text, end)) != FigureUnit::kNone) return false;
  std::size_t before = start;
  while (before > 0 && (text[before - 1] == U' ' || text[before - 1] == U':')) --before;
  const std::u32string_view said = text.substr(0, before);
  constexpr std::u32string_view kPriceWords[] = {U"仅售", U"售价", U"到手价", U"现价", U"特价", U"秒杀价", U"活动价"};
  constexpr std::u32string_view kOnlyWords[] = {U"只要", U"只需", U"仅需"};
  const auto ends_with_any = [&](std::span<const std::u32string_view> words) {
    return std::ranges::any_of(words, [&](std::u32string_view word) { return said.ends_with(word); });
  };
  return ends_with_any(kPriceWords) || (ends_with_any(kOnlyWords) && stands_as_amount(text, end));
}

// The units a price may be for, the longer of two that end alike first.
// 千克 is 公斤 written another way; 克拉 (a gem's weight) is no 克 but a
// fifth of one. A weight
// has its grams: a price by one weight is held to the seller's by another
// at the same rate ("每公斤76元" beside "每斤38元"; 一两 is 50克, a tenth of
// a 斤).
struct PriceUnit {
  std::u32string_view written;
  std::u32string_view unit;
  double grams = 0;  // 0: no weight
};
constexpr PriceUnit kPriceUnits[] = {
    {U"公斤", U"公斤", 1000}, {U"千克", U"公斤", 1000}, {U"kg", U"公斤", 1000}, {U"斤", U"斤", 500},
    {U"克拉", U"克拉", 0.2},  {U"克", U"克", 1},        {U"g", U"克", 1},       {U"两", U"两", 50},
    {U"盒", U"盒"},           {U"件", U"件"},           {U"个", U"个"},         {U"罐", U"罐"},
    {U"瓶", U"瓶"},           {U"箱", U"箱"}};

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

bool starts_a_unit(std::u32string_view text, std::size_t at);

// A unit in letters stands as a word of its own ("38元/kg", not "38元/kgs"
// nor "pkg"); one in Chinese characters always does, but for 两 with a unit
// after it: the 两 of "两斤" is the count two.
bool unit_stands_alone(std::u32string_view text, std::size_t start, std::size_t end) {
  if (text.substr(start, end - start) == U"两") return !starts_a_unit(text, end);
  if (!is_ascii_letter(text[start])) return true;
  return (start == 0 || !is_ascii_letter(text[start - 1])) && (end >= text.size() || !is_ascii_letter(text[end]));
}

bool starts_a_unit(std::u32string_view text, std::size_t at) {
  return std::ranges::any_of(kPriceUnits, [&](const PriceUnit& unit) {
    return unit.written != U"两" && text.substr(at).starts_with(unit.written) &&
           unit_stands_alone(text, at, at + unit.written.size());
  });
}

// The grams of a weight unit, 0 for any other unit.
double grams_of(std::u32string_view unit) {
  const auto* found = std::ranges::find(kPriceUnits, unit, &PriceUnit::unit);
  return found == std::end(kPriceUnits) ? 0 : found->grams;
}

// The unit written from `at` on, and where it ends.
struct UnitAt {
  std::u32string_view unit;
  std::size_t start = 0;
  std::size_t end = 0;
};
std::optional<UnitAt> price_unit_at(std::u32string_view text, std::size_t at) {
  for (const PriceUnit& unit : kPriceUnits) {
    if (text.substr(at).starts_with(unit.written) && unit_stands_alone(text, at, at + unit.written.size())) {
      return UnitAt{unit.unit, at, at + unit.written.size()};
    }
  }
  return std::nullopt;
}
// The unit written right before `end`, and where it starts.
std::optional<UnitAt> price_unit_before(std::u32string_view text, std::size_t end) {
  for (const PriceUnit& unit : kPriceUnits) {
    if (text.substr(0, end).ends_with(unit.written) && unit_stands_alone(text, end - unit.written.size(), end)) {
      return UnitAt{unit.unit, end - unit.written.size(), end};
    }
  }
  return std::nullopt;
}

struct UnitCount {
  std::u32string_view unit;
  double count = 1;
};

// Words between a count and its price ("两斤只要38元") or a price and its
// count ("38元能买两斤").
constexpr std::u32string_view kWordsBeforePrice[] = {U"装", U"只要", U"只需", U"仅需", U"仅", U"才", U"一共", U"总共",
                                                      U"共", U"合计", U"是", U"要"};
// How far back a price's kind ("优惠价", "到手价") is read for its count.
constexpr std::size_t kPriceKindReach = 5;
constexpr std::u32string_view kWordsAfterPrice[] = {U"可以买", U"能买", U"买"};

// The count written right before a unit starting at `unit_start`: "每" and
// "整" are one, "半" a half, "两" and "12" their number; none for "第2件"
// (the second piece, not two).
std::optional<double> count_before(std::u32string_view text, std::size_t unit_start) {
  if (unit_start > 0 && (text[unit_start - 1] == U'每' || text[unit_start - 1] == U'整')) return 1;
  if (unit_start > 0 && text[unit_start - 1] == U'半') return 0.5;
  // Read up to the unit only: the 千 of "两千克" is the unit's, not the count's.
  const auto count = written_number_before(text.substr(0, unit_start), unit_start);
  if (!count || count->value <= 0 || (count->start > 0 && text[count->start - 1] == U'第')) return std::nullopt;
  return count->value;
}

// The count and unit named right before a price starting at `start`:
// "每斤", "整箱" (one), "半斤", "两斤", "12盒", "两公斤", "两斤装", "两斤只要",
// "一斤半".
std::optional<UnitCount> unit_count_before(std::u32string_view text, std::size_t start) {
  while (start > 0 && (text[start - 1] == U' ' || text[start - 1] == U'\t')) --start;
  for (const std::u32string_view word : kWordsBeforePrice) {
    if (text.substr(0, start).ends_with(word)) {
      start -= word.size();
      break;
    }
  }
  // The kind of price named between: "两盒优惠价98元", "三盒活动价格88元".
  for (const std::u32string_view price_word : {std::u32string_view(U"价格"), std::u32string_view(U"价")}) {
    if (!text.substr(0, start).ends_with(price_word)) continue;
    std::size_t kind = start - price_word.size();
    while (kind > 0 && start - kind <= kPriceKindReach && text[kind - 1] >= 0x4E00 && text[kind - 1] <= 0x9FFF &&
           !price_unit_before(text, kind)) {
      --kind;
    }
    if (price_unit_before(text, kind)) start = kind;
    break;
  }
  // "一斤半": a half more than the count before the unit.
  double half = 0;
  if (start > 1 && text[start - 1] == U'半' && price_unit_before(text, start - 1)) {
    half = 0.5;
    --start;
  }
  const auto unit = price_unit_before(text, start);
  if (!unit) return std::nullopt;
  const auto count = count_before(text, unit->start);
  if (!count) return std::nullopt;
  return UnitCount{unit->unit, *count + half};
}

// The count and unit named right after a price whose figure ends at
// `end`, past its 元 or 块(钱): "/斤", "每斤", "一斤", "两斤", "半斤",
// "/公斤", "一斤半".
std::optional<UnitCount> unit_count_after(std::u32string_view text, std::size_t end) {
  std::size_t at = past_currency(text, end);
  for (const std::u32string_view word : kWordsAfterPrice) {
    if (text.substr(at).starts_with(word)) {
      at += word.size();
      break;
    }
  }
  if (at < text.size() && (text[at] == U'/' || text[at] == U'每')) {
    if (const auto unit = price_unit_at(text, at + 1)) return UnitCount{unit->unit, 1};
    return std::nullopt;
  }
  double count = 0;
  std::size_t unit_start = at;
  if (at < text.size() && text[at] == U'半') {
    count = 0.5;
    unit_start = at + 1;
  } else if (const auto number = written_number_at(text, at); number && number->value > 0) {
    count = number->value;
    unit_start = number->end;
    // "两千克" is two 千克, not two thousand 克.
    if (unit_start > at + 1 && text[unit_start - 1] == U'千' && text.substr(unit_start).starts_with(U"克")) {
      if (const auto before = written_number_at(text.substr(0, unit_start - 1), at); before && before->value > 0) {
        count = before->value;
        --unit_start;
      }
    }
  } else {
    return std::nullopt;
  }
  const auto unit = price_unit_at(text, unit_start);
  if (!unit) return std::nullopt;
  if (count >= 1 && unit->end < text.size() && text[unit->end] == U'半') count += 0.5;
  return UnitCount{unit->unit, count};
}

long fen_of(double yuan) { return std::lround(yuan * kFenPerYuan); }

// The full-width comma of Chinese text parts a list ("三档：59，129，199元"),
// never a number's thousands, but NFKC folds it into ",": it is read as
// "、", which no fold touches. Both are three bytes in UTF-8.
std::string list_commas_kept(std::string_view text) {
  std::string kept(text);
  for (std::size_t at = kept.find("，"); at != std::string::npos; at = kept.find("，", at)) kept.replace(at, 3, "、");
  return kept;
}

}  // namespace

std::vector<QuotedPrice> quoted_prices(std::string_view text) {
  // NFKC makes "４９" and "￥" the plain "49" and "¥"; "滿99包郵" is read as
  // "满99包邮", as the seller's other words are.
  const std::u32string folded = code_points_of(simplified_characters(fold_outgoing_text(list_commas_kept(text))));
  const std::u32string_view view(folded);
  std::vector<QuotedPrice> prices;
  for (std::size_t i = 0; i < view.size();) {
    const std::size_t mark_end = currency_mark_end(view, i);
    const bool marked = mark_end != i;
    const auto figure = written_number_at(view, marked ? skip_spaces(view, mark_end) : i);
    if (!figure) {
      ++i;
      continue;
    }
    // A range ("99-129元", "¥99~¥129") quotes both of its ends.
    std::vector<long> fen{fen_of(figure->value)};
    std::size_t end = figure->end;
    if (const std::size_t range = skip_spaces(view, end); range < view.size() && is_range_mark(view[range])) {
      const std::size_t next = skip_spaces(view, range + 1);
      const std::size_t next_mark = currency_mark_end(view, next);
      if (const auto second = written_number_at(view, skip_spaces(view, next_mark))) {
        fen.push_back(fen_of(second->value));
        end = second->end;
      }
    }
    const ShippedFigure shipped = shipped_figure_at(view, i, end);
    if (marked || is_currency_unit_at(view, skip_spaces(view, end)) || shipped != ShippedFigure::kNone ||
        reduction_figure(view, i, end) || priced_by_word(view, i, end)) {
      const UnitCount per =
          unit_count_before(view, i).or_else([&] { return unit_count_after(view, end); }).value_or(UnitCount{});
      const bool threshold = shipped == ShippedFigure::kThreshold || shipped == ShippedFigure::kThresholdOrPrice;
      for (const long amount : fen) {
        prices.push_back({amount, per.unit, per.count, threshold, shipped == ShippedFigure::kThreshold});
      }
      i = end;
    } else {
      i = figure->end;
    }
  }
  return prices;
}

std::vector<double> free_shipping_thresholds(std::u32string_view folded) {
  std::vector<double> thresholds;
  for (std::size_t i = 0; i < folded.size();) {
    const auto figure = written_number_at(folded, i);
    if (!figure) {
      ++i;
      continue;
    }
    if (free_shipping_threshold_at(folded, i, figure->end)) thresholds.push_back(figure->value);
    i = figure->end;
  }
  return thresholds;
}

std::vector<long> quoted_prices_fen(std::string_view text) {
  std::vector<long> fen;
  for (const QuotedPrice& price : quoted_prices(text)) fen.push_back(price.fen);
  return fen;
}

bool quoted_prices_named_by(std::string_view reply, std::span<const std::string_view> sources) {
  const std::vector<QuotedPrice> named = quoted_prices(reply);
  if (named.empty()) return true;
  std::vector<QuotedPrice> all_given;
  for (std::string_view source : sources) {
    const std::vector<QuotedPrice> prices = quoted_prices(source);
    all_given.insert(all_given.end(), prices.begin(), prices.end());
  }
  // A figure the seller gives only as a threshold of free shipping
  // ("全场59包邮") names no price of the goods ("这款59元"), only a
  // threshold ("满59包邮", "59元包邮").
  std::vector<QuotedPrice> priced;
  std::ranges::copy_if(all_given, std::back_inserter(priced), [](const QuotedPrice& other) { return !other.only_threshold; });
  const auto same_fen = [](double fen, long other) { return std::abs(fen - static_cast<double>(other)) < 0.5; };
  return std::ranges::all_of(named, [&](const QuotedPrice& price) {
    const std::vector<QuotedPrice>& given = price.threshold ? all_given : priced;
    const auto same_unit = [&](const QuotedPrice& other) { return !price.unit.empty() && other.unit == price.unit; };
    if (std::ranges::any_of(given, same_unit)) {
      // The seller's price of one unit times the count ("每斤38元" gives
      // "76元两斤"), or the seller's price of that very count: "两盒100元"
      // gives no "三盒150元".
      return std::ranges::any_of(given, [&](const QuotedPrice& other) {
        if (!same_unit(other)) return false;
        if (other.count == price.count) return other.fen == price.fen;
        return other.count == 1 && same_fen(static_cast<double>(other.fen) * price.count, price.fen);
      });
    }
    // A price by a weight the seller prices nothing by, beside the seller's
    // prices by another weight, is held to those by their grams: the price
    // of that very weight ("500克38元" beside "每斤38元") or else the rate
    // of a price of one unit ("每公斤76元" beside "每斤38元"; not
    // "每公斤38元"), never to a figure alone.
    if (const double grams = grams_of(price.unit) * price.count; grams > 0) {
      const auto grams_given = [](const QuotedPrice& other) { return grams_of(other.unit) * other.count; };
      const auto weighed = [&](const QuotedPrice& other) { return grams_given(other) > 0; };
      if (std::ranges::any_of(given, weighed)) {
        const auto same_weight = [&](const QuotedPrice& other) { return std::abs(grams_given(other) - grams) < 1e-6; };
        if (std::ranges::any_of(given, same_weight)) {
          return std::ranges::any_of(given, [&](const QuotedPrice& other) { return same_weight(other) && other.fen == price.fen; });
        }
        return std::ranges::any_of(given, [&](const QuotedPrice& other) {
          return weighed(other) && other.count == 1 &&
                 same_fen(static_cast<double>(other.fen) * grams / grams_given(other), price.fen);
        });
      }
    }
    return std::ranges::any_of(given, [&](const QuotedPrice& other) { return other.fen == price.fen; });
  });
}

}  // namespace lumora::pipeline
