#include "conversations/message_baseline.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/time_text.h"
#include "conversations/message_baseline_overlap.h"
#include "conversations/message_baseline_selectors.h"
#include "conversations/message_baseline_store.h"
#include "db/audit_writer.h"
#include "db/write_scope.h"
#include "platform/process_run.h"

namespace lumora::conversations {
namespace {

constexpr std::string_view kEntityType = "platform_account";
constexpr std::string_view kAccountStatusSql =
    "UPDATE platform_accounts SET status_message = ?2, updated_at = ?3 WHERE id = ?1";
constexpr std::string_view kStoreHealthSql =
    "UPDATE stores SET health_message = ?2, runtime_updated_at = ?3, updated_at = ?3 WHERE id = ?1";

std::vector<std::string> identities_of(std::span<const DomMessage> messages) {
  std::vector<std::string> identities;
  identities.reserve(messages.size());
  for (const DomMessage& message : messages) identities.push_back(message.identity);
  return identities;
}

// No contiguous overlap: the fallback rules in order; the first that finds
// something decides.
Result<SequenceOutcome> apply_fallback_rules(db::DbConnection& connection, std::string_view account_id,
                                             const PageReading& reading, std::span<const std::string> baseline,
                                             std::span<const std::string> current) {
  const std::string_view conversation = reading.conversation_id;
  SequenceOutcome outcome;
  outcome.observed_count = reading.messages.size();
  const BaselineIdentities known(baseline.begin(), baseline.end());
  // Older bubbles drawn above the baseline renumber the copies of their
  // texts the baseline knew: those bubbles are still the baseline's, known
  // here by the identities it gave them.
  const std::size_t prefix = baseline_prefix_overlap(baseline, std::span<const DomMessage>(reading.messages));
  std::vector<DomMessage> renamed;
  if (prefix >= 1) {
    renamed = reading.messages;
    for (std::size_t at = 0; at < prefix; ++at) renamed[renamed.size() - prefix + at].identity = baseline[at];
  }
  const std::span<const DomMessage> messages = prefix >= 1 ? renamed : reading.messages;

  outcome.new_messages =
      LUMORA_TRY(select_reidentified_inbound_messages(connection, account_id, conversation, messages, known));
  if (!outcome.new_messages.empty()) return outcome;

  bool baseline_on_page = false;
  for (const std::string& identity : current) {
    if (known.contains(identity)) {
      baseline_on_page = true;
      break;
    }
  }
  if (baseline_on_page) {
    outcome.new_messages =
        LUMORA_TRY(select_inbound_outside_baseline(connection, account_id, conversation, messages, known));
    if (!outcome.new_messages.empty()) return outcome;

    // Older history loaded above: what comes before the baseline's beginning.
    if (prefix >= 1) {
      outcome.new_messages = LUMORA_TRY(select_unstored_inbound_messages(
          connection, account_id, conversation, messages.first(messages.size() - prefix)));
      if (!outcome.new_messages.empty()) {
        outcome.overlap = prefix;
        return outcome;
      }
    }

    // Buyer messages after the seller's last reply the page shows, but not
    // those the baseline saw before a message already taken in: the page
    // may lack the replies that followed them (a list still drawing its
    // newest part), and they were answered or left as history then.
    outcome.new_messages = LUMORA_TRY(select_new_inbound_messages(connection, account_id, conversation, messages));
    if (!outcome.new_messages.empty()) {
      const BaselineIdentities taken =
          LUMORA_TRY(baseline_taken_through(connection, account_id, conversation, baseline));
      std::erase_if(outcome.new_messages,
                    [&](const DomMessage& message) { return taken.contains(message.identity); });
    }
    if (!outcome.new_messages.empty()) return outcome;
  }
  outcome.rebaselined = true;
  return outcome;
}

// After a jump (a first sight, older history, a re-baseline) a contiguous
// step shows the page back on its newest stretch only when it adds a buyer
// message not taken before: a list still drawing after a reload repeats its
// own first part and then adds bubbles taken long ago, and the page after
// them is no newer for that.
Result<bool> adds_unstored_inbound(db::DbConnection& connection, std::string_view account_id,
                                   const PageReading& reading, std::size_t overlap) {
  const std::span<const DomMessage> messages(reading.messages);
  return has_unstored_inbound(connection, account_id, reading.conversation_id,
                              messages.subspan(std::min(overlap, messages.size())));
}

// How far the page moved on from the baseline, its oldest bubbles let go.
// An overlap found only by numbering the copies of a text again is not
// taken when the page is longer than the baseline and ends with all of it:
// a list that drew older bubbles above what it showed, which repeated texts
// can make look like a list that moved on.
std::size_t stepped_overlap(std::span<const std::string> baseline, std::span<const DomMessage> messages,
                            std::span<const std::string> current) {
  const std::size_t direct = contiguous_overlap(baseline, current);
  const std::size_t renumbered = contiguous_overlap(baseline, messages);
  if (renumbered > direct && messages.size() > baseline.size() &&
      baseline_prefix_overlap(baseline, messages) == baseline.size()) {
    return direct;
  }
  return renumbered;
}

// The comparison and the baseline write, inside the check's transaction.
Result<SequenceOutcome> compare_with_baseline(db::DbConnection& connection, std::string_view account_id,
                                              const PageReading& reading) {
  const std::string key = dom_sequence_key(account_id, reading.conversation_id);
  const std::optional<StoredBaseline> baseline = LUMORA_TRY(read_sequence_baseline(connection, key));
  const std::vector<std::string> current = identities_of(reading.messages);
  SequenceOutcome outcome;
  outcome.observed_count = current.size();

  // A first sight has no page before it to follow.
  if (!baseline) {
    LUMORA_TRY(save_sequence_baseline(connection, key, reading.conversation_id, current, false));
    outcome.baseline_created = true;
    return outcome;
  }
  // A page that momentarily shows no bubbles keeps the baseline.
  if (current.empty()) return outcome;

  // 0 for an empty baseline
  const std::size_t overlap = stepped_overlap(baseline->sequence, reading.messages, current);
  // The page shown before the jump this baseline came after, if it did.
  const std::span<const std::string> before_jump =
      baseline->follows_previous ? std::span<const std::string>{} : std::span<const std::string>(baseline->before_jump);
  const std::size_t after_before_jump =
      overlap >= 1 ? first_after_page_before_jump(before_jump, current, overlap) : current.size();
  // A page that matches nothing of the baseline written after the jump but
  // goes on from the page before it (a list scrolled up to older history
  // and back down) shows what came meanwhile after that overlap. It is taken
  // as after any jump: by what is stored, a short overlap being possibly a
  // chance match.
  const std::size_t resumed = overlap == 0 ? stepped_overlap(before_jump, reading.messages, current) : 0;
  const std::size_t stepped = resumed >= 1 ? resumed : overlap;
  // The page continues the baseline: the baseline itself followed the page
  // before it, or the page goes on past the page shown before the jump.
  const bool steps_on_baseline =
      overlap >= 1 && (baseline->follows_previous || after_before_jump < current.size());
  const bool follows =
      stepped >= 1 &&
      (steps_on_baseline || LUMORA_TRY(adds_unstored_inbound(connection, account_id, reading, stepped)));
  const std::span<const std::string> kept_before_jump =
      follows                      ? std::span<const std::string>{}
      : baseline->follows_previous ? std::span<const std::string>(baseline->sequence)
                                   : std::span<const std::string>(baseline->before_jump);
  LUMORA_TRY(save_sequence_baseline(connection, key, reading.conversation_id, current, follows, kept_before_jump));
  if (baseline->sequence.empty()) {
    outcome.new_messages = reading.messages;
    return outcome;
  }
  if (overlap >= 1) {
    outcome.new_messages.assign(reading.messages.begin() + static_cast<std::ptrdiff_t>(overlap),
                                reading.messages.end());
    outcome.overlap = overlap;
    // After a jump the baseline may be older history or a half-drawn list,
    // and what follows it can be bubbles taken long ago; one more contiguous
    // step and the page is back on its newest stretch.
    outcome.new_by_position = baseline->follows_previous;
    outcome.after_page_before_jump.assign(current.begin() + static_cast<std::ptrdiff_t>(after_before_jump),
                                          current.end());
    return outcome;
  }
  if (resumed >= 1) {
    outcome.new_messages.assign(reading.messages.begin() + static_cast<std::ptrdiff_t>(resumed),
                                reading.messages.end());
    outcome.overlap = resumed;
    return outcome;
  }
  return apply_fallback_rules(connection, account_id, reading, baseline->sequence, current);
}

void write_event(db::DbConnection& connection, std::string_view action, std::string_view account_id,
                 const json::Value& detail) {
  (void)db::write_audit_event(connection, action, kEntityType, account_id, detail);
}

void write_rebaselined_status(db::DbConnection& connection, std::string_view account_id,
                              std::string_view store_id) {
  const std::string now = now_text();
  (void)db::execute_sql(connection, kAccountStatusSql,
                        {db::SqlValue(account_id), db::SqlValue(kSequenceRebaselinedStatus), db::SqlValue(now)});
  (void)db::execute_sql(connection, kStoreHealthSql,
                        {db::SqlValue(store_id), db::SqlValue(kSequenceRebaselinedStatus), db::SqlValue(now)});
}

// The events and status texts of a successful comparison. A failed write is
// passed over: the statement alone is undone, the baseline stays.
void record_outcome(db::DbConnection& connection, std::string_view account_id, std::string_view store_id,
                    std::string_view conversation, const SequenceOutcome& outcome) {
  if (outcome.baseline_created) {
    write_event(connection, "platform.message_sequence_baselined", account_id,
                json::Value::object({{"externalConversationId", conversation},
                                     {"observedCount", outcome.observed_count},
                                     {"historicalMessagesReplayed", false}}));
  }
  if (outcome.rebaselined) {
    write_rebaselined_status(connection, account_id, store_id);
    write_event(connection, "platform.message_sequence_rebaselined", account_id,
                json::Value::object({{"externalConversationId", conversation},
                                     {"previousOverlap", 0},
                                     {"observedCount", outcome.observed_count},
                                     {"automaticReplySuppressed", true},
                                     {"reason", "NO_CONTIGUOUS_SEQUENCE_OVERLAP"}}));
  }
}

// The buyer messages a baseline counted as seen for a run of the program
// that ended before its intake had been through them (killed while a model
// call planned the reply, say) are new again while the page still shows
// them and none is stored under its key, in page order with what the
// comparison found. Within one run the intake always goes through them, and
// one whose intake failed stays reported, not taken again. The new ones are
// recorded as handed to the intake, in the same transaction as the baseline
// that counts them as seen.
Status carry_pending_intake(db::DbConnection& connection, std::string_view account_id,
                            const PageReading& reading, SequenceOutcome& outcome) {
  // A page that momentarily shows no bubbles keeps the baseline, and with it
  // the record of what the intake has still to take: the first reading after
  // a restart is often of a page not yet drawn.
  if (reading.messages.empty()) return {};
  const std::string key = pending_intake_key(account_id, reading.conversation_id);
  const PendingIntake pending = LUMORA_TRY(read_pending_intake(connection, key));
  const bool run_ended = !pending.identities.empty() &&
                         platform::process_run_state(pending.run) == platform::ProcessRunState::kEnded;
  if (run_ended && !outcome.baseline_created) {
    const BaselineIdentities left(pending.identities.begin(), pending.identities.end());
    BaselineIdentities found;
    for (const DomMessage& message : outcome.new_messages) found.insert(message.identity);
    std::vector<DomMessage> merged;
    for (const DomMessage& message : reading.messages) {
      if (found.contains(message.identity)) {
        merged.push_back(message);
      } else if (message.direction == kInboundDirection && left.contains(message.identity) &&
                 !LUMORA_TRY(message_is_stored(
                     connection, platform_message_key(account_id, reading.conversation_id, message.identity)))) {
        merged.push_back(message);
      }
    }
    outcome.new_messages = std::move(merged);
  }
  std::vector<std::string> handed;
  for (const DomMessage& message : outcome.new_messages) {
    if (message.direction == kInboundDirection) handed.push_back(message.identity);
  }
  if (handed.empty() && pending.identities.empty()) return {};
  return save_pending_intake(connection, key, handed);
}

// The comparison, the baseline and what records it commit together: one
// sync of the file per check.
Result<SequenceOutcome> compare_in_transaction(db::DbConnection& connection, std::string_view account_id,
                                               std::string_view store_id, const PageReading& reading) {
  // Dropped without commit, everything the check wrote is undone.
  db::WriteScope scope = LUMORA_TRY(db::WriteScope::begin(connection, "message_sequence"));
  SequenceOutcome outcome = LUMORA_TRY(compare_with_baseline(connection, account_id, reading));
  LUMORA_TRY(carry_pending_intake(connection, account_id, reading, outcome));
  record_outcome(connection, account_id, store_id, reading.conversation_id, outcome);
  LUMORA_TRY(scope.commit());
  return outcome;
}

}  // namespace

bool SequenceOutcome::is_new_by_position(const DomMessage& message) const {
  return new_by_position || std::ranges::find(after_page_before_jump, message.identity) != after_page_before_jump.end();
}

Result<SequenceOutcome> check_message_sequence(db::DbConnection& connection, std::string_view account_id,
                                               std::string_view store_id, const PageReading& reading) {
  auto checked = compare_in_transaction(connection, account_id, store_id, reading);
  if (!checked) {
    write_event(connection, "platform.message_sequence_failed", account_id,
                json::Value::object({{"externalConversationId", reading.conversation_id},
                                     {"automaticReplySuppressed", true},
                                     {"error", checked.error()}}));
  }
  return checked;
}

Result<std::vector<DomMessage>> recover_initial_unread(db::DbConnection& connection, std::string_view account_id,
                                                       std::string_view external_conversation_id,
                                                       std::span<const DomMessage> messages) {
  if (messages.empty()) return std::vector<DomMessage>{};
  // Without a seller's reply only the newest bubble counts: the marker says
  // something is unread, not how much.
  const std::size_t start = after_last_outbound(messages).value_or(messages.size() - 1);
  return select_unstored_inbound_messages(connection, account_id, external_conversation_id,
                                          messages.subspan(start));
}

Status clear_pending_intake(db::DbConnection& connection, std::string_view account_id,
                            std::string_view external_conversation_id) {
  return save_pending_intake(connection, pending_intake_key(account_id, external_conversation_id), {});
}

void apply_initial_unread_recovery(db::DbConnection& connection, std::string_view account_id,
                                   const PageReading& reading, bool likely_unread, SequenceOutcome& outcome) {
  if (!outcome.baseline_created || !likely_unread) return;
  auto recovered = recover_initial_unread(connection, account_id, reading.conversation_id, reading.messages);
  if (!recovered || recovered->empty()) return;
  const std::size_t count = recovered->size();
  outcome.new_messages = std::move(*recovered);
  outcome.baseline_created = false;
  outcome.rebaselined = false;
  write_event(connection, "platform.message_sequence_initial_unread_recovered", account_id,
              json::Value::object({{"externalConversationId", reading.conversation_id},
                                   {"recoveredCount", count},
                                   {"reason", "PLATFORM_UNREAD_MARKER"}}));
}

namespace {

// The conversation each account's page showed at its last check, with the
// identities of its bubbles where the page names it by the buyer's nickname
// (the only pages a rename continues). Kept in memory for the process; a
// new run starts from the stored row and that conversation's baseline.
struct LastPageConversation {
  std::string conversation_id;
  std::vector<std::string> identities;  // empty unless named_by_buyer
  bool named_by_buyer = false;  // the conversation id is the buyer's nickname
};

bool named_by_buyer(const PageReading& reading) { return reading.conversation_id == reading.customer_name; }

std::mutex last_conversations_mutex;
std::unordered_map<std::string, LastPageConversation>& last_conversations() {
  static std::unordered_map<std::string, LastPageConversation> conversations;
  return conversations;
}

// The conversation the account's page showed when the program last checked
// it in an earlier run, with the bubbles its stored baseline holds; nothing
// when no row was stored or it cannot be read.
std::optional<LastPageConversation> stored_last_conversation(db::DbConnection& connection,
                                                             std::string_view account_id) {
  auto row = read_last_page_conversation(connection, account_id);
  if (!row || !*row) return std::nullopt;
  LastPageConversation last{(*row)->conversation_id, {}, (*row)->named_by_buyer};
  if (last.named_by_buyer) {
    auto baseline = read_sequence_baseline(connection, dom_sequence_key(account_id, last.conversation_id));
    if (baseline && *baseline) last.identities = (*baseline)->sequence;
  }
  return last;
}

// Swaps the account's last conversation for this reading's; the one before.
// The stored row follows each change of conversation (its failure only
// leaves the next run without it).
std::optional<LastPageConversation> exchange_last_conversation(db::DbConnection& connection,
                                                               std::string_view account_id,
                                                               const PageReading& reading) {
  const bool by_buyer = named_by_buyer(reading);
  LastPageConversation current{reading.conversation_id,
                               by_buyer ? identities_of(reading.messages) : std::vector<std::string>{}, by_buyer};
  std::optional<LastPageConversation> before;
  bool known = false;
  {
    const std::lock_guard<std::mutex> lock(last_conversations_mutex);
    auto& conversations = last_conversations();
    if (auto found = conversations.find(std::string(account_id)); found != conversations.end()) {
      before = std::move(found->second);
      known = true;
    }
  }
  if (!known) before = stored_last_conversation(connection, account_id);
  if (!before || before->conversation_id != current.conversation_id || before->named_by_buyer != by_buyer) {
    (void)save_last_page_conversation(connection, account_id,
                                      LastPageConversationRow{.conversation_id = current.conversation_id,
                                                              .named_by_buyer = by_buyer});
  }
  const std::lock_guard<std::mutex> lock(last_conversations_mutex);
  last_conversations()[std::string(account_id)] = std::move(current);
  return before;
}

// Where a page names a conversation by the buyer's nickname, a buyer who
// renames opens a conversation of a new name on the same chat: the page the
// last check saw, every bubble of it in order, followed by what the buyer
// wrote since (often the very message that brought the new name). The
// buyer's bubbles after the seller's last one there are new, not history to
// be passed over. A conversation the page names by an id of its own is
// never renamed.
void apply_renamed_continuation(db::DbConnection& connection, std::string_view account_id,
                                const PageReading& reading, const std::optional<LastPageConversation>& before,
                                SequenceOutcome& outcome) {
  constexpr std::size_t kLeastShared = 2;  // one bubble alike is too little to call it the same chat
  if (!outcome.baseline_created || !before || before->conversation_id == reading.conversation_id) return;
  if (!before->named_by_buyer || !named_by_buyer(reading)) return;
  const std::vector<std::string>& earlier = before->identities;
  if (earlier.size() < kLeastShared || reading.messages.size() <= earlier.size()) return;
  for (std::size_t at = 0; at < earlier.size(); ++at) {
    if (reading.messages[at].identity != earlier[at]) return;
  }
  const std::span<const DomMessage> added = std::span<const DomMessage>(reading.messages).subspan(earlier.size());
  auto continued = select_unstored_inbound_messages(connection, account_id, reading.conversation_id,
                                                    added.subspan(after_last_outbound(added).value_or(0)));
  if (!continued || continued->empty()) return;
  const std::size_t count = continued->size();
  outcome.new_messages = std::move(*continued);
  outcome.overlap = earlier.size();
  outcome.baseline_created = false;
  outcome.rebaselined = false;
  write_event(connection, "platform.message_sequence_conversation_renamed", account_id,
              json::Value::object({{"externalConversationId", reading.conversation_id},
                                   {"previousConversationId", before->conversation_id},
                                   {"continuedCount", count}}));
}

}  // namespace

bool activation_reports_unread(const json::Value& activation) {
  const json::Value* marker = activation.find("likelyUnread");
  return marker != nullptr && marker->bool_if() == true;
}

bool sequence_check_applies(bool store_running, const PageReading& reading) {
  return store_running && reading.realtime_ready && !reading.conversation_id.empty();
}

bool reply_gate_allows(const std::optional<SequenceOutcome>& outcome) {
  return outcome.has_value() && !outcome->baseline_created && !outcome->rebaselined;
}

SequenceStage run_message_sequence_stage(db::DbConnection& connection, std::string_view account_id,
                                         std::string_view store_id, bool store_running,
                                         const PageReading& reading, const json::Value& activation) {
  SequenceStage stage;
  if (!sequence_check_applies(store_running, reading)) return stage;
  auto checked = check_message_sequence(connection, account_id, store_id, reading);
  if (!checked) {
    stage.failure = checked.error();
    return stage;
  }
  apply_renamed_continuation(connection, account_id, reading,
                             exchange_last_conversation(connection, account_id, reading), *checked);
  apply_initial_unread_recovery(connection, account_id, reading, activation_reports_unread(activation), *checked);
  stage.outcome = std::move(*checked);
  stage.reply_allowed = reply_gate_allows(stage.outcome);
  return stage;
}

}  // namespace lumora::conversations
