/*
 * Pins the stored form of a reply draft that carries alternative wordings: a marker followed by a
 * JSON object with the options and the selected text. Options are built from a reply plan, encoded
 * together with the draft, and parsed back, while text without that form stays an ordinary draft.
 * The last test covers the separate reader for plain JSON string lists.
 */
#include <gtest/gtest.h>

#include "pipeline/draft_options.h"
#include "pipeline/json_string_list.h"

namespace lumora::pipeline {
namespace {

using Strings = std::vector<std::string>;

TEST(DraftOptions, StoredFormsReadBackAsDraftAndOptions) {
  const std::string marker(kDraftOptionsMarker);
  struct Case {
    std::string stored;
    std::string selected;
    Strings options;
  };
  // The marker counts only at the very start and only before a JSON object that yields an option
  // or a selected text. Anything else comes back whole as the selected text, marker included, so
  // no stored draft is lost. Inside a valid object, options are trimmed and blank or non-string
  // items skipped, while the selected text keeps its spaces.
  const Case cases[] = {
      {"", "", {}},
      {"普通草稿", "普通草稿", {}},
      {marker, marker, {}},
      {marker + "[\"a\"]", marker + "[\"a\"]", {}},
      {marker + "{bad", marker + "{bad", {}},
      {marker + R"({"options":["A"," B ","",3],"selected":" 选中 "})", " 选中 ", {"A", "B"}},
      {marker + R"({"options":["A","B"],"selected":""})", "", {"A", "B"}},
      {marker + R"({"selected":"只有选中"})", "只有选中", {}},
      {marker + R"({"options":[],"selected":""})", marker + R"({"options":[],"selected":""})", {}},
      {"x" + marker + R"({"selected":"s"})", "x" + marker + R"({"selected":"s"})", {}},
  };
  for (const Case& c : cases) {
    DraftOptions read = parse_draft_options(c.stored);
    EXPECT_EQ(read.selected, c.selected) << c.stored;
    EXPECT_EQ(read.options, c.options) << c.stored;
  }
}

TEST(DraftOptions, EncodingDropsBlankAndRepeatedOptionsAndRoundTrips) {
  // Trimming makes " A " a repeat of "A" and leaves the ideographic space blank, so two of the
  // four options remain.
  const Strings options{"A", " A ", "\u3000", "B \"引号\""};
  const std::string stored = encode_draft_options(" 草稿 ", options);
  EXPECT_EQ(stored, std::string(kDraftOptionsMarker) + R"({"options":["A","B \"引号\""],"selected":"草稿"})");
  DraftOptions read = parse_draft_options(stored);
  EXPECT_EQ(read.selected, "草稿");
  EXPECT_EQ(read.options, (Strings{"A", "B \"引号\""}));

  // With no usable option left, the draft is returned without a marker and untrimmed, unlike the
  // encoded form above.
  const Strings blanks{" ", ""};
  EXPECT_EQ(encode_draft_options(" 草稿 ", blanks), " 草稿 ");
}

TEST(DraftOptions, BuiltFromThePlanReplyAndItsIntentsAlternatives) {
  const std::string greeting1 = "您好，我在的。您想先了解价格、规格还是配送呢？";
  const std::string greeting2 = "欢迎咨询，您把想看的商品或具体问题告诉我，我帮您一起确认。";
  const std::string greeting3 = "在的，您直接说想了解哪款商品，我按店铺资料帮您看。";
  const std::string other1 = "我可以继续帮您核对，您把具体商品或规格告诉我就好。";
  const std::string other2 = "收到，我跟着当前对话继续看；需要核对的细节您直接发我。";
  struct Case {
    const char* name;
    std::string reply;
    CustomerIntent intent;
    Strings options;
  };
  // The trimmed reply leads and the intent's alternatives follow in their own order. A reply equal
  // to an alternative is not listed twice, so greeting2 moves to the front and three options
  // remain instead of four. A blank reply gives no options, even where the intent has
  // alternatives.
  const Case cases[] = {
      {"greeting", " 您好 ", CustomerIntent::kGreeting, {"您好", greeting1, greeting2, greeting3}},
      {"reply is an alternative", greeting2, CustomerIntent::kGreeting, {greeting2, greeting1, greeting3}},
      {"other intents share two", "请稍等", CustomerIntent::kRefund, {"请稍等", other1, other2}},
      {"blank reply", " \u3000", CustomerIntent::kGreeting, {}},
  };
  for (const Case& c : cases) {
    ReplyPlan plan;
    plan.reply_text = c.reply;
    plan.context.intent.intent = c.intent;
    const Strings options = build_draft_options(plan);
    EXPECT_EQ(options, c.options) << c.name;
    EXPECT_LE(options.size(), kMaxDraftOptions) << c.name;
  }
}

TEST(DraftOptions, BuiltOptionsRoundTripThroughTheStoredForm) {
  ReplyPlan plan;
  plan.reply_text = "价格以页面为准";
  plan.context.intent.intent = CustomerIntent::kPriceInquiry;
  const Strings options = build_draft_options(plan);
  ASSERT_EQ(options.size(), 4u);
  const std::string stored = encode_draft_options(plan.reply_text, options);
  ASSERT_TRUE(stored.starts_with(kDraftOptionsMarker));
  const DraftOptions read = parse_draft_options(stored);
  // Equality holds because this reply has no outer white space; encoding would trim it.
  EXPECT_EQ(read.selected, plan.reply_text);
  EXPECT_EQ(read.options, options);
}

TEST(JsonStringList, OnlyAnArrayOfStringsReads) {
  struct Case {
    std::string_view stored;
    Strings list;
  };
  // One item that is not a string empties the whole list, whereas draft options merely skip it.
  // Unreadable text and a real "[]" give the same empty result, so a caller cannot tell them
  // apart. White space around the array is accepted, but other text after it is not.
  const Case cases[] = {
      {R"(["12","13"])", {"12", "13"}}, {" \n[\"a\"]\r\n", {"a"}}, {"[]", {}},
      {R"(["a",1])", {}},              {"[12]", {}},               {"null", {}},
      {"12", {}},                      {"", {}},                   {R"({"a":"b"})", {}},
      {"[] x", {}},                    {"[][]", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_json_string_list(c.stored), c.list) << c.stored;
}

}  // namespace
}  // namespace lumora::pipeline
