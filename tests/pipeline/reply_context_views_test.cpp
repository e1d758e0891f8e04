// What the planner takes from the history and the knowledge list: the
// history views, the product-knowledge filter, the relevance score and the
// prompt sections built from principles and matches.
#include <gtest/gtest.h>

#include "pipeline/matching_text.h"
#include "pipeline/reply_context_views.h"

namespace lumora::pipeline {
namespace {

using Views = std::vector<std::string_view>;
using Strings = std::vector<std::string>;

// Every record starts approved, since match_knowledge and principle_lines drop unapproved entries
// and a test would otherwise see nothing. Title, keywords and answer are left for each test to
// set.
KnowledgeRecord knowledge(std::string_view id, std::string_view kind) {
  KnowledgeRecord entry;
  entry.id = id;
  entry.knowledge_type = kind;
  entry.approved = true;
  return entry;
}

TEST(HistoryViews, EachViewKeepsItsTurnsNewestOrOldestFirst) {
  const std::vector<HistoryTurn> history{
      {"INBOUND", "在吗"}, {"OUTBOUND", "在的"}, {"INBOUND", "  "}, {"INBOUND", "多少钱"}};
  // The limit counts the turns a view keeps, newest first. A blank inbound turn uses up a place in
  // recent_inbound_texts, so a limit of 2 ends at the blank one, while the nonblank view passes
  // over it and reaches 在吗. The view with the current message runs the other way: oldest first,
  // with the current text last.
  EXPECT_EQ(recent_inbound_texts(history, 6), (Views{"多少钱", "  ", "在吗"}));
  EXPECT_EQ(recent_inbound_texts(history, 2), (Views{"多少钱", "  "}));
  EXPECT_EQ(recent_nonblank_inbound_texts(history, 4), (Views{"多少钱", "在吗"}));
  EXPECT_EQ(recent_reply_texts(history, 3), (Views{"在的"}));
  EXPECT_EQ(inbound_texts_with_current(history, "包邮吗"), (Views{"在吗", "  ", "多少钱", "包邮吗"}));
  EXPECT_EQ(inbound_texts_with_current({}, "包邮吗"), (Views{"包邮吗"}));
  EXPECT_TRUE(recent_reply_texts({}, 3).empty());
}

TEST(HistoryViews, ReplyViewsTrimAndDifferInHowTheyReadTheDirection) {
  const std::vector<HistoryTurn> history{{"OUTBOUND", "  好的  "},
                                         {"Outbound", "稍等"},
                                         {" OUTBOUND", "在的"},
                                         {"OUTBOUND", "   "},
                                         {"outbound", "收到"}};
  // 好的 is the oldest of the five turns and is still found with a limit of 3, so the limit applies
  // to replies kept and not to turns looked at. Letter case and the space in front of the
  // direction both rule a turn out here.
  EXPECT_EQ(recent_reply_texts(history, 3), (Views{"好的"}));
  // This view ignores the case of the direction but does not trim it, so " OUTBOUND" stays out.
  // The blank reply is skipped without using a place.
  EXPECT_EQ(recent_reply_texts_any_case(history, 4), (Views{"收到", "稍等", "好的"}));
  EXPECT_EQ(recent_reply_texts_any_case(history, 2), (Views{"收到", "稍等"}));
  // The direction has to match as a whole word, not as a prefix, and an outbound turn whose text
  // is only whitespace does not count as a reply.
  EXPECT_FALSE(is_outbound_turn({"OUTBOUNDS", "好"}));
  EXPECT_FALSE(is_outbound_turn({"outbound", " \n"}));
}

TEST(ProductKnowledge, AppliesByTitleInTheMessageOrTheFoundProduct) {
  struct Case {
    std::string_view kind;
    std::string_view product_title;
    std::string_view buyer_text;
    std::optional<std::string_view> found_title;
    bool applies;
  };
  // A PRODUCT entry applies when its trimmed title occurs in the message, or when it and the found
  // title contain one another in either direction. The blank title needs its own row: an empty
  // string is contained in any text, so without a check for it the entry would apply everywhere.
  const Case cases[] = {
      {"PRODUCT", "保温杯", "这个保温杯能装开水吗", std::nullopt, true},
      {"PRODUCT", "保温杯", "能装开水吗", "不锈钢保温杯 500ml", true},
      {"PRODUCT", " 不锈钢保温杯 500ML ", "能装开水吗", "保温杯", true},  // the entry's title holds the product's
      {"PRODUCT", "保温杯", "能装开水吗", std::nullopt, false},
      {"PRODUCT", "保温杯", "能装开水吗", "电饭煲", false},
      {"PRODUCT", "  ", "保温杯", "保温杯", false},
      {"FREEFORM", "", "随便问问", std::nullopt, true},
      {"product", "保温杯", "能装开水吗", std::nullopt, true},  // only "PRODUCT" exactly is filtered
  };
  for (const Case& c : cases) {
    KnowledgeRecord entry = knowledge("k", c.kind);
    entry.product_title = c.product_title;
    EXPECT_EQ(is_product_knowledge_match(entry, c.buyer_text, c.found_title), c.applies)
        << c.kind << " " << c.product_title << " / " << c.buyer_text;
  }

  std::vector<KnowledgeRecord> entries{knowledge("a", "FREEFORM"), knowledge("b", "PRODUCT"),
                                       knowledge("c", "PRODUCT"), knowledge("d", "COACHING")};
  entries[1].product_title = "电饭煲";
  entries[2].product_title = "保温杯";
  // The list is filtered in place and keeps its order. Entry b goes because 电饭煲 is not in the
  // message and no product was found; c stays through the message, and a and d stay because their
  // kinds are not filtered.
  keep_applicable_knowledge(entries, "保温杯多大", std::nullopt);
  Strings kept;
  for (const KnowledgeRecord& entry : entries) kept.push_back(entry.id);
  EXPECT_EQ(kept, (Strings{"a", "c", "d"}));
}

TEST(KnowledgeRelevance, KeywordOverlapAndQuestionPartsAddUpToAtMostOne) {
  struct Case {
    std::string name;
    std::string_view keywords;
    std::string_view question;
    std::string_view answer;
    std::string_view buyer_text;
    double score;
  };
  // Keywords give 0.52 plus 0.28 times the share that hit, the question or keywords give up to
  // 0.45 for shared character pairs, and a question holding a long enough message adds 0.15. " X
  // ," counts as one keyword, since an empty piece after the comma would halve the share and give
  // 0.66. 能装开水吗 passes the length bar for the 0.15 and 开水吗 does not. The capped row would reach
  // 0.8 + 0.45 + 0.15 = 1.4.
  const Case cases[] = {
      // 0.52 + 0.28 * 1/2, and 发货 is one of the five pairs of the message.
      {"one of two keywords", "发货,快递", "", "", "什么时候发货", 0.66 + 0.45 / 5},
      // Three pieces; 退款 hits, and it is one of the message's three pairs.
      {"three separators", "退货|退款，换货", "", "", "我要退款", 0.52 + 0.28 / 3 + 0.45 / 3},
      {"a lower-cased single-letter keyword", " X ,", "", "", "x号尺码", 0.8},
      {"question holds the message", "", "这个能装开水吗", "", "能装开水吗", 0.45 + 0.15},
      {"short message earns no question part", "", "开水吗", "", "开水吗", 0.45},
      {"capped", "开水", "能装开水吗", "", "能装开水吗", 1.0},
      {"the answer does not count", "", "", "发货了吗", "发货了吗", 0.0},
  };
  for (const Case& c : cases) {
    KnowledgeRecord entry = knowledge("k", "FREEFORM");
    entry.keywords = c.keywords;
    entry.question = c.question;
    entry.answer = c.answer;
    // The score expects a message that is already normalized, and terms cut from that same text.
    // The entry goes in raw, as the upper-case keyword X shows.
    std::string normalized = normalize_for_matching(c.buyer_text);
    EXPECT_NEAR(knowledge_relevance(entry, normalized, text_terms(normalized)), c.score, 1e-9) << c.name;
    // A list held between messages keeps what matching works out of each
    // entry; the score stays the same.
    std::vector<KnowledgeRecord> held = {entry};
    prepare_knowledge_matching(held);
    // Without this check the second score could come from the unprepared path and the comparison
    // would prove nothing.
    ASSERT_TRUE(held.front().matching) << c.name;
    EXPECT_NEAR(knowledge_relevance(held.front(), normalized, text_terms(normalized)), c.score, 1e-9) << c.name;
  }
}

TEST(KnowledgeRelevance, MatchesAreApprovedScoringNonPrincipleEntriesInListOrder) {
  std::vector<KnowledgeRecord> entries{knowledge("principle", "PRINCIPLE"), knowledge("unapproved", "FREEFORM"),
                                       knowledge("unrelated", "FREEFORM"), knowledge("second", "COACHING"),
                                       knowledge("first", "PRODUCT")};
  for (KnowledgeRecord& entry : entries) entry.keywords = "发货";
  entries[1].approved = false;
  // 退款 shares nothing with the message, so this entry scores zero and is dropped, whereas the
  // principle and the unapproved entry are dropped although their keyword hits.
  entries[2].keywords = "退款";
  std::string normalized = normalize_for_matching("什么时候发货");
  std::vector<KnowledgeMatch> matches = match_knowledge(entries, normalized, text_terms(normalized));
  ASSERT_EQ(matches.size(), 2u);
  // A match refers to its entry instead of copying it, so the vector must outlive the matches and
  // must not grow while they are in use.
  EXPECT_EQ(matches[0].entry.get().id, "second");
  EXPECT_EQ(matches[1].entry.get().id, "first");
  EXPECT_GT(matches[0].score, 0.0);
}

TEST(PromptMaterial, PrincipleSectionListsAtMostTheGivenNumberOfLines) {
  std::vector<KnowledgeRecord> entries{knowledge("p1", "PRINCIPLE"), knowledge("f", "FREEFORM"),
                                       knowledge("p2", "PRINCIPLE"), knowledge("p3", "PRINCIPLE")};
  entries[0].answer = " 不承诺赠品 ";
  entries[1].answer = "不是原则";
  entries[2].answer = "先安抚再处理";
  entries[3].answer = "第三条";
  std::vector<PromptSection> sections;
  // The limit of 2 counts principles, not entries: the FREEFORM entry between them takes no place,
  // p2 still gets in and p3 is cut. Answers are trimmed before the dash is put in front.
  append_principle_section(sections, principle_lines(entries, 2));
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].heading, "长期培训原则（必须遵守）");
  EXPECT_EQ(sections[0].text, "- 不承诺赠品\n- 先安抚再处理");

