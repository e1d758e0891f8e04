/*
 * Gathers the texts a planned reply is compared with, turns them into indexes, and runs the
 * outgoing check on them. The indexes and the verdicts live in OutgoingCheckCache, where one mutex
 * guards all the maps. OutgoingReplyCheck joins the kept indexes with the message's own facts and
 * buyer texts, asks the cache for an earlier verdict, and runs the check only when there is none.
 * A verdict is found again only while its ground holds the very same index objects, so a caller
 * that wants verdicts reused has to pass the pointers the cache gave out.
 */
#include "conversations/outgoing_hold.h"

#include <utility>

#include "ai_tasks/customer_reply_prompt.h"
#include "command/app_state.h"
#include "domain/platform_link_domains.h"
#include "pipeline/reply_candidate.h"
#include "pipeline/reply_planner.h"

namespace lumora::conversations {
namespace {

// The request the planner adds when it asks the model to write again.
constexpr std::string_view kRewriteRequest =
    "上一次候选回复未通过质量检查。只重新生成一次，必须针对当前问题改写，不能复用最近三轮措辞。";

// Kept prompts are few (one per seller prompt and profile); a cache that
// grew past this many starts over.
constexpr std::size_t kMaxKeptPrompts = 16;
// A store's fixed answers are its rules', its knowledge's and its holding
// replies; past this many kept verdicts the store's start over.
constexpr std::size_t kMaxKeptVerdicts = 256;

void append_all(std::vector<std::string>& out, const std::vector<std::string>& texts) {
  out.insert(out.end(), texts.begin(), texts.end());
}

// Ends each text with a zero byte and each list with \x01, so a text that moves between the lists
// changes the key. Seller {a, b} with fixed {c} gives "a\0b\0\1c\0\1", while seller {a} with fixed
// {b, c} gives "a\0\1b\0c\0\1".
std::string prompt_key(const OutgoingPromptTexts& texts) {
  std::string key;
  for (const auto* list : {&texts.seller, &texts.fixed}) {
    for (const std::string& text : *list) {
      key += text;
      key.push_back('\0');
    }
    key.push_back('\x01');
  }
  return key;
}

bool same_material(const ReplyMaterial& left, const ReplyMaterial& right) {
  return left.replacements == right.replacements && left.rules == right.rules && left.products == right.products &&
         left.store_knowledge == right.store_knowledge;
}

// The three indexes are shared pointers and compare by address: one rebuilt from equal texts
// counts as new ground. A stored ground owns its pieces, so no new index can appear at an old
// address and pass for the old one.
bool same_ground(const OutgoingCheckCache::VerdictGround& left, const OutgoingCheckCache::VerdictGround& right) {
  return left.prompt == right.prompt && left.store_sources == right.store_sources && left.allowed == right.allowed &&
         left.platform == right.platform;
}

}  // namespace

OutgoingPromptTexts outgoing_prompt_texts(std::string_view system_prompt,
                                          const pipeline::StoreCustomerProfile& profile) {
  OutgoingPromptTexts texts;
  texts.seller.emplace_back(system_prompt);
  append_all(texts.seller, profile.custom_rules);
  append_all(texts.seller, profile.service_principles);
  append_all(texts.seller, profile.prohibited_promises);
  texts.forbidden_promises = profile.prohibited_promises;
  // The role paragraph as the planner writes it, without the seller's
  // prompt in front; its per-message values (stage, goal) are short.
  texts.fixed.push_back(pipeline::role_system_prompt("", profile, pipeline::ReplyContext{}));
  // The fallback reply is not added to these texts; it is one of those a reply may carry, see
  // allowed_reply_texts.
  texts.fixed.emplace_back(ai_tasks::kCustomerReplyRulesBeforeFallback);
  texts.fixed.emplace_back(ai_tasks::kCustomerReplyRulesAfterFallback);
  // Added whether or not a rewrite was asked for, so the same index serves the first reply and the
  // rewritten one.
  texts.fixed.emplace_back(kRewriteRequest);
  return texts;
}

// A piece that is absent adds nothing, so a store without material gives an empty list. A rule
// counts with its response alone and a replacement with its target alone, while a knowledge entry
// also brings its question, guidance and keywords.
std::vector<std::string> store_source_texts(const ReplyMaterial& material) {
  std::vector<std::string> texts;
  if (material.rules) {
    for (const pipeline::ReplyRule& rule : material.rules->rules()) texts.push_back(rule.response);
  }
  if (material.replacements) {
    for (const pipeline::Replacement& replacement : *material.replacements) texts.push_back(replacement.target);
  }
  if (material.products) {
    for (const pipeline::ProductCandidate& product : *material.products) {
      texts.push_back(product.title);
      texts.push_back(product.sku);
      texts.push_back(product.platform_product_id);
    }
  }
  if (material.store_knowledge) {
    for (const pipeline::KnowledgeEntry& entry : *material.store_knowledge) {
      for (const std::string* field : {&entry.title, &entry.product_title, &entry.question, &entry.answer,
                                       &entry.guidance, &entry.keywords}) {
        texts.push_back(*field);
      }
    }
  }
  return texts;
}

// The texts and the key are made before the lock is taken, but the index is built under it: two
// threads that need the same new prompt build it once, and the second waits.
std::shared_ptr<const pipeline::PromptEchoIndex> OutgoingCheckCache::prompt_index(
    std::string_view system_prompt, const pipeline::StoreCustomerProfile& profile) {
  const OutgoingPromptTexts texts = outgoing_prompt_texts(system_prompt, profile);
  std::string key = prompt_key(texts);
  MutexLock lock(mutex_);
  if (auto found = prompts_.find(key); found != prompts_.end()) return found->second;
  // With 16 prompts kept, a new one empties the map and is then stored alone. Indexes already
  // handed out, or held by store_prompts_, live on through their shared pointers.
  if (prompts_.size() >= kMaxKeptPrompts) prompts_.clear();
  auto index = std::make_shared<const pipeline::PromptEchoIndex>(texts.seller, texts.fixed, texts.forbidden_promises);
  prompts_.emplace(std::move(key), index);
  return index;
}

std::shared_ptr<const pipeline::PromptEchoIndex> OutgoingCheckCache::store_prompt_index(
    std::string_view system_prompt, const std::shared_ptr<const pipeline::StoreCustomerProfile>& shared_profile,
    std::string_view store_id, std::string_view store_name, const pipeline::StoreCustomerProfile& bound) {
  {
    // The lock ends with this block because prompt_index below locks mutex_ itself. Two threads
    // may both miss here; the later one's entry then stands, and each still returns the index for
    // its own inputs.
    MutexLock lock(mutex_);
    const auto found = store_prompts_.find(store_id);
    // `bound` is not compared, so it has to be exactly shared_profile bound to this store id and
    // name. The entry owns its shared_profile, which keeps that address from being reused by
    // another profile; two null profiles match as well.
    if (found != store_prompts_.end() && found->second.system_prompt == system_prompt &&
        found->second.shared_profile == shared_profile && found->second.store_name == store_name) {
      return found->second.index;
    }
  }
  auto index = prompt_index(system_prompt, bound);
  MutexLock lock(mutex_);
  store_prompts_.insert_or_assign(std::string(store_id), StorePrompt{.system_prompt = std::string(system_prompt),
                                                                      .shared_profile = shared_profile,
                                                                      .store_name = std::string(store_name),
                                                                      .index = index});
  return index;
}

std::shared_ptr<const pipeline::ProvenanceIndex> OutgoingCheckCache::store_sources(std::string_view store_id,
                                                                                   const ReplyMaterial& material) {
  MutexLock lock(mutex_);
  auto found = stores_.find(store_id);
  if (found != stores_.end() && same_material(found->second.material, material)) return found->second.index;
  auto index = std::make_shared<const pipeline::ProvenanceIndex>(store_source_texts(material));
  // Each store has one entry, so changed material replaces the old index. The new pointer also
  // stops the store's kept verdicts from matching.
  stores_.insert_or_assign(std::string(store_id), KeptSources{.material = material, .index = index});
  return index;
}

std::shared_ptr<const std::vector<std::u32string>> OutgoingCheckCache::allowed_texts(std::string_view fallback_reply) {
  MutexLock lock(mutex_);
  // The null test matters on the first call: allowed_fallback_ starts empty, and an empty fallback
  // reply would otherwise match it and return null. There is one slot for all stores, so a
  // different fallback reply replaces the pointer and ends the match of every store's verdicts.
  if (!allowed_ || allowed_fallback_ != fallback_reply) {
    allowed_ = std::make_shared<const std::vector<std::u32string>>(allowed_reply_texts(fallback_reply));
    allowed_fallback_ = std::string(fallback_reply);
  }
  return allowed_;
}

// The outer optional tells whether a verdict was kept, the inner one what it was. An empty outer
// value means the reply must be checked; a filled outer value with an empty inner one means it was
// checked and nothing was found.
std::optional<std::optional<pipeline::OutgoingHold>> OutgoingCheckCache::kept_verdict(std::string_view store_id,
                                                                                      const VerdictGround& ground,
                                                                                      std::string_view reply) {
  MutexLock lock(mutex_);
  const auto store = verdicts_.find(store_id);
  if (store == verdicts_.end() || !same_ground(store->second.ground, ground)) return std::nullopt;
  const auto found = store->second.by_reply.find(reply);
  if (found == store->second.by_reply.end()) return std::nullopt;
  return found->second;
}

void OutgoingCheckCache::keep_verdict(std::string_view store_id, const VerdictGround& ground, std::string_view reply,
                                      std::optional<pipeline::OutgoingHold> verdict) {
  MutexLock lock(mutex_);
  auto store = verdicts_.find(store_id);
  if (store == verdicts_.end()) store = verdicts_.emplace(std::string(store_id), KeptVerdicts{}).first;
  KeptVerdicts& kept = store->second;
  // A store entry just created has a ground of null pointers, so it differs from the one passed by
  // check and takes it over here. With 256 verdicts kept, the next one clears them and is stored
  // alone.
  if (!same_ground(kept.ground, ground) || kept.by_reply.size() >= kMaxKeptVerdicts) {
    kept.ground = ground;
    kept.by_reply.clear();
  }
  kept.by_reply.insert_or_assign(std::string(reply), verdict);
}

std::vector<std::u32string> allowed_reply_texts(std::string_view fallback_reply) {
  std::vector<std::u32string> projections;
  for (std::string_view text : {fallback_reply, pipeline::kContactRefusalReply}) {
    projections.push_back(pipeline::read_outgoing_text(text).projection);
  }
  return projections;
}

OutgoingCheckCache& outgoing_check_cache(command::AppState& state) {
  return state.kept().get<OutgoingCheckCache>();
}

// inputs_ must stay declared before the members built from it, since they read inputs_ and not the
// moved-from parameter. Its platform and store_id are views used again in check, so their text has
// to outlive this object.
OutgoingReplyCheck::OutgoingReplyCheck(OutgoingReplyInputs inputs)
    : inputs_(std::move(inputs)),
      message_facts_(pipeline::ProvenanceIndex::deferred(inputs_.message_facts)),
      buyer_(pipeline::ProvenanceIndex::deferred(inputs_.buyer_texts, pipeline::ProvenanceIndex::Reading::kNumbers)),
      platform_domains_(domain::platform_link_domains(inputs_.platform)) {
  // These are raw pointers: inputs_ keeps the store's index alive, and the second one points to a
  // member of this object. Without store sources, the message's facts are the only entry.
  if (inputs_.store_sources) store_.push_back(inputs_.store_sources.get());
  store_.push_back(&message_facts_);
  allowed_ = inputs_.allowed ? inputs_.allowed
                             : std::make_shared<const std::vector<std::u32string>>(
                                   allowed_reply_texts(inputs_.fallback_reply));
}

std::optional<pipeline::OutgoingHold> OutgoingReplyCheck::check(std::string_view reply,
                                                                std::string_view written) const {
  // A written text equal to the reply adds nothing, so it is dropped and both forms of the call
  // share one kept verdict.
  if (written == reply) written = {};
  // A verdict is kept only for a message with a text: whether there is one
  // is no look at it.
  if (inputs_.kept == nullptr || !inputs_.prompt || !inputs_.store_sources || !inputs_.allowed ||
      inputs_.buyer_message.empty()) {
    return check_afresh(reply, written);
  }
  // The written text may name the app a code is for: it is part of what the
  // verdict is kept under.
  std::string keyed;
  // Reply "A" written as "B" is kept under "A\0B", and "A" alone under "A". `keyed` has to live as
  // long as the view `key`, which may point into it.
  if (!written.empty()) keyed = std::string(reply) + '\0' + std::string(written);
  const std::string_view key = written.empty() ? reply : std::string_view(keyed);
  const OutgoingCheckCache::VerdictGround ground{.prompt = inputs_.prompt,
                                                 .store_sources = inputs_.store_sources,
                                                 .allowed = inputs_.allowed,
                                                 .platform = std::string(inputs_.platform)};
  if (auto kept = inputs_.kept->kept_verdict(inputs_.store_id, ground, key)) return *kept;
  std::optional<pipeline::OutgoingHold> verdict = check_afresh(reply, written);
  // A verdict that never looked at the message's own material (those marks
  // are only ever set) holds for any message.
  if (!message_facts_.asked() && !buyer_.asked() && !buyer_message_read_) {
    // The marks belong to the object, not to one call: after a check has set one, later replies
    // checked through the same object are not kept either, and are simply checked again when they
    // recur.
    inputs_.kept->keep_verdict(inputs_.store_id, ground, key, verdict);
  }
  return verdict;
}

// Although const, this can set buyer_message_read_ through the pointer passed along, and check
// reads that mark right after. allowed_ is never null here, because the constructor fills it when
// the inputs bring none; the prompt may be null.
std::optional<pipeline::OutgoingHold> OutgoingReplyCheck::check_afresh(std::string_view reply,
                                                                      std::string_view written) const {
  return pipeline::check_outgoing_reply(
      reply, pipeline::OutgoingCheckMaterial{.prompt = inputs_.prompt.get(),
                                             .store_sources = store_,
                                             .buyer_sources = &buyer_,
                                             .buyer_message = pipeline::AnsweredMessage(inputs_.buyer_message,
                                                                                        &buyer_message_read_),
                                             .allowed = *allowed_,
                                             .platform_domains = platform_domains_,
                                             .written = written});
}

// The detail names the message and the conversation by id and leaves the reply's text out.
json::Value outgoing_held_detail(const pipeline::OutgoingHold& hold, std::string_view message_id,
                                 std::string_view conversation_id) {
  return json::Value::object({{"conversationId", json::Value(conversation_id)},
                              {"kind", json::Value(hold.code())},
                              {"messageId", json::Value(message_id)},
                              {"reason", json::Value(hold.reason())}});
}

}  // namespace lumora::conversations
