#include "app/poll_cache.h"

#include <array>
#include <unordered_map>
#include <set>
#include <span>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "ai_model_center/settings.h"
#include "app/app_snapshot.h"
#include "approvals/approval_channels.h"
#include "common/hashing.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "customer/learning_candidates.h"
#include "db/row_list.h"
#include "db/schema/snapshot_revisions.h"
#include "operations/erp_connection.h"
#include "operations/inventory_item.h"
#include "operations/operations_snapshot.h"
#include "operations/product_record.h"
#include "operations/workflow_task.h"
#include "pipeline/replacement.h"
#include "pipeline/reply_rule.h"
#include "stores/platform_account.h"

namespace lumora::app {
namespace {

constexpr std::string_view kRevisionsSql = "SELECT name, revision FROM snapshot_revisions";
constexpr std::string_view kMessageCountSql = "SELECT COUNT(*) FROM messages";
// The newest created_at is the last in the list order.
constexpr std::string_view kMessageTailSql =
    "SELECT COALESCE(MAX(rowid), 0), COALESCE(MAX(created_at), ''), COUNT(*) FROM messages";

// The application snapshot's members, in the order of its fields.
enum Member : std::size_t {
  kStats,
  kStores,
  kConversations,
  kMessages,
  kRules,
  kKnowledge,
  kLearningCandidates,
  kReplacements,
  kAudit,
  kSettings,
  kTokenUsage,
  kPlatformAccounts,
  kWorkflowTasks,
  kProducts,
  kInventory,
  kErpConnections,
  kMemberCount,
};
static_assert(kMemberCount == json::Codec<AppSnapshot>::kSize);
static_assert(kDashboardCountTotal == std::tuple_size_v<decltype(DashboardCounts{})>);

// The tables the operations snapshot reads.
constexpr std::array<std::string_view, 9> kOperationsTables = {
    "stores",          "platform_accounts", "products",          "inventory",
    "erp_connections", "workflow_tasks",    "approval_policies", "platform_approval_channels",
    "listing_drafts"};

db::DbResult<std::pair<std::string, std::int64_t>> read_revision_row(const db::Row& row) {
  auto name = LUMORA_TRY(row.column_text(0));
  auto revision = LUMORA_TRY(row.column_int(1));
  return std::pair(std::move(name), revision);
}

Result<Revisions> load_revisions(db::DbConnection& connection) {
  auto rows = LUMORA_TRY(db::query_rows(connection, kRevisionsSql, read_revision_row));
  return Revisions(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

// A missing counter reads as -1, which no written counter holds: the pieces
// that depend on it are then rebuilt on every poll rather than trusted.
std::int64_t revision_of(const Revisions& revisions, std::string_view name) {
  auto found = revisions.find(name);
  return found == revisions.end() ? -1 : found->second;
}

std::string key_of(const Revisions& revisions, std::span<const std::string_view> names) {
  std::string key;
  for (std::string_view name : names) {
    key += name;
    key += '=';
    key += std::to_string(revision_of(revisions, name));
    key += ';';
  }
  return key;
}

std::string key_of(const Revisions& revisions, std::initializer_list<std::string_view> names) {
  return key_of(revisions, std::span<const std::string_view>(names.begin(), names.size()));
}

std::string key_flags_text(const PollInputs& inputs) {
  std::string text = inputs.has_api_key ? "model;" : "-;";
  text += inputs.has_media_api_key ? "media;" : "-;";
  return text;
}

std::string erp_ids_text(const PollInputs& inputs) {
  // Each id is prefixed by its length, so no two lists give the same text.
  std::string text;
  for (const auto& id : inputs.erp_ids_with_key) text += std::to_string(id.size()) + ':' + id;
  return text;
}

// Rebuilds the piece when its key moved; `build` returns the new JSON text.
template <class Build>
Status refresh_piece(std::optional<std::string>& piece_key, std::string& piece_json, std::string key,
                     Build&& build) {
  if (piece_key == key) return {};
  std::string json = LUMORA_TRY(build());
  piece_json = std::move(json);
  piece_key = std::move(key);
  return {};
}

}  // namespace

PollCache::PollCache() : instance_(uuid_simple(random_uuid_v4()).substr(0, 12)) {}
PollCache::~PollCache() = default;

Result<std::string> PollCache::answer(db::DbConnection& connection, const PollInputs& inputs) {
  std::lock_guard guard(pieces_lock_);
  auto outcome = LUMORA_TRY(poll_locked(connection, inputs, std::nullopt));
  return std::move(*outcome.text);
}

Result<std::string> PollCache::app_answer(db::DbConnection& connection, const PollInputs& inputs) {
  std::lock_guard guard(pieces_lock_);
  LUMORA_TRY(poll_locked(connection, inputs, std::nullopt, false));
  std::string out;
  append_app(out);
  return out;
}

Result<command::PollOutcome> PollCache::poll(const std::filesystem::path& database, const PollInputs& inputs,
                                    std::optional<std::string_view> known_revision) {
  std::lock_guard guard(pieces_lock_);
  if (!connection_) connection_.emplace(LUMORA_TRY(db::open_database(database)));
  auto outcome = poll_locked(*connection_, inputs, known_revision);
  if (!outcome) connection_.reset();
  return outcome;
}

Result<command::PollOutcome> PollCache::poll_locked(db::DbConnection& connection, const PollInputs& inputs,
                                                    std::optional<std::string_view> known_revision, bool with_text) {
  if (app_pieces_.size() != kMemberCount) app_pieces_.resize(kMemberCount);
  command::PollOutcome outcome;
  // Missing approval channels are created before the read transaction: a
  // write inside it fails at once when another connection wrote since it
  // began. Inside, the snapshot's own ensure then finds nothing to write.
  LUMORA_TRY(approvals::ensure_prescription_approval_channels(connection));
  {
    auto transaction = db::Transaction::begin(connection);
    if (!transaction) return fail(db::db_error_text(transaction.error()));
    const Revisions revisions = LUMORA_TRY(load_revisions(connection));
    outcome.revision = revision_text(revisions, inputs);
    if (known_revision == outcome.revision) {
      if (auto done = transaction->commit(); !done) return fail(db::db_error_text(done.error()));
      return outcome;
    }
    LUMORA_TRY(refresh(connection, revisions, inputs));
    if (auto done = transaction->commit(); !done) return fail(db::db_error_text(done.error()));
  }
  if (with_text) outcome.text = assemble();
  return outcome;
}

std::string PollCache::revision_text(const Revisions& revisions, const PollInputs& inputs) {
  // Every counter and input a piece's key can hold; the same text means the
  // same pieces and so the same answer.
  // Without a counter some piece is rebuilt at every poll: such a state has
  // no revision a caller could hold.
  for (std::string_view table : db::kRevisedTables) {
    if (!revisions.contains(table)) return instance_ + "-unkeyed-" + std::to_string(++unkeyed_polls_);
  }
  std::string key;
  for (const auto& [name, revision] : revisions) key += name + '=' + std::to_string(revision) + ';';
  key += inputs.today + ';' + key_flags_text(inputs) + erp_ids_text(inputs);
  return instance_ + '-' + sha256_hex(key).substr(0, 32);
}

// Rebuilds the piece of `member` when its key moved.
template <class Build>
Status PollCache::refresh_member(std::size_t member, std::string key, Build&& build) {
  return refresh_piece(app_pieces_[member].key, app_pieces_[member].json, std::move(key), std::forward<Build>(build));
}

Status PollCache::refresh(db::DbConnection& connection, const Revisions& revisions, const PollInputs& inputs) {
  // Records other pieces are derived from come first.
  LUMORA_TRY(refresh_member(kStores, key_of(revisions, {"stores", "platform_accounts"}), [&]() -> Result<std::string> {
    auto loaded = LUMORA_TRY(stores::load_store_summaries(connection));
    std::string json = json::to_text(loaded);
    stores_ = std::move(loaded);
    return json;
  }));
  const std::optional<MessageGrowth> growth = LUMORA_TRY(refresh_messages(connection, revisions));
  LUMORA_TRY(refresh_shown_messages(connection, revisions, growth));
  LUMORA_TRY(refresh_conversations(connection, revisions, growth));
  LUMORA_TRY(refresh_member(kKnowledge, key_of(revisions, {"knowledge"}), [&]() -> Result<std::string> {
    auto loaded = LUMORA_TRY(pipeline::load_knowledge(connection));
    std::string json = json::to_text(loaded);
    knowledge_ = std::move(loaded);
    return json;
  }));

  LUMORA_TRY(refresh_member(kLearningCandidates, key_of(revisions, {"conversations", "messages", "knowledge"}),
                            [&]() -> Result<std::string> {
                              return json::to_text(
                                  customer::build_learning_candidates(conversations_, learning_messages_, knowledge_));
                            }));
  LUMORA_TRY(refresh_member(kAudit, key_of(revisions, {"audit_events", "stores", "conversations"}),
                            [&]() -> Result<std::string> {
                              auto rows = LUMORA_TRY(load_newest_audit_rows(connection));
                              return json::to_text(activity_items(rows, stores_, conversations_));
                            }));
  LUMORA_TRY(refresh_dashboard(connection, revisions, inputs, growth));
  LUMORA_TRY(refresh_token_usage(connection, revisions, inputs));
  return refresh_table_pieces(connection, revisions, inputs);
}

// The pieces read straight from their own tables, and the operations snapshot.
Status PollCache::refresh_table_pieces(db::DbConnection& connection, const Revisions& revisions,
                                       const PollInputs& inputs) {
  LUMORA_TRY(refresh_member(kRules, key_of(revisions, {"rules"}), [&]() -> Result<std::string> {
    return json::to_text(LUMORA_TRY(pipeline::load_rules(connection)));
  }));
  LUMORA_TRY(refresh_member(kReplacements, key_of(revisions, {"replacements"}), [&]() -> Result<std::string> {
    return json::to_text(LUMORA_TRY(pipeline::load_replacements(connection)));
  }));
  LUMORA_TRY(refresh_member(kSettings, key_of(revisions, {"settings"}) + key_flags_text(inputs),
                            [&]() -> Result<std::string> {
                              auto settings = LUMORA_TRY(ai_model_center::load_settings(connection));
                              bool gateway_enabled = LUMORA_TRY(ai_model_center::load_gateway_enabled(connection));
                              return json::to_text(ai_model_center::snapshot_settings(
                                  settings, gateway_enabled, inputs.has_api_key, inputs.has_media_api_key));
                            }));
  LUMORA_TRY(refresh_member(kPlatformAccounts, key_of(revisions, {"platform_accounts"}), [&]() -> Result<std::string> {
    return json::to_text(LUMORA_TRY(stores::load_platform_accounts(connection)));
  }));
  LUMORA_TRY(refresh_member(kWorkflowTasks, key_of(revisions, {"workflow_tasks"}), [&]() -> Result<std::string> {
    return json::to_text(LUMORA_TRY(operations::list_workflow_tasks(connection)));
  }));
  LUMORA_TRY(refresh_member(kProducts, key_of(revisions, {"products"}), [&]() -> Result<std::string> {
    return json::to_text(LUMORA_TRY(operations::query_products(connection)));
  }));
  LUMORA_TRY(refresh_member(kInventory, key_of(revisions, {"inventory"}), [&]() -> Result<std::string> {
    return json::to_text(LUMORA_TRY(operations::list_inventory(connection)));
  }));
  LUMORA_TRY(refresh_member(kErpConnections, key_of(revisions, {"erp_connections"}) + erp_ids_text(inputs),
                            [&]() -> Result<std::string> {
                              std::set<std::string, std::less<>> ids(inputs.erp_ids_with_key.begin(),
                                                                     inputs.erp_ids_with_key.end());
                              return json::to_text(LUMORA_TRY(operations::list_erp_connections(connection, ids)));
                            }));

  return refresh_piece(operations_.key, operations_.json, key_of(revisions, kOperationsTables),
                       [&]() -> Result<std::string> {
                         auto snapshot = LUMORA_TRY(operations::load_operations_snapshot(connection));
                         return operations::serialize_operations_snapshot(snapshot);
                       });
}

// New messages that sort after every message read before (and no update or
// delete since) add their learning rule's messages to the held list;
// anything else reads the whole history again. The row count guards against
// rows that left without a delete trigger firing (a replacing insert) or
// arrived under an old rowid.
Result<std::optional<PollCache::MessageGrowth>> PollCache::refresh_messages(db::DbConnection& connection,
                                                                            const Revisions& revisions) {
  std::string key = key_of(revisions, {"messages"});
  if (learning_key_ == key) return std::optional<MessageGrowth>();
  std::string rewrite_key = key_of(revisions, {db::kMessagesRewrittenRevision});

  if (learning_key_ && messages_key_ == rewrite_key) {
    auto added = LUMORA_TRY(conversations::load_messages_after_rowid(connection, message_tail_.max_rowid));
    const std::int64_t count = LUMORA_TRY(db::query_count(connection, kMessageCountSql));
    const bool appends = added.empty() || added.front().message.created_at >= message_tail_.last_created_at;
    if (appends && count == message_tail_.count + static_cast<std::int64_t>(added.size())) {
      auto learning = LUMORA_TRY(conversations::load_numbered_learning_messages(connection, message_tail_.max_rowid));
      MessageGrowth growth{.previous_key = *std::exchange(learning_key_, std::nullopt),
                           .after_rowid = message_tail_.max_rowid,
                           .conversation_ids = {}};
      for (const auto& numbered : added) {
        growth.conversation_ids.insert(numbered.message.conversation_id);
        message_tail_.max_rowid = std::max(message_tail_.max_rowid, numbered.rowid);
        message_tail_.last_created_at = numbered.message.created_at;
      }
      for (auto& numbered : learning) learning_messages_.push_back(std::move(numbered.message));
      message_tail_.count = count;
      learning_key_ = std::move(key);
      return std::optional<MessageGrowth>(std::move(growth));
    }
  }

  // Unkeyed until the whole list is read again.
  learning_key_.reset();
  messages_key_.reset();
  auto tail = db::query_single_row(connection, kMessageTailSql, {}, [](const db::Row& row) -> db::DbResult<MessageTail> {
    MessageTail read;
    read.max_rowid = LUMORA_TRY(row.column_int(0));
    read.last_created_at = LUMORA_TRY(row.column_text(1));
    read.count = LUMORA_TRY(row.column_int(2));
    return read;
  });
  if (!tail) return fail(db::db_error_text(tail.error()));
  auto learning = LUMORA_TRY(conversations::load_numbered_learning_messages(connection));
  learning_messages_.clear();
  learning_messages_.reserve(learning.size());
  for (auto& numbered : learning) learning_messages_.push_back(std::move(numbered.message));
  message_tail_ = std::move(*tail);
  messages_key_ = std::move(rewrite_key);
  learning_key_ = std::move(key);
  return std::optional<MessageGrowth>();
}

Status PollCache::refresh_shown_messages(db::DbConnection& connection, const Revisions& revisions,
                                         const std::optional<MessageGrowth>& growth) {
  Piece& piece = app_pieces_[kMessages];
  std::string key = key_of(revisions, {"messages", db::kMessagesRewrittenRevision, "stores"});
  if (piece.key == key) return {};
  std::string messages_key = key_of(revisions, {"messages"});
  std::string base = key_of(revisions, {db::kMessagesRewrittenRevision, "stores"});
  const bool grows = growth && shown_key_ == growth->previous_key && shown_base_ == base;

  // Unkeyed while the held list changes.
  piece.key.reset();
  shown_key_.reset();
  std::vector<conversations::NumberedMessage> fresh;
  if (grows) {
    std::vector<std::string> ids(growth->conversation_ids.begin(), growth->conversation_ids.end());
    fresh = LUMORA_TRY(conversations::load_numbered_snapshot_messages(connection, ids));
    for (const auto& id : ids) {
      auto held = shown_places_.find(id);
      if (held == shown_places_.end()) continue;
      for (const auto& place : held->second) shown_messages_.erase(place);
      shown_places_.erase(held);
    }
  } else {
    fresh = LUMORA_TRY(conversations::load_numbered_snapshot_messages(connection));
    shown_messages_.clear();
    shown_places_.clear();
  }
  for (auto& numbered : fresh) {
    MessagePlace place(numbered.message.created_at, numbered.rowid);
    ShownMessage shown{.conversation_id = numbered.message.conversation_id, .json = {}};
    json::Codec<conversations::ConversationMessage>::write(shown.json, numbered.message);
    shown_places_[shown.conversation_id].push_back(place);
    shown_messages_.insert_or_assign(std::move(place), std::move(shown));
  }

  std::size_t size = 2;
  for (const auto& [place, shown] : shown_messages_) size += shown.json.size() + 1;
  std::string json;
  json.reserve(size);
  json.push_back('[');
  for (const auto& [place, shown] : shown_messages_) {
    if (json.size() > 1) json.push_back(',');
    json += shown.json;
  }
  json.push_back(']');
  piece.json = std::move(json);
  shown_key_ = std::move(messages_key);
  shown_base_ = std::move(base);
  piece.key = std::move(key);
  return {};
}

// The summaries held are read again only for the conversations whose own row
// changed (its stamp) or that received messages, while messages only grew;
// otherwise, or when most of them changed, the whole list is read again.
Status PollCache::refresh_conversations(db::DbConnection& connection, const Revisions& revisions,
                                        const std::optional<MessageGrowth>& growth) {
  Piece& piece = app_pieces_[kConversations];
  std::string key = key_of(revisions, {"conversations", "messages"});
  if (piece.key == key) return {};
  const std::string& messages_key = *learning_key_;
  const bool messages_held = conversations_messages_key_ == messages_key ||
                             (growth && conversations_messages_key_ == growth->previous_key);

  auto stamps = LUMORA_TRY(conversations::load_conversation_stamps(connection));
  std::vector<std::string> stale;
  if (piece.key && messages_held) {
    for (const auto& stamp : stamps) {
      auto held = held_conversations_.find(stamp.id);
      if (held == held_conversations_.end() || held->second.row_text != stamp.row_text ||
          (growth && growth->conversation_ids.contains(stamp.id))) {
        stale.push_back(stamp.id);
      }
    }
  }
  const bool whole = !piece.key || !messages_held || stale.size() * 2 > stamps.size();
  std::vector<conversations::ConversationSummary> fresh =
      whole ? LUMORA_TRY(conversations::load_conversation_summaries(connection))
            : LUMORA_TRY(conversations::load_conversation_summaries_of(connection, stale));

  // Unkeyed while the held summaries change.
  piece.key.reset();
  conversations_messages_key_.reset();
  if (whole) held_conversations_.clear();
  for (auto& summary : fresh) {
    std::string id = summary.id;
    held_conversations_[std::move(id)].summary = std::move(summary);
  }
  std::vector<conversations::ConversationSummary> list;
  list.reserve(stamps.size());
  std::unordered_map<std::string, HeldConversation> kept;
  kept.reserve(stamps.size());
  for (auto& stamp : stamps) {
    auto held = held_conversations_.find(stamp.id);
    if (held == held_conversations_.end()) return fail("conversation " + stamp.id + " vanished during the read");
    held->second.row_text = std::move(stamp.row_text);
    list.push_back(held->second.summary);
    kept.insert(held_conversations_.extract(held));
  }
  std::string json = json::to_text(list);
  held_conversations_ = std::move(kept);
  conversations_ = std::move(list);
  piece.json = std::move(json);
  conversations_messages_key_ = messages_key;
  piece.key = std::move(key);
  return {};
}

// Each count is taken again when its table or the date moved; the two over
// messages instead grow by the new messages when those are the only change
// since they were taken.
Status PollCache::refresh_dashboard(db::DbConnection& connection, const Revisions& revisions,
                                    const PollInputs& inputs, const std::optional<MessageGrowth>& growth) {
  Piece& piece = app_pieces_[kStats];
  bool changed = !piece.key.has_value();
  for (std::size_t i = 0; i < kDashboardCountTotal; ++i) {
    std::string key = key_of(revisions, {dashboard_count_table(i)}) + inputs.today;
    if (count_keys_[i] == key) continue;
    // Unkeyed until the text is written again, whatever happens in between.
    piece.key.reset();
    changed = true;
    std::optional<std::int64_t> gain;
    if (growth && count_keys_[i] == growth->previous_key + inputs.today) {
      gain = LUMORA_TRY(dashboard_count_growth(connection, i, growth->after_rowid, inputs.today));
    }
    const std::int64_t value = gain ? counts_[i] + *gain : LUMORA_TRY(load_dashboard_count(connection, i, inputs.today));
    counts_[i] = value;
    count_keys_[i] = std::move(key);
  }
  if (!changed) return {};
  piece.json = json::to_text(dashboard_stats_of(counts_));
  piece.key = std::string("built");
  return {};
}

// The running sum grows by the usage rows after the last id summed while the
// date holds and no audit row arrived out of id order; else it starts over.
Status PollCache::refresh_token_usage(db::DbConnection& connection, const Revisions& revisions,
                                      const PollInputs& inputs) {
  Piece& piece = app_pieces_[kTokenUsage];
  std::string key = key_of(revisions, {"audit_events", db::kAuditReorderedRevision}) + inputs.today;
  if (piece.key == key) return {};
  std::string sum_key = key_of(revisions, {db::kAuditReorderedRevision}) + inputs.today;
  const std::int64_t high_id = revision_of(revisions, db::kAuditHighIdRevision);

  const bool continues = piece.key && token_usage_key_ == sum_key && high_id >= 0;
  ai_model_center::AiUsageSummary summary = continues ? token_usage_ : ai_model_center::AiUsageSummary{};
  auto rows = LUMORA_TRY(ai_model_center::load_usage_rows_after(
      connection, continues ? token_usage_through_id_ : ai_model_center::kAllUsageRows));
  ai_model_center::add_ai_usage(summary, rows, inputs.today);
  std::string json = json::to_text(summary);

  token_usage_ = std::move(summary);
  token_usage_through_id_ = high_id;
  // Without a high id the sum cannot be continued: leave it unkeyed.
  token_usage_key_ = high_id >= 0 ? std::optional<std::string>(std::move(sum_key)) : std::nullopt;
  piece.json = std::move(json);
  piece.key = std::move(key);
  return {};
}

void PollCache::append_app(std::string& out) const {
  std::size_t size = out.size() + 64;
  for (const auto& piece : app_pieces_) size += piece.json.size() + 32;
  out.reserve(size + operations_.json.size());
  out.push_back('{');
  std::size_t index = 0;
  json::detail::for_each_field(json::Codec<AppSnapshot>::kSpec, [&](const auto& field) {
    if (index > 0) out.push_back(',');
    json::write_string(out, field.key);
    out.push_back(':');
    out += app_pieces_[index].json;
    ++index;
  });
  out.push_back('}');
}

std::string PollCache::assemble() const {
  std::string out = "{\"app\":";
  append_app(out);
  out += ",\"operations\":";
  out += operations_.json;
  out.push_back('}');
  return out;
}

}  // namespace lumora::app
