/*
 * Answers bare small talk from fixed tables and cleans outgoing replies by plain phrase
 * replacement. Incoming text is normalised and compared whole with the tables, with the intent
 * classifier deciding on greetings. Outgoing text first gets the seller's replacements and then
 * passes through the phrase tables in a fixed order. Matching is exact, so spelling variants need
 * their own entries.
 */
#include "pipeline/reply_text_guards.h"

#include <algorithm>

#include "common/text.h"
#include "pipeline/customer_intent.h"
#include "pipeline/matching_text.h"
#include "pipeline/replacement.h"

namespace lumora::pipeline {
namespace {

// Platform names that a buyer may put into a connection test ("京东测试").
constexpr std::string_view kTestFormPlatformWords[] = {
    "京东", "美团", "淘宝", "天猫", "拼多多", "抖音", "闲鱼", "咸鱼", "小红书", "快手", "jd", "meituan", "mt"};
// Compared after lower-casing, punctuation stripping and the removal of platform words and digits,
// so an entry containing any of those could not match.
constexpr std::string_view kTestPhrases[] = {
    "测试",     "测试下",   "测试消息",     "这是测试",     "测试一下",     "消息测试",
    "回复测试", "测试回复", "收发测试",     "测试收发",     "这是测试消息", "自动回复测试",
    "测试自动回复", "测试有没有回复", "测试一下有没有回复"};
constexpr std::string_view kThanksTexts[] = {"谢谢", "谢谢你", "谢谢您", "感谢", "辛苦了"};
constexpr std::string_view kAcknowledgementTexts[] = {"好",   "好的",   "可以",   "收到",   "嗯嗯",
                                                      "哦哦", "再见", "知道了", "明白了", "没事了"};

// Sales platforms a store reply never names; replaced by "平台".
constexpr std::string_view kOutboundPlatformNames[] = {
    "京东", "美团", "淘宝", "天猫", "拼多多", "抖音", "闲鱼", "咸鱼", "小红书", "快手", "微信视频号"};
constexpr std::string_view kSelfIntroductions[] = {
    "我是店铺AI客服助手，", "我是店铺 AI 客服助手，", "我是AI客服助手，",
    "我是 AI 客服助手，",   "作为AI客服，",           "作为 AI 客服，"};
// The longer phrase goes first where one contains another.
constexpr std::string_view kClosingPhrases[] = {
    "如果还有其他问题，欢迎继续咨询。", "如有其他问题，欢迎继续咨询。", "还有其他问题可以继续问我。",
    "有其他问题可以继续问我。",         "如有疑问请随时咨询。",         "有问题随时联系我。"};

// One phrase and what takes its place; an empty `to` deletes the phrase.
struct Rewrite {
  std::string_view from;
  std::string_view to;
};
constexpr Rewrite kAbsoluteClaims[] = {
    {"百分之百", ""}, {"100%", ""}, {"绝对不会", "通常不会"}, {"绝对可以", "一般可以"},
    {"全网最低", "当前价格"}, {"顶级", ""}};

// Every place of `from`, left to right, becomes `to`; the text is copied
// once, not moved on at each place.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position without moving `start` on, so the loop below would
  // not end.
  if (from.empty()) return;
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // The search goes on behind the match in the old text, so inserted text is not searched again:
  // "aaa" with "aa" to "b" gives "ba".
  for (; at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

bool is_one_of(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::find(words, text) != words.end();
}

}  // namespace

// Keeps two forms: "京东测试123" becomes "测试" in test_form and matches, while `normal` keeps platform
// words and digits for the thanks and acknowledgement tables.
std::optional<std::string> builtin_smalltalk_reply(std::string_view customer_text) {
  const std::string normal = strip_cjk_punctuation(to_lower(trim(customer_text)));
  std::string test_form = normal;
  for (std::string_view word : kTestFormPlatformWords) replace_all(test_form, word, "");
  // Works byte by byte without breaking Chinese characters, since the bytes of a multi-byte UTF-8
  // character are all outside the ASCII range.
  std::erase_if(test_form, [](char c) { return c >= '0' && c <= '9'; });
  if (is_one_of(test_form, kTestPhrases)) return std::string(kTestMessageReply);

  if (classify_intent(customer_text).intent == CustomerIntent::kGreeting) return std::string(kGreetingReply);
  if (is_one_of(normal, kThanksTexts)) return std::string(kThanksReply);
  if (is_one_of(normal, kAcknowledgementTexts)) return std::string(kAcknowledgementReply);
  return std::nullopt;
}

std::string sanitize_outbound_text(std::string_view reply) {
  std::string text(trim(reply));
  replace_all(text, "=", "：");
  for (std::string_view name : kOutboundPlatformNames) replace_all(text, name, "平台");
  for (std::string_view phrase : kSelfIntroductions) replace_all(text, phrase, "");
  // Table order matters: removing "有其他问题可以继续问我。" first would leave a lone "还" of "还有其他问题可以继续问我。".
  for (std::string_view phrase : kClosingPhrases) replace_all(text, phrase, "");
  for (const Rewrite& claim : kAbsoluteClaims) replace_all(text, claim.from, claim.to);
  // Removed phrases can leave blanks at the ends, hence the second trim. A reply that was only a
  // closing phrase comes out empty.
  return std::string(trim(text));
}

ReplyCandidate sanitize_outbound_reply(ReplyCandidate candidate, const std::vector<Replacement>& replacements) {
  // The replacements run before the clean-up so that their targets are cleaned too: a target "淘宝"
  // still goes out as "平台".
  const std::string replaced = apply_replacements(candidate.reply_text, replacements, ReplacementScope::kOutgoing);
  candidate.reply_text = sanitize_outbound_text(replaced);
  candidate.written_text = replaced;
  return candidate;
}

}  // namespace lumora::pipeline
