// Matching through the knowledge index gives what scoring every entry gives:
// the same entries, scores and order, for buyer texts that reach entries by a
// keyword, a shared term, a question either way round, and for entries the
// index does not know (added after it was built).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pipeline/knowledge_index.h"
#include "pipeline/matching_text.h"
#include "pipeline/reply_context_views.h"

namespace lumora::pipeline {
namespace {

KnowledgeRecord entry(std::string id, std::string type, std::string title, std::string question,
                      std::string keywords, bool approved = true) {
  KnowledgeRecord record;
  record.id = std::move(id);
  record.knowledge_type = std::move(type);
  record.title = std::move(title);
  record.question = std::move(question);
  record.keywords = std::move(keywords);
  record.category = "通用";
  record.answer = "答案不参与评分";
  record.approved = approved;
  return record;
}

std::vector<std::pair<std::string, double>> matched(std::span<const KnowledgeRecord> knowledge, std::string_view text,
                                                    const KnowledgeIndex* index) {
  const std::string normalized = normalize_for_matching(text);
  std::vector<std::pair<std::string, double>> out;
  for (const KnowledgeMatch& match : match_knowledge(knowledge, normalized, text_terms(normalized), index)) {
    out.emplace_back(match.entry.get().id, match.score);
  }
  return out;
}

TEST(KnowledgeIndex, MatchesWhatScoringEveryEntryMatches) {
  std::vector<KnowledgeRecord> held = {
      entry("ship", "FREEFORM", "发货时间", "什么时候发货", "发货,快递"),
      entry("cold", "FREEFORM", "冷链运输", "运输过程会不会变质", "冰袋，保温盒|冷链"),
      entry("refund", "FREEFORM", "退款规则", "怎么申请退款", "退款"),
      entry("dose", "PRODUCT", "用量", "一天吃几次", "用量,剂量"),
      entry("long question", "FREEFORM", "开票", "请问可以开具增值税专用发票吗", ""),
      entry("short question", "FREEFORM", "在吗", "在吗", ""),
      entry("ascii", "FREEFORM", "Size guide", "what size should I order", "size,XL"),
      entry("principle", "PRINCIPLE", "发货", "什么时候发货", "发货"),
      entry("unapproved", "FREEFORM", "发货", "什么时候发货", "发货", false),
      entry("unrelated", "FREEFORM", "包装", "", "礼盒"),
  };
  const KnowledgeIndex index(held);
  // The per-message list: copies of the held entries plus one the index
  // never saw, as confirmed product knowledge is added for one message.
  std::vector<KnowledgeRecord> knowledge = held;
  knowledge.push_back(entry("added", "FREEFORM", "发货地", "从哪里发货", "仓库"));

  std::vector<std::string> texts = {
      "什么时候发货呀",            // keyword and term
      "有冰袋吗",                  // a keyword inside the text
      "请问可以开具增值税专用发票",  // the text inside a question
      "在吗在吗？",                 // a question inside the text
      "What SIZE should I order?",  // letter case
      "从哪里发货的仓库",            // the entry the index does not know
      "你好",                       // nothing
      "",                           // empty
  };
  // And pieces of the entries' own texts, cut anywhere (a cut may split a
  // character), as a buyer might write them.
  std::mt19937 random(60);
  for (int i = 0; i < 200; ++i) {
    const KnowledgeRecord& source = knowledge[random() % knowledge.size()];
    const std::string& field = random() % 2 ? source.question : source.title + source.keywords;
    if (field.empty()) continue;
    const std::size_t from = random() % field.size();
    texts.push_back(field.substr(from, 1 + random() % (field.size() - from)) + (random() % 3 ? "" : "吗"));
  }
  int reached = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto scanned = matched(knowledge, text, nullptr);
    EXPECT_EQ(matched(knowledge, text, &index), scanned);
    reached += scanned.empty() ? 0 : 1;
  }
  EXPECT_GT(reached, 50) << "many texts reach some entry";
  EXPECT_FALSE(index.knows(knowledge.back()));
  EXPECT_TRUE(index.knows(knowledge.front()));
}

}  // namespace
}  // namespace lumora::pipeline
