/*
 * Builds, stores and reads back the wordings offered for a held draft. The plan's reply is joined
 * by fixed neutral sentences picked by intent. Encoding packs a draft and its options behind the
 * marker as JSON; parsing undoes that and hands back the whole stored text when the form is
 * unusable. The functions share only constant tables, so calls need no particular order.
 */
#include "pipeline/draft_options.h"

#include <algorithm>

#include "common/json/json.h"
#include "common/text.h"

namespace lumora::pipeline {
namespace {

DraftOptions plain(std::string_view stored) { return DraftOptions{std::string(stored), {}}; }

constexpr std::string_view kGreetingAlternatives[] = {
    "您好，我在的。您想先了解价格、规格还是配送呢？",
    "欢迎咨询，您把想看的商品或具体问题告诉我，我帮您一起确认。",
    "在的，您直接说想了解哪款商品，我按店铺资料帮您看。"};
constexpr std::string_view kProductAlternatives[] = {
    "您更在意哪项呢？把具体用途或规格告诉我，我帮您对照确认。",
    "可以的，您把想了解的颜色、规格或使用场景发我，我继续帮您看。",
    "我先按已确认资料给您核对，您也可以告诉我更看重哪一个特点。"};
constexpr std::string_view kPriceAlternatives[] = {
    "价格以商品页面当前显示为准，您告诉我具体规格，我帮您继续核对。",
    "您看的是哪种规格呢？价格可能会随规格和活动变化，我按当前资料帮您确认。",
    "我先按页面实时价格帮您看，您把型号或颜色发我就可以。"};
constexpr std::string_view kPromotionAlternatives[] = {
    "活动以页面和结算时显示为准，您准备选哪个规格？我帮您留意可用优惠。",
    "您可以先看下单页的优惠提示，告诉我想要的规格后我再帮您一起核对。",
    "优惠会随活动变化，我先帮您确认当前商品和规格，避免给您说错。"};
constexpr std::string_view kInventoryAlternatives[] = {
    "您想要哪种颜色或规格呢？库存以商品页实时状态为准，我帮您继续确认。",
    "把具体款式告诉我，我按当前资料帮您核对，避免错过合适的规格。",
    "库存需要看对应规格，您选好颜色或型号后我再帮您确认。"};
constexpr std::string_view kOtherAlternatives[] = {
    "我可以继续帮您核对，您把具体商品或规格告诉我就好。",
    "收到，我跟着当前对话继续看；需要核对的细节您直接发我。"};

// The span points into the constant tables, which live as long as the program, so it stays valid
// after the call. An intent without a case of its own gets the two general sentences.
std::span<const std::string_view> alternatives_for(CustomerIntent intent) {
  switch (intent) {
    case CustomerIntent::kGreeting: return kGreetingAlternatives;
    case CustomerIntent::kProductInquiry: return kProductAlternatives;
    case CustomerIntent::kPriceInquiry: return kPriceAlternatives;
    case CustomerIntent::kPromotionInquiry: return kPromotionAlternatives;
    case CustomerIntent::kInventoryInquiry: return kInventoryAlternatives;
    default: return kOtherAlternatives;
  }
}

}  // namespace

std::vector<std::string> build_draft_options(const ReplyPlan& plan) {
  std::vector<std::string> options;
  const std::string_view reply = trim(plan.reply_text);
  if (reply.empty()) return options;
  options.emplace_back(reply);
  for (std::string_view alternative : alternatives_for(plan.context.intent.intent)) {
    // With at most three alternatives beside the reply, a list reaches four, below the limit of
    // five; the check starts to matter once a table holds five sentences.
    if (options.size() >= kMaxDraftOptions) break;
    if (std::ranges::find(options, alternative) == options.end()) options.emplace_back(alternative);
  }
  return options;
}

DraftOptions parse_draft_options(std::string_view stored) {
  if (!stored.starts_with(kDraftOptionsMarker)) return plain(stored);
  auto parsed = json::parse(stored.substr(kDraftOptionsMarker.size()));
  // The fallback keeps the marker: a marker followed by broken JSON comes back whole as the
  // selection.
  if (!parsed || !parsed->is_object()) return plain(stored);

  DraftOptions result;
  if (const json::Value* selected = parsed->find("selected");
      selected != nullptr && selected->is_string() && !selected->as_string().empty()) {
    result.selected = selected->as_string();
  }
  if (const json::Value* options = parsed->find("options"); options != nullptr && options->is_array()) {
    for (const json::Value& option : options->as_array()) {
      // A wrong element costs only itself: ["a", 1, " "] gives the one option "a".
      if (!option.is_string()) continue;
      std::string_view trimmed = trim(option.as_string());
      if (!trimmed.empty()) result.options.emplace_back(trimmed);
    }
  }
  if (result.selected.empty() && result.options.empty()) return plain(stored);
  return result;
}

std::string encode_draft_options(std::string_view draft, std::span<const std::string> options) {
  json::Array kept;
  for (const std::string& option : options) {
    std::string_view trimmed = trim(option);
    if (trimmed.empty()) continue;
    // Compared after trimming, so "a", " a" and "a" leave one entry, at the place of the first.
    bool seen = std::any_of(kept.begin(), kept.end(),
                            [&](const json::Value& item) { return item.as_string() == trimmed; });
    if (!seen) kept.emplace_back(trimmed);
  }
  if (kept.empty()) return std::string(draft);
  // An empty draft is stored as an empty "selected"; parsing then still gives the options.
  json::Value object = json::Value::object(
      {{"options", json::Value(std::move(kept))}, {"selected", json::Value(trim(draft))}});
  std::string stored(kDraftOptionsMarker);
  stored += json::to_text(object);
  return stored;
}

}  // namespace lumora::pipeline
