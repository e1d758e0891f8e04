// Learning candidates built from the snapshot's conversations, messages and
// knowledge: which AI answers count, how questions group, the reasons, the
// order and the limit.
#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "common/json/json.h"
#include "customer/learning_candidates.h"

namespace lumora::customer {
namespace {

using conversations::ConversationMessage;
using conversations::ConversationSummary;
using pipeline::KnowledgeEntry;

ConversationSummary conversation(std::string id, std::string store_id) {
  ConversationSummary c;
  c.id = std::move(id);
  c.store_id = std::move(store_id);
  // The name reads c.id because the parameter id has already been moved from.
  c.customer_name = "顾客" + c.id;
  return c;
}

ConversationMessage question(std::string id, std::string conversation_id, std::string text, std::string at) {
  ConversationMessage m;
  m.id = std::move(id);
  m.conversation_id = std::move(conversation_id);
  m.role = "customer";
  m.text = std::move(text);
  // The received status matters: a case below changes it to "sent" and the question no longer
  // yields a candidate.
  m.status = "received";
  m.source = "PLATFORM";
  m.created_at = std::move(at);
  return m;
}

// The defaults describe an answer that counts: sent by the assistant, with a confidence high
// enough not to be called low. Cases override one value at a time to show what rules an answer
// out.
ConversationMessage answer(std::string id, std::string conversation_id, std::string source,
                           std::optional<double> confidence = 0.9, std::string role = "assistant",
                           std::string status = "sent") {
  ConversationMessage m;
  // The text must be built before id is moved on the next line, or it could lose its suffix.
  m.text = "回答" + id;
  m.id = std::move(id);
  m.conversation_id = std::move(conversation_id);
  m.role = std::move(role);
  m.status = std::move(status);
  m.source = std::move(source);
  m.confidence = confidence;
  // "z" sorts after every date used here. If a candidate took its last_seen_at from the answer
  // instead of the question, the expected texts would show it.
  m.created_at = "z";
  return m;
}

// source_message_id stays empty, so an entry made here can match a question by its text and store
// alone, unless a case sets the id afterwards.
KnowledgeEntry confirmed(std::string question_text, std::string store_id, bool approved = true) {
  KnowledgeEntry entry;
  entry.question = std::move(question_text);
  entry.store_id = std::move(store_id);
  entry.approved = approved;
  return entry;
}

TEST(LearningCandidates, GroupsLikeQuestionsPerStoreWithTheLatestValues) {
  const std::vector<ConversationSummary> conversations{conversation("c1", "s1"), conversation("c2", "s1"),
                                                       conversation("c3", "s2")};
  // All three questions reduce to the same key once spaces and question marks are gone. q1 and q2
  // come from two conversations of s1 and form one group of two, shown with the values of q2, the
  // later one. q3 belongs to s2 and stays a group of its own.
  const std::vector<ConversationMessage> messages{
      question("q1", "c1", "能退款吗？", "2025-01-01"), answer("a1", "c1", "AI:model", 0.9),
      question("q2", "c2", " 能 退款吗?", "2025-01-02"), answer("a2", "c2", "FALLBACK_DEFAULT", std::nullopt),
      question("q3", "c3", "能退款吗", "2025-01-03"), answer("a3", "c3", "AI:model", 0.68),
  };
  auto candidates = build_learning_candidates(conversations, messages, {});
  // The repeated question comes first although q3 is newer, so the count ranks before the date. A
  // missing confidence is written as null.
  EXPECT_EQ(json::to_text(candidates),
            R"([{"id":"q2","store_id":"s1","conversation_id":"c2","customer_name":"顾客c2",)"
            R"("question":" 能 退款吗?","ai_reply":"回答a2","source":"FALLBACK_DEFAULT","confidence":null,)"
            R"("occurrence_count":2,"reason":"同类问题重复出现","last_seen_at":"2025-01-02"},)"
            R"({"id":"q3","store_id":"s2","conversation_id":"c3","customer_name":"顾客c3","question":"能退款吗",)"
            R"("ai_reply":"回答a3","source":"AI:model","confidence":0.68,"occurrence_count":1,)"
            R"("reason":"AI 回答尚未人工确认","last_seen_at":"2025-01-03"}])");
}

TEST(LearningCandidates, OnlyUnconfirmedAiAnswersToReceivedQuestionsCount) {
  // c9 is left out on purpose; a case below uses it for messages whose conversation, and so whose
  // store, cannot be found.
  const std::vector<ConversationSummary> conversations{conversation("c1", "s1"), conversation("c2", "s1")};
  struct Case {
    const char* name;
    std::vector<ConversationMessage> messages;
    std::vector<KnowledgeEntry> knowledge;
    std::size_t candidates;
  };
  // In the first case the answer is dated "z" and the question "1", yet no candidate is expected:
  // position in the list, not the date, decides which question an answer belongs to.
  const std::vector<Case> cases = {
      {"answer without earlier question", {answer("a", "c1", "AI:x"), question("q", "c1", "价格", "1")}, {}, 0},
      {"seller's reply", {question("q", "c1", "价格", "1"), answer("a", "c1", "MANUAL", 1, "agent")}, {}, 0},
      {"cancelled answer",
       {question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x", 1, "assistant", "cancelled")}, {}, 0},
      {"rule answer", {question("q", "c1", "价格", "1"), answer("a", "c1", "RULE:1")}, {}, 0},
      {"relevance guard answer", {question("q", "c1", "价格", "1"), answer("a", "c1", "RELEVANCE_GUARD:x")}, {}, 1},
      {"question not received",
       {[] {
          auto q = question("q", "c1", "价格", "1");
          q.status = "sent";
          return q;
        }(),
        answer("a", "c1", "AI:x")},
       {},
       0},
      {"unknown conversation", {question("q", "c9", "价格", "1"), answer("a", "c9", "AI:x")}, {}, 0},
      {"question of marks only", {question("q", "c1", "？？ ！", "1"), answer("a", "c1", "AI:x")}, {}, 0},
      {"already learnt from",
       {question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x")},
       {[] {
          // The entry has neither question text nor store, so the source message id alone takes
          // the question off the list.
          KnowledgeEntry e;
          e.source_message_id = "q";
          e.approved = true;
          return e;
        }()},
       0},
      // Taught from one of two like questions, for the store (as the training
      // page saves it), the entry answers both; for another store only its own.
      {"learnt from one of two, for the store",
       {question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x"), question("q2", "c1", "价格？", "2"),
        answer("b", "c1", "AI:x")},
       {[] {
          // The entry's own question does not reduce to the key of "价格", so the link to q is what
          // counts. It answers q2 as well because q2 has the same key and the entry holds for s1.
          KnowledgeEntry e = confirmed("客户问价格，就说以页面为准", "s1");
          e.source_message_id = "q";
          return e;
        }()},
       0},
      {"learnt from one of two, for another store",
       {question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x"), question("q2", "c1", "价格？", "2"),
        answer("b", "c1", "AI:x")},
       {[] {
          // For s2 the link still removes q itself, but it does not spread to q2 in s1, which
          // leaves one candidate.
          KnowledgeEntry e = confirmed("客户问价格，就说以页面为准", "s2");
          e.source_message_id = "q";
          return e;
        }()},
       1},
      {"confirmed for the store", {question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x")},
       {confirmed("价格。", "s1")}, 0},
      {"unapproved entry", {question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x")},
       {confirmed("价格", "s1", false)}, 1},
      {"entry of another store", {question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x")},
       {confirmed("价格", "s2")}, 1},
      {"entry for all stores", {question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x")},
       {[] {
          // The entry's own store is s2, so only the flag can make it cover s1.
          auto e = confirmed("价格", "s2");
          e.applies_to_all_stores = true;
          return e;
        }()},
       0},
      {"entry listing the store", {question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x")},
       {[] {
          // The store id is empty here, so the match must come from the list of stores.
          auto e = confirmed("价格", "");
          e.store_ids = {"s0", "s1"};
          return e;
        }()},
       0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_learning_candidates(conversations, c.messages, c.knowledge).size(), c.candidates) << c.name;
  }

  // Two answers after one question count twice.
  const std::vector<ConversationMessage> twice{question("q", "c1", "价格", "1"), answer("a", "c1", "AI:x", 0.1),
                                               answer("b", "c1", "AI:x", 0.1)};
  // A confidence of 0.1 would on its own give the low-confidence reason; the repeated count takes
  // precedence over it.
  auto candidates = build_learning_candidates(conversations, twice, {});
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].occurrence_count, 2);
  EXPECT_EQ(candidates[0].reason, "同类问题重复出现");
}

TEST(LearningCandidates, ReasonsKeysOrderAndLimit) {
  // The reasons are tried in order: repetition first, then a fallback source even at 0.99, then
  // confidence. 0.68 is the lowest value here that is not called low, and a missing confidence is
  // treated as low.
  EXPECT_EQ(learning_candidate_reason(3, "AI:x", 0.99), "同类问题重复出现");
  EXPECT_EQ(learning_candidate_reason(1, "FALLBACK", 0.99), "缺少已确认口径");
  EXPECT_EQ(learning_candidate_reason(1, "AI:x", 0.68), "AI 回答尚未人工确认");
  EXPECT_EQ(learning_candidate_reason(1, "AI:x", 0.67), "模型把握较低");
  EXPECT_EQ(learning_candidate_reason(1, "AI:x", std::nullopt), "模型把握较低");

  // The key drops spaces and both ASCII and full-width punctuation, and lower-cases letters beyond
  // ASCII too. The wave dash and the middle dot are kept, so questions that differ in them stay
  // apart.
  EXPECT_EQ(question_key(" Hello, World！ “价格”？"), "helloworld价格");
  EXPECT_EQ(question_key("ÀB…c"), "àbc");
  EXPECT_NE(question_key("好～"), question_key("好"));
  EXPECT_NE(question_key("好·"), question_key("好"));

  std::vector<ConversationSummary> conversations;
  std::vector<ConversationMessage> messages;
  for (int i = 0; i < 35; ++i) {
    const std::string n = std::to_string(i);
    conversations.push_back(conversation("c" + n, "s"));
    char day[16];
    // The day runs from 01 to 28 and starts again at i = 28, so dates stay valid and are not in
    // insertion order. Zero padding makes comparing them as text the same as comparing them by
    // time.
    std::snprintf(day, sizeof day, "2025-01-%02d", i % 28 + 1);
    messages.push_back(question("q" + n, "c" + n, "问题" + n, day));
    messages.push_back(answer("a" + n, "c" + n, "AI:x"));
  }
  // One question asked twice goes first whatever its date.
  messages.push_back(question("again", "c0", "问题 0", "2000-01-01"));
  // "问题 0" loses its space in the key and joins q0. The 36 questions therefore form 35 groups,
  // more than the limit lets through for one store.
  messages.push_back(answer("b", "c0", "AI:x"));
  auto candidates = build_learning_candidates(conversations, messages, {});
  ASSERT_EQ(candidates.size(), kMaxLearningCandidates);
  EXPECT_EQ(candidates[0].occurrence_count, 2);
  EXPECT_EQ(candidates[0].id, "q0");  // the later-dated occurrence keeps its values
  // Starting at 2 leaves the first candidate out of the comparison: its count put it on top, and
  // its date, 2025-01-01, is older than those that follow.
  for (std::size_t i = 2; i < candidates.size(); ++i) {
    EXPECT_GE(candidates[i - 1].last_seen_at, candidates[i].last_seen_at);
  }
}

// The training page shows one store's candidates out of this list: a busy
// store's newer questions must not push a quiet store's out of it.
TEST(LearningCandidates, EachStoreKeepsItsOwnFirstThirty) {
  std::vector<ConversationSummary> conversations;
  std::vector<ConversationMessage> messages;
  // Each call opens a conversation of its own and puts the answer right after its question, so
  // every pair yields one candidate with a count of 1.
  auto ask = [&](const std::string& store, int i, const std::string& day) {
    const std::string n = store + "-" + std::to_string(i);
    conversations.push_back(conversation("c" + n, store));
    messages.push_back(question("q" + n, "c" + n, "问题" + n, day));
    messages.push_back(answer("a" + n, "c" + n, "AI:x"));
  };
  ask("quiet", 1, "2025-01-01");
  ask("quiet", 2, "2025-01-02");
  // Days run from 10 to 27, which keeps them at two digits for text comparison. All of them are in
  // February, later than both questions of the quiet store.
  for (int i = 0; i < 35; ++i) ask("busy", i, "2025-02-" + std::to_string(10 + i % 18));

  auto candidates = build_learning_candidates(conversations, messages, {});
  std::map<std::string, std::size_t> per_store;
  for (const auto& candidate : candidates) ++per_store[candidate.store_id];
  // Of 35 busy questions 30 remain, and both quiet ones are kept, 32 in all. A single limit over
  // the whole list would have dropped the quiet store entirely.
  EXPECT_EQ(per_store, (std::map<std::string, std::size_t>{{"busy", kMaxLearningCandidates}, {"quiet", 2}}));
  // The first thirty are still the first thirty of all stores together.
  ASSERT_GT(candidates.size(), kMaxLearningCandidates);
  // The size check above keeps these indexes in range.
  for (std::size_t i = 0; i < kMaxLearningCandidates; ++i) EXPECT_EQ(candidates[i].store_id, "busy") << i;
  // The order must also hold past the thirtieth entry, where the quiet store's older questions
  // follow the busy ones.
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    EXPECT_GE(candidates[i - 1].last_seen_at, candidates[i].last_seen_at) << i;
  }
}

}  // namespace
}  // namespace lumora::customer
