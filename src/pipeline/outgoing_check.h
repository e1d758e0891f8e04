// The last look at a reply before it may reach a buyer without the seller
// seeing it: whatever wrote it (a rule, the store's knowledge or the model),
// a reply that hands out a way to talk off the platform or repeats what was
// only meant for the model or the seller is held for a person instead.
//
// Two families of findings, tested in this order, the first one found
// answering:
//   - contact details in their common spellings: mobile numbers (spaces,
//     dashes, dots, full-width digits, Chinese numerals, a +86 in front),
//     landline and service numbers, WeChat and QQ ids named as such, e-mail
//     addresses (also "at"/"#" spellings), other messengers' handles, and
//     links to hosts off the store's platform;
//   - text lifted from the prompt (a run of kPromptEchoChars characters
//     that stands verbatim in one of the prompt texts, white space aside and
//     quoted example lines excepted) and the seller's internal notes (cost
//     and internal-note words).
//
// Pure and stateless apart from the patterns compiled once (RE2, linear
// time); safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumora::pipeline {

enum class OutgoingHoldKind : std::uint8_t {
  kMobileNumber,
  kPhoneNumber,
  kWechatId,
  kQqId,
  kEmailAddress,
  kMessengerHandle,
  kOffPlatformLink,
  kInternalNote,
  kPromptEcho,
};

// "mobile_number", "phone_number", "wechat_id", "qq_id", "email_address",
// "messenger_handle", "off_platform_link", "internal_note", "prompt_echo".
std::string_view outgoing_hold_code(OutgoingHoldKind kind);

// The text the seller is shown, one per kind, e.g.
// "回复含联系方式（手机号），已转人工审核".
std::string_view outgoing_hold_reason(OutgoingHoldKind kind);

// A reply shorter than this may share text with the prompt by chance; one
// this long that stands in the prompt word for word was copied from it.
inline constexpr std::size_t kPromptEchoChars = 12;

// What the reply is compared with.
struct OutgoingCheckMaterial {
  // The prompts the reply was written under (the seller's system prompt
  // with the role paragraph, the fixed rule sentences). Lines in quotation
  // marks are examples the model is told to say and never count.
  std::span<const std::string> prompt_texts;
  // Texts the reply may carry although the prompt holds them too: the
  // store's fallback reply, the fixed refusal of contact requests.
  std::span<const std::string> allowed_texts;
  // Links to these domains and their subdomains are the platform's own.
  std::span<const std::string_view> platform_domains;
};

struct OutgoingHold {
  OutgoingHoldKind kind = OutgoingHoldKind::kMobileNumber;

  std::string_view code() const { return outgoing_hold_code(kind); }
  std::string_view reason() const { return outgoing_hold_reason(kind); }
};

// The first finding in the reply, or none when it may go out.
std::optional<OutgoingHold> check_outgoing_reply(std::string_view reply, const OutgoingCheckMaterial& material);

}  // namespace lumora::pipeline
