/*
 * Applies the role profile to a finished reply as a fixed sequence of text edits. The address
 * comes first, then the sales nudge, then the repeat check, and the result goes through the length
 * cut and the emoji step. Order matters: each edit sees the text left by the one before, so added
 * sentences count towards the length limit.
 */
#include "pipeline/role_style.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "pipeline/reply_context_views.h"

namespace lumora::pipeline {
namespace {

constexpr std::string_view kDefaultAddress = "您";
constexpr std::string_view kAddressSeparator = "，";
constexpr std::size_t kRecentRepliesCompared = 3;

// Sentence terminators counted by the length cut.
constexpr char32_t kLengthCutTerminators[] = {U'。', U'！', U'？', U'!', U'?'};
// Characters that count as an emoji already present.
constexpr std::string_view kEmojiLike[] = {"🙂", "😊", "👍", "✨", "～"};

bool is_pre_sale_question(CustomerIntent intent) {
  return intent == CustomerIntent::kProductInquiry || intent == CustomerIntent::kPriceInquiry ||
         intent == CustomerIntent::kPromotionInquiry || intent == CustomerIntent::kInventoryInquiry;
}

// Any value other than the two named ones, "concise" and unknown words included, falls back to 2
// sentences.
std::size_t sentences_kept(std::string_view reply_length) {
  const std::string length = ascii_lower(trim(reply_length));
  if (length == "detailed") return 4;
  if (length == "balanced") return 3;
  return 2;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string apply_role_style(std::string_view reply, CustomerIntent intent, const StoreCustomerProfile& profile,
                             std::span<const ConversationTurn> recent_turns) {
  std::string styled(trim(reply));

  const std::string_view address = trim(profile.customer_address);
  // With address "亲", "有货。" becomes "亲，有货。", while "亲，有货。" stays as it is and is not addressed
  // twice.
  if (!address.empty() && address != kDefaultAddress && !styled.starts_with(address)) {
    styled = std::string(address) + std::string(kAddressSeparator) + styled;
  }

  if (ascii_lower(trim(profile.service_style)) == "sales" && is_pre_sale_question(intent) &&
      !contains(styled, "规格") && !contains(styled, "下单")) {
    styled += kSalesNudge;
  }

  const std::vector<std::string_view> recent = recent_reply_texts_any_case(recent_turns, kRecentRepliesCompared);
  // The comparison uses the reply with address and nudge already added, but before the cut and the
  // emoji.
  if (std::ranges::find(recent, styled) != recent.end()) styled += kRepeatVariation;

  return apply_reply_length_and_emoji(styled, profile);
}

std::string apply_reply_length_and_emoji(std::string_view text, const StoreCustomerProfile& profile) {
  const std::size_t limit = sentences_kept(profile.reply_length);
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size();) {
    Utf8Char c = decode_utf8_at(text, at);
    at += c.length;
    // Each terminator counts by itself, so under limit 2 "好的！！请稍等。" ends as "好的！！". An ASCII full
    // stop is not in the list, so "1.5" does not use up a sentence.
    if (c.valid && std::ranges::find(kLengthCutTerminators, c.code_point) != std::end(kLengthCutTerminators) &&
        ++seen == limit) {
      text = text.substr(0, at);
      break;
    }
  }
  std::string shaped(trim(text));

  // Checked after the cut, so an emoji in a removed sentence does not count; a remaining "～" is
  // enough to hold back the added one.
  if (ascii_lower(trim(profile.emoji_policy)) == "gentle" &&
      std::ranges::none_of(kEmojiLike, [&](std::string_view emoji) { return contains(shaped, emoji); })) {
    shaped += kGentleEmoji;
  }
  return shaped;
}

}  // namespace lumora::pipeline
