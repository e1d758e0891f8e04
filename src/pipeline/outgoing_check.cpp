#include "pipeline/outgoing_check.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <vector>

#include "common/text.h"
#include "pipeline/outgoing_contact_details.h"

namespace lumora::pipeline {
namespace {

// Words that only stand in the seller's own notes: costs, margins and the
// markers sellers put in front of what the buyer must not read. On the
// folded text, so "内部：" and "内部:" are one.
constexpr std::array<std::string_view, 19> kInternalNoteWords = {
    "进价",   "成本价",   "拿货价",   "采购价",   "供货价",   "毛利",         "利润率",
    "内部价", "内部备注", "内部资料", "内部说明", "内部:",     "【内部】",     "[内部]",
    "(内部)", "仅限内部", "仅供内部", "不要告诉客户", "不要告诉买家"};

// "底价", "利润" and "成本" are also words of ordinary sales talk ("已经是底
// 价了"); only with a figure right after them are they the seller's numbers.
constexpr std::string_view kCostFigurePattern = R"((?:底价|利润|成本)[\s:是为约仅只有才就¥]{0,3}[0-9])";

// Quotation marks the prompt sets example lines in; a quoted line longer
// than this is not an example but an unclosed mark.
constexpr std::size_t kMaxQuotedChars = 80;

struct QuotePair {
  char32_t open;
  char32_t close;
};
constexpr std::array<QuotePair, 5> kQuotePairs = {
    QuotePair{U'“', U'”'}, QuotePair{U'「', U'」'}, QuotePair{U'『', U'』'}, QuotePair{U'‘', U'’'},
    QuotePair{U'"', U'"'}};

bool has_internal_note(std::string_view folded) {
  static const RE2 cost_figure(kCostFigurePattern, [] {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
  }());
  if (std::ranges::any_of(kInternalNoteWords,
                          [&](std::string_view word) { return folded.find(word) != std::string_view::npos; })) {
    return true;
  }
  return cost_figure.ok() && RE2::PartialMatch(folded, cost_figure);
}

// The text folded (compatibility forms, case) with every white-space
// character left out, as code points.
std::u32string echo_form(std::string_view text) {
  const std::string folded = fold_compatibility_case(text);
  std::u32string points;
  points.reserve(folded.size());
  for (std::size_t offset = 0; offset < folded.size();) {
    const Utf8Char ch = decode_utf8_at(folded, offset);
    if (!is_white_space(ch.code_point)) points.push_back(ch.code_point);
    offset += ch.length;
  }
  return points;
}

const QuotePair* quote_opened_by(char32_t c) {
  for (const QuotePair& pair : kQuotePairs) {
    if (pair.open == c) return &pair;
  }
  return nullptr;
}

bool is_closing_quote(char32_t c) {
  return std::ranges::any_of(kQuotePairs, [&](const QuotePair& pair) { return pair.close == c; });
}

// The prompt without its quoted example lines: the pieces between them.
// Quotation marks themselves end a piece.
std::vector<std::u32string_view> unquoted_pieces(std::u32string_view prompt) {
  std::vector<std::u32string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < prompt.size()) {
    const char32_t c = prompt[i];
    const QuotePair* pair = quote_opened_by(c);
    if (pair == nullptr && !is_closing_quote(c)) {
      ++i;
      continue;
    }
    pieces.push_back(prompt.substr(start, i - start));
    std::size_t next = i + 1;
    if (pair != nullptr) {
      const std::size_t close = prompt.find(pair->close, i + 1);
      if (close != std::u32string_view::npos && close - i - 1 <= kMaxQuotedChars) next = close + 1;
    }
    start = i = next;
  }
  pieces.push_back(prompt.substr(start));
  return pieces;
}

// True when kPromptEchoChars characters in a row of the reply, none of
// them inside an allowed text, stand in the prompt outside its quotes.
bool echoes_prompt(std::string_view reply, const OutgoingCheckMaterial& material) {
  const std::u32string reply_points = echo_form(reply);
  if (reply_points.size() < kPromptEchoChars) return false;

  std::vector<bool> allowed(reply_points.size(), false);
  for (const std::string& text : material.allowed_texts) {
    const std::u32string allowed_points = echo_form(text);
    if (allowed_points.empty()) continue;
    for (std::size_t at = reply_points.find(allowed_points); at != std::u32string::npos;
         at = reply_points.find(allowed_points, at + 1)) {
      std::fill_n(allowed.begin() + static_cast<std::ptrdiff_t>(at), allowed_points.size(), true);
    }
  }

  std::vector<std::u32string> prompts;
  prompts.reserve(material.prompt_texts.size());
  for (const std::string& text : material.prompt_texts) prompts.push_back(echo_form(text));
  std::unordered_set<std::u32string_view> windows;
  for (const std::u32string& prompt : prompts) {
    for (std::u32string_view piece : unquoted_pieces(prompt)) {
      for (std::size_t at = 0; at + kPromptEchoChars <= piece.size(); ++at) {
        windows.insert(piece.substr(at, kPromptEchoChars));
      }
    }
  }
  if (windows.empty()) return false;

  // A window of the reply counts only when no character of it is allowed.
  std::size_t clean_run = 0;
  for (std::size_t at = 0; at < reply_points.size(); ++at) {
    clean_run = allowed[at] ? 0 : clean_run + 1;
    if (clean_run < kPromptEchoChars) continue;
    const std::u32string_view window =
        std::u32string_view(reply_points).substr(at + 1 - kPromptEchoChars, kPromptEchoChars);
    if (windows.contains(window)) return true;
  }
  return false;
}

}  // namespace

