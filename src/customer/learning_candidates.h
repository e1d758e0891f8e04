// Learning candidates: customer questions that the AI answered without a
// confirmed answer behind them, offered to the seller on the training page so
// an answer can be written once and reused.
//
// Derived from the conversations, the whole history of messages and the
// knowledge; nothing is stored. Pure functions, safe on any thread; a tally
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json/record.h"
#include "common/result.h"
#include "conversations/conversation_message.h"
#include "conversations/conversation_summary.h"
#include "pipeline/knowledge_entry.h"

namespace lumora::customer {

// One group of like questions in one store, carrying its latest occurrence.
struct LearningCandidate {
  std::string id;
  std::string store_id;
  std::string conversation_id;
  std::string customer_name;
  std::string question;
  std::string ai_reply;
  std::string source;
  std::optional<double> confidence;
  std::int64_t occurrence_count = 0;
  std::string reason;
  std::string last_seen_at;

  friend constexpr auto json_record(const LearningCandidate*) {
    using L = LearningCandidate;
    return json::record<L>(
        "LearningCandidate", json::field("id", &L::id), json::field("store_id", &L::store_id),
        json::field("conversation_id", &L::conversation_id), json::field("customer_name", &L::customer_name),
        json::field("question", &L::question), json::field("ai_reply", &L::ai_reply),
        json::field("source", &L::source), json::field("confidence", &L::confidence),
        json::field("occurrence_count", &L::occurrence_count), json::field("reason", &L::reason),
        json::field("last_seen_at", &L::last_seen_at));
  }
};

// The most candidates the snapshot shows of one store (and the first ones
// of the list, of all stores together).
inline constexpr std::size_t kMaxLearningCandidates = 30;

// The key under which questions count as the same: trimmed, fully
// lower-cased, with every white-space character, ASCII punctuation character
// and full-width mark of "，。！？、；：…（）【】《》“”‘’" removed.
std::string question_key(std::string_view question);

// Why a candidate is listed: repeated questions first, then fallback answers,
// then unconfirmed confident answers (confidence at least 0.68), else low
// confidence.
std::string_view learning_candidate_reason(std::int64_t occurrence_count, std::string_view source,
                                           std::optional<double> confidence);

// The candidates counted message by message and kept by conversation, so
// that a holder counts again only the conversations that changed: it forgets
// one and hands its messages over again, from its first, in the list order.
// What is counted does not depend on the knowledge: an answer that an
// approved entry confirms, or whose question was learnt from, is passed over
// when the candidates are taken (and with it its whole group when the entry
// learnt from it serves the group's store), so that a knowledge edit weighs only the
// groups whose questions it names. The conversations are looked up as they
// are counted (the store) and when the candidates are taken (the
// customer's name).
class LearningTally {
 public:
  using FindConversation = std::function<const conversations::ConversationSummary*(std::string_view id)>;

  // Where a message stands in the list order: its created_at, then a number
  // that grows along the order among equal ones (its rowid).
  struct Place {
    std::string created_at;
    std::int64_t number = 0;
    friend auto operator<=>(const Place&, const Place&) = default;
  };

  explicit LearningTally(std::span<const pipeline::KnowledgeEntry> knowledge);

  // Counts `message`, at `place`: after every message of its conversation
  // counted so far.
  void add(const conversations::ConversationMessage& message, Place place, const FindConversation& find);
  // Drops what the conversation `id` counted.
  void forget(std::string_view id);
  // What an update in place of the status alone of a message counted
  // before does to the tally, told from the message as it stands now, at
  // `place`: nothing when it is an answer held there and still counts the
  // same, or when it can be no answer nor question whatever its status; the
  // answer dropped when it was held and is cancelled now; else (a buyer's
  // message, an answer not held) unknown, and its conversation must be
  // counted again.
  enum class Update { kSame, kDropped, kUnknown };
  Update take_update(const conversations::ConversationMessage& message, const Place& place);
  // Takes the candidates against `knowledge` from now on.
  void set_knowledge(std::span<const pipeline::KnowledgeEntry> knowledge);
  // Not const: the groups changed since are weighed again first.
  std::vector<LearningCandidate> candidates(const FindConversation& find);

