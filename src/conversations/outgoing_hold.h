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
// its material again. A reply then costs its own reading only. A message's
// own material (the buyer's messages, the product's facts) is read only
// when the check asks about it; a verdict that asked nothing of it (a rule's
// or a knowledge entry's fixed answer without a number worth a look) is
// kept with the store's kept pieces and given again for the same reply
// text while they stay the same.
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

  // What a store's verdicts were reached with: the kept pieces and the
  // store's platform as typed.
  struct VerdictGround {
    std::shared_ptr<const pipeline::PromptEchoIndex> prompt;
    std::shared_ptr<const pipeline::ProvenanceIndex> store_sources;
    std::shared_ptr<const std::vector<std::u32string>> allowed;
    std::string platform;
  };
  // The verdict kept for `reply` of the store when it was reached on the
  // same ground; none when there is none.
  std::optional<std::optional<pipeline::OutgoingHold>> kept_verdict(std::string_view store_id,
                                                                    const VerdictGround& ground,
                                                                    std::string_view reply);
  // Keeps a verdict that rested on `ground` and the reply alone.
  void keep_verdict(std::string_view store_id, const VerdictGround& ground, std::string_view reply,
                    std::optional<pipeline::OutgoingHold> verdict);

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
  struct KeptVerdicts {
    VerdictGround ground;
    std::map<std::string, std::optional<pipeline::OutgoingHold>, std::less<>> by_reply;
  };
  std::map<std::string, KeptVerdicts, std::less<>> verdicts_ GUARDED_BY(mutex_);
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
  // Where verdicts that rest on the kept pieces alone are kept, and the
  // store they are kept for (none: every reply is checked afresh). Kept
  // only with `prompt`, `store_sources` and `allowed` given.
  OutgoingCheckCache* kept = nullptr;
  std::string_view store_id{};
};

class OutgoingReplyCheck {
 public:
  explicit OutgoingReplyCheck(OutgoingReplyInputs inputs);
  // Holds pointers into itself.
  OutgoingReplyCheck(const OutgoingReplyCheck&) = delete;
  OutgoingReplyCheck& operator=(const OutgoingReplyCheck&) = delete;

  // The first finding in the reply, or none when it may go out; `written`
  // is the reply before the clean-up (ReplyPlan::written_text), if known.
  std::optional<pipeline::OutgoingHold> check(std::string_view reply, std::string_view written = {}) const;

 private:
  std::optional<pipeline::OutgoingHold> check_afresh(std::string_view reply, std::string_view written) const;

  OutgoingReplyInputs inputs_;
  // Read at the check's first question about them.
  pipeline::ProvenanceIndex message_facts_;
  pipeline::ProvenanceIndex buyer_;
  mutable bool buyer_message_read_ = false;
  std::vector<const pipeline::ProvenanceIndex*> store_;
  std::shared_ptr<const std::vector<std::u32string>> allowed_;
  std::span<const std::string_view> platform_domains_;
};

// {"conversationId", "kind", "messageId", "reason"} of the held reply.
json::Value outgoing_held_detail(const pipeline::OutgoingHold& hold, std::string_view message_id,
                                 std::string_view conversation_id);

}  // namespace lumora::conversations