  entries[0].approved = false;
  EXPECT_EQ(principle_lines(entries, 12), (Strings{"- 先安抚再处理", "- 第三条"}));
  std::vector<PromptSection> none;
  // No lines means no section at all, so the prompt never carries the heading with nothing under
  // it.
  append_principle_section(none, principle_lines({}, 12));
  EXPECT_TRUE(none.empty());
}

TEST(PromptMaterial, KnowledgeSectionsSkipWeakMatchesAndStopAtTheCount) {
  std::vector<KnowledgeRecord> entries{knowledge("a", "FREEFORM"), knowledge("b", "FREEFORM"),
                                       knowledge("c", "FREEFORM"), knowledge("d", "FREEFORM")};
  for (KnowledgeRecord& entry : entries) {
    entry.title = entry.id;
    entry.answer = "答案" + entry.id;
  }
  // The last two scores sit on either side of the cut-off: 0.31 is still used and 0.29 is not.
  // That is why a count of 5 yields the same three headings as a count of 3.
  const std::vector<KnowledgeMatch> matches{
      {entries[0], 0.9}, {entries[1], 0.8}, {entries[2], 0.31}, {entries[3], 0.29}};
  struct Case {
    std::size_t count;
    Strings headings;
  };
  const Case cases[] = {{3, {"a", "b", "c"}}, {5, {"a", "b", "c"}}, {1, {"a"}}, {0, {}}};
  for (const Case& c : cases) {
    std::vector<PromptSection> sections;
    append_knowledge_sections(sections, matches, c.count);
    Strings headings;
    for (const PromptSection& section : sections) headings.push_back(section.heading);
    EXPECT_EQ(headings, c.headings) << c.count;
  }
}

