/*
 * Groups AI-answered customer questions by store and normalised text, and ranks the groups that no
 * approved knowledge covers. Messages enter through add, which remembers each conversation's
 * latest question and ties the next AI answers to it; hold files every answer both under its group
 * and under its conversation, so forget can undo one conversation. Changes only mark groups in
 * unweighed_, and candidates weighs the marked ones before it reads the ranking. Conversations and
 * groups point into each other's map nodes, so whatever removes an entry must also drop the links
 * to it. The one-shot functions at the end run a fresh tally over a message source.
 */
#include "customer/learning_candidates.h"

#include <algorithm>

#include "common/text.h"

namespace lumora::customer {
namespace {

constexpr std::string_view kRepeatedReason = "同类问题重复出现";
constexpr std::string_view kFallbackReason = "缺少已确认口径";
constexpr std::string_view kUnconfirmedReason = "AI 回答尚未人工确认";
constexpr std::string_view kLowConfidenceReason = "模型把握较低";
constexpr double kConfidentAnswer = 0.68;

// Full-width marks dropped from question keys ("～" and "·" stay).
constexpr std::u32string_view kQuestionMarks = U"，。！？、；：…（）【】《》“”‘’";

// Sources of answers the AI gave on its own.
bool is_ai_source(std::string_view source) {
  // Matched by prefix: "FALLBACK" is tested without a colon, so any text that starts with it
  // counts, while the other two need theirs.
  return source.starts_with("AI:") || source.starts_with("FALLBACK") ||
         source.starts_with("RELEVANCE_GUARD:");
}

bool is_ai_answer(const conversations::ConversationMessage& message) {
  return message.role == "assistant" && is_ai_source(message.source) && message.status != "cancelled";
}

bool is_customer_question(const conversations::ConversationMessage& message) {
  return message.role == "customer" && message.status == "received";
}

// A template because the store record it is called with is a private type of LearningTally, which
// a free function cannot name but can deduce.
template <typename Stores>
bool covers(const std::vector<Stores>& scopes, std::string_view store_id) {
  return std::any_of(scopes.begin(), scopes.end(), [&](const Stores& known) {
    if (known.all_stores || known.store_id == store_id) return true;
    return std::find(known.store_ids.begin(), known.store_ids.end(), store_id) != known.store_ids.end();
  });
}

}  // namespace

// "这个 多少钱？" and "这个多少钱" both give "这个多少钱". A question made of marks and spaces alone gives an
// empty key.
std::string question_key(std::string_view question) {
  const std::string lowered = to_lower(trim(question));
  std::string key;
  key.reserve(lowered.size());
  std::string_view text = lowered;
  for (std::size_t offset = 0; offset < text.size();) {
    const Utf8Char c = decode_utf8_at(text, offset);
    // Only a validly decoded character can be dropped; malformed bytes stay in the key as they
    // are.
    const bool dropped = c.valid && (is_white_space(c.code_point) || is_ascii_punctuation(c.code_point) ||
                                     kQuestionMarks.find(c.code_point) != std::u32string_view::npos);
    if (!dropped) key.append(text.substr(offset, c.length));
    offset += c.length;
  }
  return key;
}

std::string_view learning_candidate_reason(std::int64_t occurrence_count, std::string_view source,
                                           std::optional<double> confidence) {
  // The order of the tests decides: a fallback answer seen three times is reported as repeated,
  // not as a fallback. A missing confidence ends up as low confidence.
  if (occurrence_count > 1) return kRepeatedReason;
  if (source.starts_with("FALLBACK")) return kFallbackReason;
  if (confidence && *confidence >= kConfidentAnswer) return kUnconfirmedReason;
  return kLowConfidenceReason;
}

LearningTally::LearningTally(std::span<const pipeline::KnowledgeEntry> knowledge) { load_knowledge(knowledge); }

void LearningTally::load_knowledge(std::span<const pipeline::KnowledgeEntry> knowledge) {
  learned_.clear();
  confirmed_.clear();
  for (const pipeline::KnowledgeEntry& entry : knowledge) {
    if (!entry.approved) continue;
    const ConfirmedStores stores{entry.applies_to_all_stores, entry.store_id, entry.store_ids};
    // The two maps are filled independently, so an entry with a blank question still marks the
    // message it was taught from, and one without a source message still confirms its key.
    if (!trim(entry.source_message_id).empty()) learned_[entry.source_message_id].push_back(stores);
    if (!trim(entry.question).empty()) confirmed_[question_key(entry.question)].push_back(stores);
  }
}

void LearningTally::set_knowledge(std::span<const pipeline::KnowledgeEntry> knowledge) {
  // The old maps are moved out for the comparison below, as load_knowledge rebuilds both from
  // nothing.
  const auto old_learned = std::move(learned_);
  const auto old_confirmed = std::move(confirmed_);
  load_knowledge(knowledge);
  // The keys confirmed for other stores than before, and the questions
  // learnt from or no longer: only the groups they touch are weighed again.
  std::unordered_set<std::string> keys;
  for (const auto& [key, stores] : confirmed_) {
    auto old = old_confirmed.find(key);
    // The store lists are compared in entry order, so reordered entries can look changed. That
    // costs an extra weighing but does not alter the result.
    if (old == old_confirmed.end() || old->second != stores) keys.insert(key);
  }
  for (const auto& [key, stores] : old_confirmed) {
    if (!confirmed_.contains(key)) keys.insert(key);
  }
  std::unordered_set<std::string> questions;
  for (const auto& [id, stores] : learned_) {
    auto old = old_learned.find(id);
    if (old == old_learned.end() || old->second != stores) questions.insert(id);
  }
  for (const auto& [id, stores] : old_learned) {
    if (!learned_.contains(id)) questions.insert(id);
  }
  if (keys.empty() && questions.empty()) return;
  for (auto& [group_key, group] : groups_) {
    // A group is touched either through its own key or through the id of a question it holds,
    // because an entry's question text may give a different key from that of the question it was
    // taught from.
    const bool touched =
        keys.contains(group.key) || std::any_of(group.answers.begin(), group.answers.end(), [&](const auto& held) {
          return questions.contains(held.second.answer.question.id);
        });
    // Only marked here; the ranking keeps its old standing until candidates is called.
    if (touched) unweighed_.insert(&group);
  }
}

bool LearningTally::confirmed(const std::string& key, std::string_view store_id) const {
  auto found = confirmed_.find(key);
  return found != confirmed_.end() && covers(found->second, store_id);
}

bool LearningTally::learned_from(const Group& group) const {
  if (learned_.empty()) return false;
  return std::any_of(group.answers.begin(), group.answers.end(), [&](const auto& held) {
    auto found = learned_.find(held.second.answer.question.id);
    return found != learned_.end() && covers(found->second, group.store_id);
  });
}

void LearningTally::add(const conversations::ConversationMessage& message, Place place, const FindConversation& find) {
  if (is_customer_question(message)) {
    // A newer question replaces the one before, so of two questions in a row only the second gets
    // the answer. Two AI answers after one question are both held for it and count as two.
    conversations_[message.conversation_id].latest = Question{message.id, message.text, message.created_at};
    return;
  }
  if (!is_ai_answer(message)) return;

  auto counted = conversations_.find(message.conversation_id);
  // An answer with no received question before it has nothing to count for. The lookup uses find
  // so that it creates no empty conversation.
  if (counted == conversations_.end() || !counted->second.latest) return;
  const conversations::ConversationSummary* conversation = find(message.conversation_id);
  if (conversation == nullptr) return;
  // The map element itself is passed, not just its value, because the held answer keeps a pointer
  // to the conversation's key.
  hold(*counted, conversation->store_id,
       Answer{.place = std::move(place),
              .question = *counted->second.latest,
              .reply = message.text,
              .source = message.source,
              .confidence = message.confidence});
}

void LearningTally::hold(CountedConversations::value_type& conversation, const std::string& store_id,
                         Answer answer) {
  std::string key = question_key(answer.question.text);
  // Without this, all questions made only of marks would fall into one group per store.
  if (key.empty()) return;
  group_key_ = store_id;
  // The NUL keeps the two parts apart: store "s1" with key "2x" and store "s12" with key "x" would
  // otherwise both give "s12x".
  group_key_.push_back('\0');
  group_key_ += key;
  // References to unordered_map elements survive a rehash, so the Group pointers stored below stay
  // valid while other groups are added.
  auto [slot, created] = groups_.try_emplace(group_key_);
  Group& group = slot->second;
  if (created) {
    group.store_id = store_id;
    group.key = std::move(key);
  }
  // Copied first, because the answer is moved into the map along with its own place.
  Place place = answer.place;
  auto [held, added] = group.answers.insert_or_assign(std::move(place), HeldAnswer{&conversation.first, std::move(answer)});
  auto& [id, counted] = conversation;
  counted.store_id = store_id;
  // Appended without sorting. find_answer searches this list by halves, so answers must arrive in
  // the list order.
  counted.answers.emplace_back(&group, held);
  unweighed_.insert(&group);
}

void LearningTally::forget(std::string_view id) {
  auto counted = conversations_.find(std::string(id));
  if (counted == conversations_.end()) return;
  for (const auto& [group, held] : counted->second.answers) {
    // The stored iterator removes exactly this answer. A group left empty stays in the map, since
    // unweighed_ and perhaps ranked_ still point to it; candidates removes it.
    group->answers.erase(held);
    unweighed_.insert(group);
  }
  conversations_.erase(counted);
}

std::vector<std::pair<LearningTally::Group*, LearningTally::HeldAnswers::iterator>>::iterator
LearningTally::find_answer(Counted& counted, const Place& place) {
  // The answers are held in the list order.
  auto found = std::lower_bound(counted.answers.begin(), counted.answers.end(), place,
                                [](const auto& held, const Place& wanted) { return held.second->first < wanted; });
  // lower_bound gives the first place not before the wanted one, so a different place there means
  // the wanted one is not held.
  if (found != counted.answers.end() && found->second->first != place) return counted.answers.end();
  return found;
}

// Changes the tally only when it answers kDropped. On kUnknown nothing has been touched, and the
// caller has to forget the conversation and add its messages again.
LearningTally::Update LearningTally::take_update(const conversations::ConversationMessage& message,
                                                 const Place& place) {
  // Of another's message, whatever its status, nothing counts.
  const bool may_answer = message.role == "assistant" && is_ai_source(message.source);
  if (message.role != "customer" && !may_answer) return Update::kSame;
  // Cancelled now and not held, it counted nothing then either.
  const Update unheld = may_answer && !is_ai_answer(message) ? Update::kSame : Update::kUnknown;
  auto counted = conversations_.find(message.conversation_id);
  if (counted == conversations_.end()) return unheld;
  auto held = find_answer(counted->second, place);
  if (held == counted->second.answers.end()) return unheld;
  const Answer& answer = held->second->second.answer;
  if (is_ai_answer(message)) {
    const bool same =
        answer.reply == message.text && answer.source == message.source && answer.confidence == message.confidence;
    return same ? Update::kSame : Update::kUnknown;
  }
  if (is_customer_question(message)) return Update::kUnknown;
  // A cancelled send: the answer no longer counts.
  Group* group = held->first;
  // The map entry goes first, because the conversation's list entry holds the iterator to it. The
  // group pointer was copied out since erasing the list entry ends it.
  group->answers.erase(held->second);
  counted->second.answers.erase(held);
  unweighed_.insert(group);
  return Update::kDropped;
}

// The group's answers in the list order, as they would have been counted
// one by one: the latest question seen (the later one among equals) stands
// for the group.
void LearningTally::weigh(Group& group) {
  // Must come before the rank changes: the set is ordered by rank, so the entry can be found only
  // under the rank it was inserted with.
  if (group.shown) ranked_.erase({group.rank, &group});
  group.shown.reset();
  if (confirmed(group.key, group.store_id)) return;
  // An entry taught from one of the group's questions answers them all: the
  // training page writes the seller's instruction, not the buyer's words, as
  // its question, so the key alone left a question asked three times on the
  // list, one count fewer, after the seller had answered it.
  if (learned_from(group)) return;
  for (const auto& [place, held] : group.answers) {
    const Answer& answer = held.answer;
    // Reached when the entry taught from this question does not serve the group's store. Then only
    // the answers to that question are passed over, and the rest of the group still counts.
    if (learned_.contains(answer.question.id)) continue;
    if (!group.shown) {
      group.shown.emplace();
      group.shown->store_id = group.store_id;
      // Starting from this answer's own time makes the comparison below hold on the first pass,
      // which fills in the remaining fields.
      group.shown->last_seen_at = answer.question.created_at;
      group.rank.first = place;
    }
    LearningCandidate& shown = *group.shown;
    shown.occurrence_count += 1;
    // With answers whose questions were asked at 10:00, 10:09 and 10:05, the count reaches 3 and
    // the 10:09 question stays shown.
    if (answer.question.created_at >= shown.last_seen_at) {
      shown.id = answer.question.id;
      shown.conversation_id = *held.conversation_id;
      shown.question = answer.question.text;
      shown.ai_reply = answer.reply;
      shown.source = answer.source;
      shown.confidence = answer.confidence;
      shown.last_seen_at = answer.question.created_at;
    }
  }
  // Every answer was passed over, so the group stays out of the ranking.
  if (!group.shown) return;
  group.rank.count = group.shown->occurrence_count;
  group.rank.last_seen_at = group.shown->last_seen_at;
  ranked_.emplace(group.rank, &group);
}

std::vector<LearningCandidate> LearningTally::candidates(const FindConversation& find) {
  bool emptied = false;
  for (Group* group : unweighed_) {
    if (group->answers.empty()) {
      // The ranking holds a pointer to the group, so its entry must go before the group is erased
      // below.
      if (group->shown) ranked_.erase({group->rank, group});
      group->shown.reset();
      emptied = true;
    } else {
      weigh(*group);
    }
  }
  // Cleared before the empty groups are erased, so that no pointer to a destroyed group remains. A
  // group loses answers only where it is also marked, so the loop has met every empty one.
  unweighed_.clear();
  if (emptied) std::erase_if(groups_, [](const auto& entry) { return entry.second.answers.empty(); });

  // Each store keeps its own first candidates: the training page shows one
  // store's list, which must not lose its questions to a busier store. The
  // first ones of the whole list are the first ones overall.
  std::vector<LearningCandidate> shown;
  std::unordered_map<std::string_view, std::size_t> per_store;
  for (const auto& [rank, group] : ranked_) {
    // Skips rather than stops: the 31st candidate of one store is left out, but another store's
    // first may still follow further down.
    if (++per_store[group->store_id] > kMaxLearningCandidates) continue;
    // A copy, so the name and reason are looked up anew on each call and the group's own record
    // stays as weighed. A conversation that is not found leaves the name empty.
    LearningCandidate candidate = *group->shown;
    if (const auto* conversation = find(candidate.conversation_id)) {
      candidate.customer_name = conversation->customer_name;
    }
    candidate.reason =
        std::string(learning_candidate_reason(candidate.occurrence_count, candidate.source, candidate.confidence));
    shown.push_back(std::move(candidate));
  }
  return shown;
}

// Groups, ranks and knowledge are left out, as the first two can be rebuilt from the answers. A
// conversation with a question but no answer yet is kept too, so a later answer still finds its
// question.
LearningTally::Kept LearningTally::kept() const {
  Kept kept;
  kept.conversations.reserve(conversations_.size());
  for (const auto& [id, counted] : conversations_) {
    Kept::Conversation conversation{.id = id, .store_id = counted.store_id, .latest = counted.latest, .answers = {}};
    conversation.answers.reserve(counted.answers.size());
    for (const auto& [group, held] : counted.answers) conversation.answers.push_back(held->second.answer);
    kept.conversations.push_back(std::move(conversation));
  }
  // By conversation, so that one tally gives one text.
  std::sort(kept.conversations.begin(), kept.conversations.end(),
            [](const Kept::Conversation& a, const Kept::Conversation& b) { return a.id < b.id; });
  return kept;
}

void LearningTally::restore(Kept kept) {
  // All four are emptied together because they point into one another. The knowledge maps stay, so
  // the restored answers are weighed against this tally's own knowledge.
  conversations_.clear();
  groups_.clear();
  unweighed_.clear();
  ranked_.clear();
  conversations_.reserve(kept.conversations.size());
  for (auto& conversation : kept.conversations) {
    auto [held, added] = conversations_.try_emplace(std::move(conversation.id));
    held->second.store_id = conversation.store_id;
    held->second.latest = std::move(conversation.latest);
    held->second.answers.reserve(conversation.answers.size());
    // Goes through hold, which computes the question key again, rebuilds the group and marks it
    // for weighing.
    for (auto& answer : conversation.answers) hold(*held, conversation.store_id, std::move(answer));
  }
}

Result<std::vector<LearningCandidate>> count_learning_candidates(
    std::span<const conversations::ConversationSummary> conversations,
    std::span<const pipeline::KnowledgeEntry> knowledge, const MessageSource& messages) {
  std::unordered_map<std::string_view, const conversations::ConversationSummary*> index;
  // The index holds views and pointers into the caller's span, which outlives the call. If an id
  // occurs twice, the first conversation is used.
  for (const auto& conversation : conversations) index.emplace(conversation.id, &conversation);
  const LearningTally::FindConversation find = [&](std::string_view id) -> const conversations::ConversationSummary* {
    auto found = index.find(id);
    return found == index.end() ? nullptr : found->second;
  };
  LearningTally tally(knowledge);
  // The order the messages come in is the list order.
  std::int64_t number = 0;
  LUMORA_TRY(messages([&](const conversations::ConversationMessage& message) {
    // With created_at left empty in every place, the running number alone decides the order: the
    // first message gets 1, the next 2.
    tally.add(message, LearningTally::Place{.created_at = {}, .number = ++number}, find);
  }));
  return tally.candidates(find);
}

std::vector<LearningCandidate> build_learning_candidates(
    std::span<const conversations::ConversationSummary> conversations,
    std::span<const conversations::ConversationMessage> messages,
    std::span<const pipeline::KnowledgeEntry> knowledge) {
  // Walking a span in memory cannot fail, so this source reports success after the last message.
  auto counted = count_learning_candidates(conversations, knowledge, [&](const MessageVisitor& visit) -> Status {
    for (const auto& message : messages) visit(message);
    return {};
  });
  return counted ? std::move(*counted) : std::vector<LearningCandidate>();
}

}  // namespace lumora::customer

namespace lumora {
// Pairs with the header's extern declaration, which stops other units from instantiating the codec
// themselves; without this line they could fail to link.
template struct json::Codec<customer::LearningCandidate>;
}  // namespace lumora
