// What happens to the reply planned for one buyer message: sent at once (a
// test message), queued for the platform, kept as a draft for the seller, or
// held for a person, and the statuses the conversation and the reply are
// stored with.
//
// Platform messages first pass a guard that puts the safe holding reply in
// place of anything that may not reach a buyer unseen. Then the flags of the
// run, the permission to answer without the seller and the decision table.
//
// Pure functions over the run's values, except count_auto_replies_since_inbound
// (one read on the caller's connection). Safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai_model_center/settings.h"
#include "common/result.h"
#include "db/connection.h"
#include "domain/enumerations.h"
#include "pipeline/reply_records.h"
#include "pipeline/reply_rule.h"

namespace lumora::conversations {

enum class IntakeDecision : std::uint8_t {
  kAutoSent,
  kAutoQueued,
  kDraftCreated,
  kHumanQueue,
  kLowConfidenceQueue,
  kPaused,
};
// "AUTO_SENT", "AUTO_QUEUED", "DRAFT_CREATED", "HUMAN_QUEUE",
// "LOW_CONFIDENCE_QUEUE", "PAUSED".
std::string_view decision_text(IntakeDecision decision);

inline constexpr std::string_view kReplySent = "SENT";
inline constexpr std::string_view kReplyQueuedPlatform = "QUEUED_PLATFORM";
inline constexpr std::string_view kReplyDraft = "DRAFT";

inline constexpr std::string_view kEmptyRuleFallbackSource = "FALLBACK_EMPTY_RULE";
inline constexpr double kEmptyRuleFallbackConfidence = 0.2;

// The flags of one run; all false without a candidate.
struct DecisionFlags {
  bool fallback_used = false;
  bool needs_human = false;
  bool blank_rule = false;
  bool rule_auto_send = false;
  bool basic_allowed = false;
  bool grounded = false;
  bool eligible = false;
  bool precedent = false;
  bool risk = false;
  bool reply_present = false;
  // The reply failed the outgoing check: it may only wait for a person.
  bool outgoing_held = false;
  // Knowledge the reply drew on was deleted or edited while it was planned:
  // it waits for a person as a held reply does.
  bool knowledge_changed = false;

  // A person is reminded to look at the conversation.
  bool needs_review() const {
    return fallback_used || needs_human || blank_rule || risk || outgoing_held || knowledge_changed;
  }
};

// For a platform message: an empty reply becomes the settings' fallback
// reply ("FALLBACK_EMPTY_RULE", 0.2, no rule); then a reply with a model
// error, a failed check, a fallback or blocked source, an ungrounded model
// answer or a basic reception that may not go out is replaced by the safe
// holding reply. True when that replacement was made.
bool apply_platform_guard(pipeline::ReplyPlan& plan, std::string_view fallback_reply, std::string_view text,
                          std::span<const pipeline::HistoryTurn> history);

// Whether the safe reply the platform guard put in place answers the
// message by itself: a bare greeting is answered by a greeting that passed
// its check, which leaves nothing for a person to finish. A holding reply
// that stands in for a missing answer sets the flag fallback used, and so
// hands the conversation over; a greeting answered does not.
bool safe_reply_answers_greeting(const pipeline::ReplyPlan& plan);

// The first rule of the list with the id.
const pipeline::ReplyRule* find_rule_by_id(std::span<const pipeline::ReplyRule> rules, std::string_view id);

// Every flag but precedent and risk.
DecisionFlags plan_flags(const pipeline::ReplyPlan& plan, std::span<const pipeline::ReplyRule> rules,
                         std::string_view text, bool fallback_used);

// Whether a test message's reply may go out without the seller.
bool auto_reply_eligible(bool basic_allowed, std::string_view text, const pipeline::ReplyPlan& plan);

// Whether a platform message's reply may go out without the seller.
bool platform_auto_send_gate(const pipeline::ReplyPlan& plan, bool basic_allowed, bool grounded,
                             bool rule_auto_send, double confidence_threshold);

// The semi-automatic precedent counts only for a clean, present reply.
bool precedent_applies(const pipeline::ReplyPlan& plan, bool manual_precedent_found);

// Replies after the conversation's last buyer message that were sent or
// queued by the system (not by hand).
Result<std::int64_t> count_auto_replies_since_inbound(db::DbConnection& connection,
                                                      std::string_view conversation_id);

// Step of the decision: may the reply go out without the seller? Platform
// messages: a reply exists, the mode is not semi-automatic unless a
// precedent holds, and the platform gate passes. Test messages: outside the
// quiet hours, a reply that passed the quality check, and a precedent, or
// an "auto" store with an eligible or
// auto-send rule reply that is basic or under the reply cap (the cap counts
// only for test messages, so a platform message's count is not read).
struct PermissionInput {
  const pipeline::ReplyPlan* plan = nullptr;
  DecisionFlags flags;
  ConversationMode effective_mode = ConversationMode::kAuto;
  bool from_platform = false;
  std::string_view store_reply_mode;
  bool in_quiet_hours = false;
  std::int64_t auto_reply_count = 0;  // read for test messages only
};
bool auto_send_permitted(const PermissionInput& input, const ai_model_center::Settings& settings);

struct DecisionInput {
  ConversationMode effective_mode = ConversationMode::kAuto;
  const pipeline::ReplyPlan* plan = nullptr;  // none for PAUSED and ERROR
  DecisionFlags flags;
  bool from_platform = false;
  bool auto_send_permitted = false;
  double draft_threshold = 0;
  // The conversation already waits for a person: a reply sent without the
  // seller answers the new message and leaves it waiting for them.
  bool awaits_person = false;
};

struct ReplyDecision {
  IntakeDecision decision = IntakeDecision::kPaused;
  std::string_view conversation_status;
  std::optional<std::string_view> reply_status;  // none: no reply row
  ConversationMode stored_mode = ConversationMode::kPaused;
};

// The first matching row of the decision table, and the mode stored after it
// (an automatic reply in a conversation that waits for a person keeps it
// "HUMAN": the earlier message is still the person's to answer).
// A reply held by the outgoing check, or planned from knowledge changed
// meanwhile, comes right after the PAUSED and ERROR rows, whatever the mode:
// "HUMAN_QUEUE", "HUMAN_HANDLING", a "DRAFT". A test message's reply that the
// quality check blocked and that is handed to a person is stored as a
// "DRAFT", not as sent.
ReplyDecision decide_reply(const DecisionInput& input);

}  // namespace lumora::conversations