TEST(PromptMaterial, CoachingGuidanceBecomesTheRequirementOtherGuidanceAHint) {
  KnowledgeRecord coaching = knowledge("c", "COACHING");
  coaching.title = "催发货";
  coaching.guidance = " 先道歉再给时间 ";
  coaching.answer = "教练答案";
  KnowledgeRecord freeform = coaching;
  freeform.knowledge_type = "FREEFORM";
  KnowledgeRecord bare_coaching = coaching;
  bare_coaching.guidance = "  ";
  // For coaching, the guidance replaces the answer as the section text. For other kinds it moves
  // into the heading and the answer stays the text. Coaching with blank guidance falls back to
  // title and answer, so no empty requirement is written.
  const std::vector<KnowledgeMatch> matches{{coaching, 0.9}, {freeform, 0.9}, {bare_coaching, 0.9}};
  std::vector<PromptSection> sections{{"已有", "保留"}};
  append_knowledge_sections(sections, matches, 3);
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0].heading, "已有");
  EXPECT_EQ(sections[1].heading, "催发货");
  EXPECT_EQ(sections[1].text, "人工培训要求（必须照此处理，可自行组织措辞）：先道歉再给时间");
  EXPECT_EQ(sections[2].heading, "催发货（人工培训思路：先道歉再给时间）");
  EXPECT_EQ(sections[2].text, "教练答案");
  EXPECT_EQ(sections[3].heading, "催发货");
  EXPECT_EQ(sections[3].text, "教练答案");
}