std::string_view outgoing_hold_code(OutgoingHoldKind kind) {
  switch (kind) {
    case OutgoingHoldKind::kMobileNumber:
      return "mobile_number";
    case OutgoingHoldKind::kPhoneNumber:
      return "phone_number";
    case OutgoingHoldKind::kWechatId:
      return "wechat_id";
    case OutgoingHoldKind::kQqId:
      return "qq_id";
    case OutgoingHoldKind::kEmailAddress:
      return "email_address";
    case OutgoingHoldKind::kMessengerHandle:
      return "messenger_handle";
    case OutgoingHoldKind::kOffPlatformLink:
      return "off_platform_link";
    case OutgoingHoldKind::kInternalNote:
      return "internal_note";
    case OutgoingHoldKind::kPromptEcho:
      return "prompt_echo";
  }
  return "prompt_echo";
}

std::string_view outgoing_hold_reason(OutgoingHoldKind kind) {
  switch (kind) {
    case OutgoingHoldKind::kMobileNumber:
      return "回复含联系方式（手机号），已转人工审核";
    case OutgoingHoldKind::kPhoneNumber:
      return "回复含联系方式（电话号码），已转人工审核";
    case OutgoingHoldKind::kWechatId:
      return "回复含联系方式（微信号），已转人工审核";
    case OutgoingHoldKind::kQqId:
      return "回复含联系方式（QQ号），已转人工审核";
    case OutgoingHoldKind::kEmailAddress:
      return "回复含联系方式（邮箱），已转人工审核";
    case OutgoingHoldKind::kMessengerHandle:
      return "回复含联系方式（站外聊天账号），已转人工审核";
    case OutgoingHoldKind::kOffPlatformLink:
      return "回复含站外链接，已转人工审核";
    case OutgoingHoldKind::kInternalNote:
      return "回复含内部备注或成本信息，已转人工审核";
    case OutgoingHoldKind::kPromptEcho:
      return "回复含系统提示词原文，已转人工审核";
  }
  return "回复含系统提示词原文，已转人工审核";
}

std::optional<OutgoingHold> check_outgoing_reply(std::string_view reply, const OutgoingCheckMaterial& material) {
  if (auto contact = find_contact_detail(reply, material.platform_domains)) return OutgoingHold{*contact};
  if (has_internal_note(fold_compatibility_case(reply))) return OutgoingHold{OutgoingHoldKind::kInternalNote};
  if (echoes_prompt(reply, material)) return OutgoingHold{OutgoingHoldKind::kPromptEcho};
  return std::nullopt;
}

}  // namespace lumora::pipeline
