/*
 * Checks the canned answers to small talk and the cleaning of replies before they go out. The
 * small-talk lookup gives a fixed reply or nothing, judging the message as a whole. The cleaning
 * works on bare text, and a wrapper runs it on a reply candidate after the outgoing replacements.
 */
#include <gtest/gtest.h>

#include "pipeline/reply_text_guards.h"

namespace lumora::pipeline {
namespace {

TEST(BuiltinSmalltalkReply, TestPhrasesGreetingsAndThanksMatchWhole) {
  const std::optional<std::string> none;
  struct Case {
    std::string_view text;
    std::optional<std::string> reply;
  };
  // A platform name in front, digits after 测试, and spaces or punctuation do not prevent a match.
  // Other additions do: 测试一下吧, 收到3 and the doubled 好的好的 get no reply.
  const Case cases[] = {
      {"测试", "您好，消息已收到。"},
      {"测试123", "您好，消息已收到。"},
      {"京东测试", "您好，消息已收到。"},
      {"JD 测试！", "您好，消息已收到。"},
      {"MeiTuan：测试一下有没有回复？", "您好，消息已收到。"},
      {"\u3000测试一下有没有回复？", "您好，消息已收到。"},
      {"测试一下吧", none},
      {"您好", "您好～欢迎咨询，请问有什么可以帮您的吗？"},
      {"谢谢！", "不客气。"},
      {"谢谢 您", "不客气。"},
      {"好", "好的。"},
      {"知道了～", "好的。"},
      {"好的好的", none},
      {"收到3", none},
      {"", none},
      {"这个多少钱", none},
  };
  for (const Case& c : cases) EXPECT_EQ(builtin_smalltalk_reply(c.text), c.reply) << c.text;
}

TEST(SanitizeOutboundText, StripsWhatAStoreReplyMustNeverSay) {
  struct Case {
    std::string_view reply;
    std::string_view cleaned;
  };
  // Latin platform names are left alone here, unlike in the small-talk prefixes above. In the
  // 百分百分之百之百 row the inner 百分之百 is cut out and the outer characters close up to the same word,
  // which stays.
  const Case cases[] = {
      {"我是店铺AI客服助手，您好，价格=99元，京东同款全网最低，还有其他问题可以继续问我。",
       "您好，价格：99元，平台同款当前价格，"},
      {"这款100%纯棉，绝对不会起球", "这款纯棉，通常不会起球"},
      {"  百分之百顶级好货，绝对可以用，微信视频号也有  ", "好货，一般可以用，平台也有"},
      {"有其他问题可以继续问我。", ""},
      // What a removal brings together is not read again.
      {"百分百分之百之百", "百分之百"},
      {" 作为 AI 客服， ", ""},
      {"拼多多和抖音、闲鱼都卖", "平台和平台、平台都卖"},
      {"JD 和 meituan 不改", "JD 和 meituan 不改"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_outbound_text(c.reply), c.cleaned) << c.reply;
}

TEST(SanitizeOutboundReply, AppliesOutgoingReplacementsFirstAndKeepsSourceAndConfidence) {
  const std::vector<Replacement> replacements{
      {.id = "1", .source = "亲爱的", .target = "淘宝亲", .scope = ReplacementScope::kOutgoing, .enabled = true},
      {.id = "2", .source = "顾客", .target = "买家", .scope = ReplacementScope::kIncoming, .enabled = true},
      {.id = "3", .source = "等", .target = " 稍等 ", .scope = ReplacementScope::kBoth, .enabled = true},
  };
  ReplyCandidate candidate;
  candidate.reply_text = "亲爱的顾客请等";
  candidate.decision_source = "RULE:7";
  candidate.confidence = 0.93;
  ReplyCandidate cleaned = sanitize_outbound_reply(candidate, replacements);
  // The first replacement brings in 淘宝, which becomes 平台 only because cleaning runs second. The
  // incoming rule for 顾客 is skipped, and only the outer space of " 稍等 " is trimmed.
  EXPECT_EQ(cleaned.reply_text, "平台亲顾客请 稍等");
  EXPECT_EQ(cleaned.decision_source, "RULE:7");
  EXPECT_EQ(cleaned.confidence, 0.93);
}

}  // namespace
}  // namespace lumora::pipeline
