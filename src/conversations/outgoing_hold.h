// What the intake compares a planned reply with before it may go out
// unseen, and what it records when the reply is held instead: the prompts
// the reply was written under, what it may repeat (the buyer's messages,
// the store's knowledge, rules, replacements and product facts), the fixed
// texts it may carry, the links of the store's platform, and the
// "message.outgoing_held" event.
//
// The prompt's n-gram set and the store material's provenance are built
// once and kept (OutgoingCheckCache, one per application state) beside the
// intake's kept reply material: the prompt's again when the seller's prompt
// or the role profile changes, the store's when the intake read a piece of
// its material again. A reply then costs its own reading only.
//
// Thread-safety: the cache locks itself; a check is a plain value.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "common/json/value.h"
#include "conversations/intake_material_cache.h"
#include "pipeline/outgoing_check.h"
#include "pipeline/role_profile.h"

namespace lumora::command {
class AppState;
}  // namespace lumora::command

namespace lumora::conversations {

inline constexpr std::string_view kOutgoingHeldAction = "message.outgoing_held";

// The texts of the prompt a seller's reply is written under: the seller's
// own (system prompt, the role profile's rules, principles and prohibited
// promises) and the system's fixed ones (the role paragraph, the reply
// rules, the rewrite request).
struct OutgoingPromptTexts {
  std::vector<std::string> seller;
  std::vector<std::string> fixed;
  // The role's forbidden promises (also among `seller`).
  std::vector<std::string> forbidden_promises;
};
OutgoingPromptTexts outgoing_prompt_texts(std::string_view system_prompt, const pipeline::StoreCustomerProfile& profile);

// The texts of a store's material a reply may repeat.
std::vector<std::string> store_source_texts(const ReplyMaterial& material);

class OutgoingCheckCache {
 public:
  std::shared_ptr<const pipeline::PromptEchoIndex> prompt_index(std::string_view system_prompt,
                                                                const pipeline::StoreCustomerProfile& profile);
  // prompt_index of `bound`, the kept shared profile (none: the default
  // one) bound to the store of that id and name. While the seller's prompt,
  // the shared profile (the same kept piece) and the store's name are those
  // of the store's last message, the set is found without building the
  // prompt's texts again.
  std::shared_ptr<const pipeline::PromptEchoIndex> store_prompt_index(
      std::string_view system_prompt, const std::shared_ptr<const pipeline::StoreCustomerProfile>& shared_profile,
      std::string_view store_id, std::string_view store_name, const pipeline::StoreCustomerProfile& bound);
  std::shared_ptr<const pipeline::ProvenanceIndex> store_sources(std::string_view store_id,
                                                                 const ReplyMaterial& material);
  // The projections of the fixed texts a reply may carry (the fallback
  // reply, the contact refusal), kept while the fallback reply stays the
  // same.
  std::shared_ptr<const std::vector<std::u32string>> allowed_texts(std::string_view fallback_reply);

 private:
  struct KeptSources {
    ReplyMaterial material;  // the pieces the index was built from
    std::shared_ptr<const pipeline::ProvenanceIndex> index;
  };
  // What a store's last message found its prompt's set under.
  struct StorePrompt {
    std::string system_prompt;
    std::shared_ptr<const pipeline::StoreCustomerProfile> shared_profile;
    std::string store_name;
    std::shared_ptr<const pipeline::PromptEchoIndex> index;
  };
  Mutex mutex_;
  std::map<std::string, StorePrompt, std::less<>> store_prompts_ GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<const pipeline::PromptEchoIndex>, std::less<>> prompts_ GUARDED_BY(mutex_);
  std::map<std::string, KeptSources, std::less<>> stores_ GUARDED_BY(mutex_);
  std::string allowed_fallback_ GUARDED_BY(mutex_);
  std::shared_ptr<const std::vector<std::u32string>> allowed_ GUARDED_BY(mutex_);
};

// The projections of the fixed texts a reply may carry, read afresh.
std::vector<std::u32string> allowed_reply_texts(std::string_view fallback_reply);

OutgoingCheckCache& outgoing_check_cache(command::AppState& state);

struct OutgoingReplyInputs {
  std::shared_ptr<const pipeline::PromptEchoIndex> prompt;
  std::shared_ptr<const pipeline::ProvenanceIndex> store_sources;
  // Facts of this message only (the mentioned product's confirmed items).
  std::vector<std::string> message_facts;
  // The buyer's messages of the conversation as the intake read them, the
  // answered one included.
  std::vector<std::string> buyer_texts;
  std::string buyer_message;
  std::string_view fallback_reply;
  std::string_view platform;  // the store's platform as typed
  // allowed_reply_texts(fallback_reply) when kept; read by the check when
  // none.
  std::shared_ptr<const std::vector<std::u32string>> allowed{};
};

class OutgoingReplyCheck {
 public:
  explicit OutgoingReplyCheck(OutgoingReplyInputs inputs);
  // Holds pointers into itself.
  OutgoingReplyCheck(const OutgoingReplyCheck&) = delete;
  OutgoingReplyCheck& operator=(const OutgoingReplyCheck&) = delete;

  // The first finding in the reply, or none when it may go out.
  std::optional<pipeline::OutgoingHold> check(std::string_view reply) const;

 private:
  OutgoingReplyInputs inputs_;
  pipeline::ProvenanceIndex message_facts_;
  pipeline::ProvenanceIndex buyer_;
  std::vector<const pipeline::ProvenanceIndex*> store_;
  std::shared_ptr<const std::vector<std::u32string>> allowed_;
  std::span<const std::string_view> platform_domains_;
};

// {"conversationId", "kind", "messageId", "reason"} of the held reply.
json::Value outgoing_held_detail(const pipeline::OutgoingHold& hold, std::string_view message_id,
                                 std::string_view conversation_id);

}  // namespace lumora::conversations
