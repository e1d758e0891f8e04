// The one transaction that stores a processed buyer message: its inbox
// row (for a producer that reads an unstored message again), the
// conversation, the buyer's message, the reply (when there is one, with
// the conversation's earlier suggestions still waiting superseded by it),
// the matched rule's hit, the end of this run's claim on the message's key, the
// planning's "customer.gateway_called" event, the
// "message.incoming_processed" event, the event of a reply held by the
// outgoing check, the review reminder, and the follow-up records (the
// message's task with its outbox command, the customer engine's plan).
// Either the message and all of that stand, or nothing does; the task and
// plan steps each run in a savepoint, so a failure of one is rolled back
// alone, audited, and the message is still stored.
//
// Runs on the caller's connection and thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/result.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "pipeline/reply_plan_record.h"
#include "product_knowledge/confirmed_product_knowledge.h"
#include "runtime/foundation_records.h"

namespace lumora::conversations {

struct ConversationWrite {
  std::string id;
  bool is_new = false;
  // Written only for a new conversation; the store is also checked when the
  // conversation is updated.
  std::string store_id;
  std::string customer_name;
  std::string customer_ref;
  std::optional<std::string> account_id;
  std::optional<std::string> external_conversation_id;
  // A buyer's message from the platform: a test conversation holding the
  // same platform binding gives it up to the buyer's own conversation.
  bool from_platform = false;
  // The stored mode the run decided under; none for a new conversation.
  // When the seller changed it while the run planned (paused it, took it
  // over), the seller's mode stands and the run's platform reply is
  // withdrawn instead of queued (a test message's reply instead of sent).
  std::optional<std::string> mode_read;
  // Written every time.
  std::string mode;
  std::string status;
  std::string last_message;
  std::string draft;
  std::optional<double> confidence;
  std::string decision_source;
  std::string product_title;
};

struct ReplyWrite {
  std::string id;
  std::string sender;
  std::string text;
  std::string status;
  std::string source;
  double confidence = 0;
};

// The inbox row of a platform message written with it.
struct InboxWrite {
  std::string platform;
  std::string key;
  std::string account_id;
  std::string text;
};

struct MessageCommit {
  // Written first, as INSERT OR IGNORE; its failure is passed over.
  std::optional<InboxWrite> inbox;
  ConversationWrite conversation;
  std::string inbound_message_id;
  std::string customer_name;
  std::string text;
  std::optional<std::string> idempotency_key;
  // The conversation's claim the run holds (intake_claim.h), removed with
  // the key's by this commit.
  std::optional<std::string> conversation_claim;
  // The run holds the key's claim (claim_message_key), which the commit
  // gives back; a run that never claimed (the rules path) has none to drop.
  bool key_claimed = false;
  std::string now;
  // When the run began, before it read the store: a reply queued for the
  // platform, or a test message's reply recorded as sent, is withdrawn
  // instead when the seller overruled since
  // (read_seller_overrule, under the commit's write lock); the reply keeps
  // it for the reply step's own look.
  std::string run_started_at;
  std::optional<ReplyWrite> reply;
  // The knowledge entries a reply that goes out without the seller drew on:
  // when one of them was deleted or edited while the run planned, the
  // commit stores nothing and answers kKnowledgeChanged.
  std::vector<product_knowledge::KnowledgeVersion> cited_knowledge;
  std::optional<std::string> matched_rule_id;  // its hit counts only with a reply
  // A reply planned on the rules path: the counters of the reply material it
  // was planned from (IntakeMaterialCache::reply_material_at). When they
  // read otherwise under the commit's write lock (the seller saved a rule,
  // a replacement, knowledge or the role profile meanwhile), the commit
  // stores nothing and answers kMaterialChanged.
  std::optional<std::vector<std::int64_t>> reply_material_at;
  // The settings counter the decision was made at
  // (IntakeMaterialCache::settings_at). When it reads otherwise under the
  // commit's write lock (the seller saved the settings meanwhile: a risk
  // word, the quiet hours, the threshold), the commit stores nothing and
  // answers kSettingsChanged.
  std::optional<std::vector<std::int64_t>> settings_at;
  // The model call the planning made, as "customer.gateway_called" records
  // it: written here so that the event never names a conversation that a
  // failed or lost run did not create.
  std::optional<json::Value> gateway_called_detail;
  db::DetailText processed_detail;
  // The reply held by the outgoing check (its "message.outgoing_held"
  // event), if any.
  std::optional<json::Value> outgoing_held_detail;
  std::optional<db::DetailText> reminder_detail;  // none: no reminder due
  runtime::CustomerMessageTask task;
  pipeline::ReplyPlanRecordInput plan;
};

// What the transaction met instead of committing.
enum class CommitFailure : std::uint8_t {
  kDuplicateKey,  // another run stored a message with the same key first
  kKnowledgeChanged,  // an entry of cited_knowledge no longer stands as read
  kMaterialChanged,   // reply_material_at no longer stands
  kSettingsChanged,   // settings_at no longer stands
  kOther,
};

struct CommitError {
  CommitFailure kind = CommitFailure::kOther;
  std::string text;
};

// Begins an immediate transaction, writes everything and commits. Nothing
// stays when it fails. A reply for the platform (or a test message's reply
// recorded as sent) that the seller overruled while the run planned is
// stored withdrawn with its event, its buyer's message left unread, the
// conversation keeps the seller's mode (the run's, for a new one) with the
// status of that mode and the withdrawal's text, and no outbox command is
// written for it. A new conversation that another process created
// meanwhile is updated as an existing one; when it belongs to another store,
// the commit fails with "会话不属于所选店铺". When an entry of the reply's
// cited knowledge no longer stands (read under the write lock), nothing is
// written and the failure is kKnowledgeChanged; when the reply material of
// a rules-path reply moved, kMaterialChanged.
Result<void, CommitError> commit_incoming_message(db::DbConnection& connection, const MessageCommit& commit);

}  // namespace lumora::conversations
