/*
 * Checks the model's copy against the texts the draft supplied and words the first refusal. The
 * title, selling points, description and image headlines go into one list, which the contact,
 * price and claim rules each walk in full; the language rule looks only at the part before the
 * headlines. Variant prices are turned into texts beforehand, so that the caller can hand them in
 * among the sources.
 */
#include "listing/copy_claims_check.h"

#include <array>
#include <vector>

#include "common/json/json.h"
#include "common/text.h"
#include "pipeline/contact_guard.h"
#include "pipeline/quoted_prices.h"

namespace lumora::listing {
namespace {

// Words of a certification or test claim, matched on the ASCII-lowered text.
constexpr std::array<std::string_view, 10> kClaimWords = {"认证", "资质", "质检", "检测报告", "专利",
                                                         "fda",  "sgs",  "rohs", "获奖",     "国家标准"};

constexpr std::array<std::string_view, 3> kLinkMarks = {"http://", "https://", "www."};

bool has_han_character(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char character = decode_utf8_at(text, offset);
    offset += character.length;
    const char32_t c = character.code_point;
    // The CJK ideograph block and its extension A count. Chinese punctuation and full-width signs
    // lie outside both, so a text made only of those is not taken for Chinese.
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return true;
  }
  return false;
}

bool holds_link(std::string_view lowered) {
  for (std::string_view mark : kLinkMarks) {
    if (lowered.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

std::string quoted(std::string_view text) { return "“" + std::string(trim(text)) + "”"; }

// Walks nested arrays and objects and judges each member by its own key. {"price": 59} gives "59元"
// and {"规格": {"售价": "49.9"}} gives "49.9元", but {"prices": {"min": 10}} gives nothing, since the
// number stands under "min".
void add_price_texts(const json::Value& value, std::vector<std::string>& texts) {
  if (value.is_array()) {
    for (const auto& element : value.as_array()) add_price_texts(element, texts);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.as_object()) {
    const std::string lowered = ascii_lower(key);
    const bool price_key = lowered.find("price") != std::string::npos || key.find("价") != std::string::npos;
    if (price_key && member.is_number()) texts.push_back(json::to_text(member) + "元");
    else if (price_key && member.is_string()) texts.push_back(std::string(trim(member.as_string())) + "元");
    else add_price_texts(member, texts);
  }
}

}  // namespace

std::vector<std::string> variant_price_texts(const json::Array& variants) {
  std::vector<std::string> texts;
  for (const auto& variant : variants) add_price_texts(variant, texts);
  return texts;
}

std::optional<std::string> unsupported_copy_text(const ai_tasks::GeneratedListingContent& copy,
                                                 std::span<const std::string_view> sources) {
  std::vector<std::string_view> texts{copy.title};
  for (const auto& point : copy.selling_points) texts.emplace_back(point);
  texts.emplace_back(copy.detail_description);
  // Marks where the headlines begin; the language rule at the end stops here, so a Chinese
  // headline cannot make up for copy written in another language.
  const std::size_t written_copy = texts.size();
  for (const auto& brief : copy.image_briefs) texts.emplace_back(brief.headline);

  std::string lowered_sources;
  // The line break keeps a claim word from arising across two sources, such as one ending in "专"
  // and the next starting with "利".
  for (std::string_view source : sources) lowered_sources += ascii_lower(source) + "\n";

  // Each rule has its own loop over all texts, so the rule order outranks the text order: a link
  // in the last headline is reported before an unknown price in the title.
  for (std::string_view text : texts) {
    const std::string lowered = ascii_lower(text);
    if (pipeline::asks_for_off_platform_contact(text) || holds_link(lowered)) {
      return "商品文案模型写入了联系方式或站外链接：" + quoted(text);
    }
  }
  for (std::string_view text : texts) {
    if (!pipeline::quoted_prices_named_by(text, sources)) {
      return "商品文案模型写入了资料中没有的价格：" + quoted(text);
    }
  }
  for (std::string_view text : texts) {
    const std::string lowered = ascii_lower(text);
    for (std::string_view word : kClaimWords) {
      // Both sides are lowered, so "FDA" in the copy is covered by "Fda" in a source.
      if (lowered.find(word) != std::string::npos && lowered_sources.find(word) == std::string::npos) {
        return "商品文案模型写入了资料中没有的认证或资质：" + quoted(text);
      }
    }
  }
  bool chinese = false;
  // One ideograph in any of the written texts is enough; copy whose written texts are all empty is
  // refused.
  for (std::size_t i = 0; i < written_copy; ++i) chinese = chinese || has_han_character(texts[i]);
  if (!chinese) return std::string("商品文案模型没有用中文撰写标题、卖点和详情");
  return std::nullopt;
}

}  // namespace lumora::listing
