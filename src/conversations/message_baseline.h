// Message-sequence baselines: which bubbles of a chat page are new since the
// system last looked at that conversation.
//
// For every platform account and external conversation the identities of the
// last reading are kept as a baseline in `meta`. Each cycle compares the
// fresh reading with it, writes the fresh sequence as the new baseline
// before anything is ingested, and decides whether automatic replies may run
// for the conversation in this cycle. A conversation seen for the first time
// is baselined, not replayed; a change that matches no rule is re-baselined,
// the user is told, and nothing is sent in that cycle.
//
// Runs on the background cycle's connection, one cycle at a time, so one
// writer touches a baseline at a time and no lock is taken. The comparison
// runs in a transaction of its own, or in a savepoint when the caller holds
// a transaction.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "common/result.h"
#include "conversations/page_reading.h"
#include "db/connection.h"

namespace lumora::conversations {

// The status text of an account and its store after a re-baseline.
inline constexpr std::string_view kSequenceRebaselinedStatus =
    "平台消息序列发生变化，已安全重新校准；本轮未回复，避免重复发送";

// The result of a successful check.
struct SequenceOutcome {
  std::vector<DomMessage> new_messages;  // page order; the intake takes the INBOUND ones
  std::size_t overlap = 0;               // the overlap length that decided new_messages
  std::size_t observed_count = 0;        // messages in the reading
  bool baseline_created = false;         // first sight: a baseline was written now
  bool rebaselined = false;              // a change matched no rule; nothing new was found
  // The new messages are new by their place on the page: they come after a
  // contiguous overlap with a baseline that itself followed the page before
  // it. Such a bubble is a message of its own even when an earlier one, now
  // scrolled off, had the same identity. The other rules, and an overlap with
  // a baseline written after a jump (older history, a re-baseline), choose by
  // what is stored, so a bubble taken before stays a duplicate.
  bool new_by_position = false;
  // After such a jump: the identities of the new messages that come after
  // the newest bubble the page showed before the jump. They are new by
  // their place too: a list drawn again shows what came before that bubble,
  // not after it.
  std::vector<std::string> after_page_before_jump;

  // Whether `message`, one of `new_messages`, is new by its place.
  bool is_new_by_position(const DomMessage& message) const;
};

// Compares the reading's identities with the conversation's baseline, writes
// them as the new baseline and returns the new messages:
//   - no baseline: the reading becomes one (also an empty one), nothing is
//     new, `baseline_created`;
//   - a reading without messages leaves the baseline as it is;
//   - an empty or unreadable baseline: every message of the reading is new;
//   - a contiguous overlap of k: the messages after the first k are new
//     (`new_by_position` when the baseline followed its own previous page;
//     after a jump, those after the newest bubble of the page shown before
//     the jump are new by their place too);
//   - no overlap with a baseline written after a jump, but one of k with the
//     page shown before the jump (the list back on its newest stretch): the
//     messages after the first k are new;
//   - otherwise the fallback rules in order (re-identified buyer messages;
//     when a baseline identity is still on the page: buyer messages outside
//     the baseline, unstored buyer messages above the baseline's beginning,
//     unstored buyer messages after the seller's last reply but not those
//     the baseline saw before a buyer message already stored); nothing
//     found is `rebaselined`.
// The written baseline records whether the reading followed the baseline by
// a contiguous overlap; after a jump (a baseline that did not follow its
// own previous page) only an overlap that adds a buyer message not stored
// counts.
// The comparison, the baseline write and what records the result form one
// transaction: "platform.message_sequence_baselined", or the status texts of
// the account and of store `store_id` followed by
// "platform.message_sequence_rebaselined" (audit events of the account,
// entity type "platform_account"; a failure of one of these writes is passed
// over). When a lookup or the baseline write fails, nothing of it stays: the
// stored baseline is as it was, so the next cycle looks at the same messages
// again (their idempotency keys keep a message from being taken twice), and
// "platform.message_sequence_failed" is written with the error. On failure
// returns the database's text.
// Meant for a reading of a running store that is real-time ready and names
// its conversation (sequence_check_applies).
Result<SequenceOutcome> check_message_sequence(db::DbConnection& connection, std::string_view account_id,
                                               std::string_view store_id, const PageReading& reading);

// Forgets the conversation's buyer messages recorded as handed to the
// intake: called once the intake has been through them (stored, a
// duplicate, or its failure reported). Until then a later check, after a
// run that ended on the way, offers the unstored ones again. On a database
// failure returns its text.
Status clear_pending_intake(db::DbConnection& connection, std::string_view account_id,
                            std::string_view external_conversation_id);

// The buyer messages a first sight may take when the page marked the
// conversation unread: from the position after the seller's last reply (or,
// without one, only the newest bubble) the INBOUND messages that are not
// stored. On a failed lookup returns the database's text.
Result<std::vector<DomMessage>> recover_initial_unread(db::DbConnection& connection, std::string_view account_id,
                                                       std::string_view external_conversation_id,
                                                       std::span<const DomMessage> messages);

// On a first sight (`outcome.baseline_created`) of a conversation the
// activation marked unread, runs recover_initial_unread; when it takes
// messages they become the new messages, both flags are cleared and
// "platform.message_sequence_initial_unread_recovered" is written. A failed
// lookup leaves the outcome as it was, without an event.
void apply_initial_unread_recovery(db::DbConnection& connection, std::string_view account_id,
                                   const PageReading& reading, bool likely_unread, SequenceOutcome& outcome);

// True when the activation script's answer has "likelyUnread" equal to the
// boolean true (the activated customer row carried an unread marker).
bool activation_reports_unread(const json::Value& activation);

// True when a reading goes through the sequence check: the store is running,
// the page is real-time ready and names its conversation.
bool sequence_check_applies(bool store_running, const PageReading& reading);

// True when the reply step may run for the conversation: the check ran and
// succeeded, and after the recovery the outcome is neither a first sight nor
// a re-baseline.
bool reply_gate_allows(const std::optional<SequenceOutcome>& outcome);

// The sequence stage of one account in the cycle.
struct SequenceStage {
  std::optional<SequenceOutcome> outcome;  // none when the check did not run or failed
  bool reply_allowed = false;
  // The check's failure (the database's text), when it ran and failed: the
  // reading's new messages are then not taken in this cycle.
  std::optional<std::string> failure;
};

// Runs the check when it applies, then the initial-unread recovery with the
// activation's answer (null when the activation did not run), and applies the
// reply gate.
SequenceStage run_message_sequence_stage(db::DbConnection& connection, std::string_view account_id,
                                         std::string_view store_id, bool store_running,
                                         const PageReading& reading, const json::Value& activation);

}  // namespace lumora::conversations
