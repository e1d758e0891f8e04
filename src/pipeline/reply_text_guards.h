// The fixed-vocabulary guards at both ends of reply generation: a ready
// answer for a message that is only a connection test, a greeting, thanks or
// an acknowledgement; and the last clean-up of every outgoing reply (the
// seller's outgoing replacements, then what a store reply must never carry:
// "=", sales platform names, an assistant's self-introduction, closing
// boilerplate and absolute claims).
//
// Pure functions over text; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/replacement.h"
#include "pipeline/reply_records.h"

namespace lumora::pipeline {

inline constexpr std::string_view kTestMessageReply = "您好，消息已收到。";
inline constexpr std::string_view kGreetingReply = "您好～欢迎咨询，请问有什么可以帮您的吗？";
inline constexpr std::string_view kThanksReply = "不客气。";
inline constexpr std::string_view kAcknowledgementReply = "好的。";

// Returns the fixed reply to a customer text (as received) that is only a
// connection test (platform names, digits, spaces and punctuation aside), a
// greeting, thanks or an acknowledgement; none for anything else. Test
// phrases and acknowledgements match whole, never as part of a longer text.
std::optional<std::string> builtin_smalltalk_reply(std::string_view customer_text);

// Returns the candidate with its reply text cleaned: the enabled outgoing (or
// both-way) replacements applied, then trimmed, "=" turned into "：", platform
// names into "平台", self-introductions and closing phrases removed, absolute
// claims toned down, and trimmed again. Source and confidence pass through;
// written_text keeps the text after the replacements alone.
ReplyCandidate sanitize_outbound_reply(ReplyCandidate candidate, const std::vector<Replacement>& replacements);

// The text part of sanitize_outbound_reply, after the replacements.
std::string sanitize_outbound_text(std::string_view reply);

}  // namespace lumora::pipeline
