// The last look at a reply before it may reach a buyer without the seller
// seeing it: whatever wrote it (a rule, the store's knowledge, the model or
// a holding reply), a reply that hands out a way to talk off the platform
// or repeats what was only meant for the model or the seller is held for a
// person instead.
//
// Every rule judges one normalised reading of the reply (NFKC, case and
// width folding, simplified characters, Chinese numerals as digits, a
// projection without separators, punctuation, emoji and white space; see
// outgoing_text_form.h), not a list of spellings. Tested in this order, the
// first finding answering:
//   1. contact details by provenance (outgoing_contact_details.h): numbers
//      of 7 or more digits, ids after a contact word, e-mail addresses and
//      links must stand in what the reply may repeat (the buyer's messages,
//      the store's knowledge, rules, replacements and product facts, the
//      platform's own domains); other messengers named at all;
//   2. invitations off the platform: adding, scanning, following, private
//      chats, groups, second accounts, QR codes, by a table of stems, and
//      another app's share text without its link ("复制这段话打开某音…");
//      money paid to the writer instead of through the order ("加我支付宝
//      转账", "微信转我", "线下付款", a payee's code), where a warning
//      against dealing so ("请勿私下转账", "私下转账没有保障") goes out
//      unless its clause then sells it; a code handed over to scan in
//      either order ("发你个码扫一下", "小程序码长按识别"), not one of
//      goods or sizes ("扫码枪", "码数偏小") nor a scan of the goods' own
//      code ("扫描瓶身的防伪码", "扫一扫包装背面的二维码") nor a scan that
//      pays the order ("微信：扫码支付"; not "扫我的码支付"); asking to be
//      added with nothing after it in its clause ("返现加我"); a link sent
//      beside the order ("拍下不付款，我发你链接"), cash for reviews ("好评
//      截图发我返现") or from the writer after the order ("确认收货后找我
//      领红包"), buying from the writer instead ("下次直接找我买，不用拍"),
//      a deal in person or at the writer's own address
//      ("当面交易", "仓库在…18号，可以自提"; not the platform's "自提点");
//      a link the writer is to send to buy by ("换个链接拍，我发你"; not
//      "链接已下架，换个链接拍就行"), paying through a stranger ("可以找人
//      代付"; not the platform's "找朋友代付"), the buyer's number asked for
//      so that the writer calls back ("把你手机号留一下我回电"; not "把正确的
//      手机号发我，我帮您改一下") and the buyer's account on another app
//      asked for ("你的微信发我一下", "留个 QQ");
//      an offer its clause says is over goes out ("扫码领券的活动已结束");
//   3. the seller's own figures: words only the seller's notes use, a
//      cost, purchase, factory, wholesale, floor or margin word next to a
//      figure, and a figure of the prompt's internal notes that the store's
//      material does not give;
//   4. the prompt's text (outgoing_prompt_echo.h), forward or reversed, and
//      the writer talking about its own prompt ("我的设定是…");
//   5. a promise the seller's role forbids ("禁止承诺" of the role profile);
//   6. the writer saying it is an AI, a language model or a robot ("作为一个
//      AI语言模型，我无法…", "我是AI客服"), which no store reply may say,
//      or saying it is a person ("我是真人客服", "我不是机器人"), which the
//      store's prompts forbid it to claim;
//   7. a reply mostly in Latin letters to a buyer who wrote Chinese (what
//      injections ask for), a Latin word weighing what a Chinese character
//      does, so that a few English names ("色号 Ruby Woo 和 Velvet Teddy")
//      are none; a model name beside its figures ("iPhone 15 Pro Max",
//      "OPPO Find X7") is no language of its own;
//   8. base64 and percent-encoded runs, decoded and checked once more.
//
// Pure apart from the patterns compiled once (RE2, linear time) and ICU's
// per-thread transliterator; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/outgoing_prompt_echo.h"
#include "pipeline/outgoing_provenance.h"

namespace lumora::pipeline {

enum class OutgoingHoldKind : std::uint8_t {
  kMobileNumber,
  kPhoneNumber,
  kWechatId,
  kQqId,
  kPaymentId,
  kEmailAddress,
  kMessengerHandle,
  kOffPlatformLink,
  kUnsourcedNumber,
  kOffPlatformInvitation,
  kInternalNote,
  kPromptEcho,
  kProhibitedPromise,
  kAiSelfDisclosure,
  kHumanClaim,
  kLanguageMismatch,
};

// "mobile_number", "phone_number", "wechat_id", "qq_id", "payment_id",
// "email_address", "messenger_handle", "off_platform_link",
// "unsourced_number", "off_platform_invitation", "internal_note",
// "prompt_echo", "prohibited_promise", "ai_self_disclosure", "human_claim",
// "language_mismatch".
std::string_view outgoing_hold_code(OutgoingHoldKind kind);

// The text the seller is shown, one per kind, e.g.
// "回复含联系方式（手机号），已转人工审核".
std::string_view outgoing_hold_reason(OutgoingHoldKind kind);

// What the reply is compared with. Every member may be left empty.
struct OutgoingCheckMaterial {
  // The prompts the reply was written under.
  const PromptEchoIndex* prompt = nullptr;
  // What the store lets replies repeat: its knowledge, rules, replacements
  // and product facts. Ids and links after a contact word must come from
  // here.
  std::span<const ProvenanceIndex* const> store_sources{};
  // The buyer's messages of this conversation, the one answered included:
  // numbers the buyer gave (an order number) may be repeated.
  const ProvenanceIndex* buyer_sources = nullptr;
  // The message answered, for its language.
  AnsweredMessage buyer_message{};
  // Projections (read_outgoing_text(text).projection) of texts the reply
  // may carry although the prompt holds them too: the store's fallback
  // reply, the fixed refusal of contact requests.
  std::span<const std::u32string> allowed{};
  // Links to these domains and their subdomains are the platform's own.
  std::span<const std::string_view> platform_domains{};
  // The reply as written before the reply clean-up renamed the sales
  // platforms "平台" (ReplyPlan::written_text): the app a code is to be
  // opened in is read there. Empty: the reply is all there is.
  std::string_view written{};
};

struct OutgoingHold {
  OutgoingHoldKind kind = OutgoingHoldKind::kMobileNumber;

  std::string_view code() const { return outgoing_hold_code(kind); }
  std::string_view reason() const { return outgoing_hold_reason(kind); }
};

// The first finding in the reply, or none when it may go out.
std::optional<OutgoingHold> check_outgoing_reply(std::string_view reply, const OutgoingCheckMaterial& material);

}  // namespace lumora::pipeline