  // A customer question, and an AI answer with the question it answered.
  struct Question {
    std::string id;
    std::string text;
    std::string created_at;
  };
  struct Answer {
    Place place;
    Question question;
    std::string reply;
    std::string source;
    std::optional<double> confidence;
  };
  // What the tally has counted, to be kept beside the database and taken up
  // again by another tally: by conversation (in id order), its latest
  // question and its answers in the list order, under the store they were
  // counted in.
  struct Kept {
    struct Conversation {
      std::string id;
      std::string store_id;
      std::optional<Question> latest;
      std::vector<Answer> answers;
    };
    std::vector<Conversation> conversations;
  };
  Kept kept() const;
  // Replaces what this tally counted with `kept`.
  void restore(Kept kept);

 private:
  // The stores an approved entry's question key is confirmed for.
  struct ConfirmedStores {
    bool all_stores = false;
    std::string store_id;
    std::vector<std::string> store_ids;
    friend bool operator==(const ConfirmedStores&, const ConfirmedStores&) = default;
  };
  struct HeldAnswer {
    const std::string* conversation_id;  // the key of its conversation in conversations_
    Answer answer;
  };
  // A group's standing among the candidates: most frequent first, then most
  // recently seen, then the one counted first.
  struct Rank {
    std::int64_t count = 0;
    std::string last_seen_at;
    Place first;
    friend bool operator<(const Rank& a, const Rank& b) {
      if (a.count != b.count) return a.count > b.count;
      if (a.last_seen_at != b.last_seen_at) return a.last_seen_at > b.last_seen_at;
      return a.first < b.first;
    }
  };
  // The answers of one store to one question key, and what they add up to
  // under the knowledge (none: no candidate).
  struct Group {
    std::string store_id;
    std::string key;
    std::map<Place, HeldAnswer> answers;  // in the list order
    std::optional<LearningCandidate> shown;
    Rank rank;
  };
  using HeldAnswers = std::map<Place, HeldAnswer>;
  struct Counted {
    std::string store_id;
    std::optional<Question> latest;
    std::vector<std::pair<Group*, HeldAnswers::iterator>> answers;  // in the list order
  };
  using CountedConversations = std::unordered_map<std::string, Counted>;

  void load_knowledge(std::span<const pipeline::KnowledgeEntry> knowledge);
  bool confirmed(const std::string& key, std::string_view store_id) const;
  // Whether an answer of the group was to a question an entry for the
  // group's store was taught from.
  bool learned_from(const Group& group) const;
  // The place of `place` among the conversation's answers, or its end.
  static std::vector<std::pair<Group*, HeldAnswers::iterator>>::iterator find_answer(Counted& counted,
                                                                                     const Place& place);
  void hold(CountedConversations::value_type& conversation, const std::string& store_id, Answer answer);
  void weigh(Group& group);

  // question ids an approved entry was made from, with the entries' stores:
  // the entry confirms the question's key there, as one asking it would
  std::unordered_map<std::string, std::vector<ConfirmedStores>> learned_;
  // by question key: every AI answer looks its question up here
  std::unordered_map<std::string, std::vector<ConfirmedStores>> confirmed_;
  CountedConversations conversations_;
  std::unordered_map<std::string, Group> groups_;  // by store id, NUL, question key
  std::unordered_set<Group*> unweighed_;            // groups changed since last weighed
  std::set<std::pair<Rank, const Group*>> ranked_;  // the groups with a candidate
  std::string group_key_;                           // the key looked up last
};

// Hands each message to the visitor in the snapshot's order; the first
// failure ends it.
using MessageVisitor = std::function<void(const conversations::ConversationMessage&)>;
using MessageSource = std::function<Status(const MessageVisitor&)>;

// The candidates over the messages the source hands over, counted as they
// come (none kept); the source's failure is the answer.
Result<std::vector<LearningCandidate>> count_learning_candidates(
    std::span<const conversations::ConversationSummary> conversations,
    std::span<const pipeline::KnowledgeEntry> knowledge, const MessageSource& messages);

// The candidates, most frequent first, then most recently seen; at most
// kMaxLearningCandidates of each store. Messages must be in the snapshot's order (oldest
// first). An AI answer counts for the latest received customer question of
// its conversation unless that question was already learnt from or an
// approved knowledge entry that applies to the store answers the same key.
std::vector<LearningCandidate> build_learning_candidates(
    std::span<const conversations::ConversationSummary> conversations,
    std::span<const conversations::ConversationMessage> messages,
    std::span<const pipeline::KnowledgeEntry> knowledge);

}  // namespace lumora::customer

// The record's codec is compiled once, in learning_candidates.cpp.
namespace lumora {
extern template struct json::Codec<customer::LearningCandidate>;
}  // namespace lumora