TEST(PromptMaterial, SectionsOfACallRankMatchesAndPutPrinciplesFirst) {
  std::vector<KnowledgeRecord> entries;
  for (int i = 0; i < 14; ++i) {
    KnowledgeRecord principle = knowledge("p" + std::to_string(i), "PRINCIPLE");
    principle.answer = "原则" + std::to_string(i);
    entries.push_back(principle);
  }
  for (std::string_view id : {"low", "tie1", "high", "tie2"}) {
    KnowledgeRecord entry = knowledge(id, "FREEFORM");
    entry.title = id;
    entries.push_back(entry);
  }
  // The references are taken only after the last push_back, because growth of the vector would
  // move the records. Indexes 14 to 17 follow the fourteen principles.
  std::vector<KnowledgeMatch> matches{{entries[14], 0.4}, {entries[15], 0.6}, {entries[16], 0.9}, {entries[17], 0.6}};
  // Ranking sorts by falling score and leaves equal scores in list order, so tie1 stays ahead of
  // tie2.
  rank_knowledge_matches(matches);
  Strings ranked;
  for (const KnowledgeMatch& match : matches) ranked.push_back(match.entry.get().id);
  EXPECT_EQ(ranked, (Strings{"high", "tie1", "tie2", "low"}));

  struct Case {
    std::int64_t max_context_items;
    Strings headings;
  };
  // The setting limits knowledge sections only; the principle section comes on top. Zero and
  // negative values are raised to one, so the best match is still included.
  const Case cases[] = {{3, {"长期培训原则（必须遵守）", "high", "tie1", "tie2"}},
                        {0, {"长期培训原则（必须遵守）", "high"}},
                        {-2, {"长期培训原则（必须遵守）", "high"}}};
  for (const Case& c : cases) {
    std::vector<PromptSection> sections = customer_reply_sections(entries, matches, c.max_context_items);
    Strings headings;
    for (const PromptSection& section : sections) headings.push_back(section.heading);
    EXPECT_EQ(headings, c.headings) << c.max_context_items;
    ASSERT_FALSE(sections.empty());
    EXPECT_TRUE(sections[0].text.ends_with("- 原则11")) << sections[0].text;  // twelve lines, no more
  }
  EXPECT_TRUE(customer_reply_sections({}, {}, 3).empty());
}

TEST(PromptMaterial, KnowledgeSourceLabels) {
  // The prefix is put in front of the id as it stands, even when the id has a prefix of its own.
  EXPECT_EQ(knowledge_source_labels(Strings{"k1", "product-knowledge:7"}),
            (Strings{"knowledge:k1", "knowledge:product-knowledge:7"}));
  EXPECT_TRUE(knowledge_source_labels({}).empty());
}

}  // namespace
}  // namespace lumora::pipeline
