#include "app/poll_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <set>
#include <span>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "ai_model_center/settings.h"
#include "app/app_snapshot.h"
#include "app/poll_cache_members.h"
#include "app/poll_start_copy.h"
#include "approvals/approval_channels.h"
#include "common/hashing.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "customer/learning_candidates.h"
#include "db/row_list.h"
#include "db/schema/list_item_changes.h"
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

using namespace poll_members;

namespace {

// Writes the approval channels that enabled accounts still lack, before an
// answer is read. A refused write (a full disk, a busy file) leaves them to
// the next answer: the answer of a command whose change is committed must
// not turn into an error that tells the seller nothing was saved.
void ensure_channels_before_reading(db::DbConnection& connection) {
  (void)approvals::ensure_prescription_approval_channels(connection);
}

constexpr std::string_view kRevisionsSql = "SELECT name, revision FROM snapshot_revisions";
// Each a single MAX, which SQLite answers from the end of an index.
constexpr std::string_view kMaxRowidSql = "SELECT COALESCE(MAX(rowid), 0) FROM messages";
constexpr std::string_view kLastCreatedAtSql = "SELECT COALESCE(MAX(created_at), '') FROM messages";
constexpr std::string_view kLastTailCutSql = "SELECT COALESCE(MAX(cut), 0) FROM message_tail_cuts";
constexpr std::string_view kLastRemovalSql = "SELECT COALESCE(MAX(change), 0) FROM message_removals";
constexpr std::string_view kLastUpdateSql = "SELECT COALESCE(MAX(change), 0) FROM message_updates";
// The oldest of the rows above rowid ?1 by the list order.
constexpr std::string_view kFirstAddedCreatedAtSql =
    "SELECT created_at FROM messages WHERE rowid > ?1 ORDER BY +created_at ASC LIMIT 1";

// A conversation written without an id marks a NULL key, which names nothing to list.
constexpr std::string_view kChangedConversationsSql =
    "SELECT conversation_id, change FROM conversation_changes WHERE change > ?1 AND conversation_id IS NOT NULL";
constexpr std::string_view kLatestChangeSql = "SELECT COALESCE(MAX(change), 0) FROM conversation_changes";
// The conversations messages were removed from after removal ?1.
constexpr std::string_view kRemovalsAfterSql =
    "SELECT DISTINCT conversation_id FROM message_removals WHERE change > ?1 AND conversation_id IS NOT NULL";

constexpr std::string_view kLatestListChangeSql = "SELECT COALESCE(MAX(change), 0) FROM list_item_changes";

// Begins the key of the running usage sums: calls are the rows whose usage is an object.
constexpr std::string_view kUsageSumsCount = "usage-objects;";

// Of a kept copy's size, what one more conversation read again before the
// copy is written again stands for (a copy of 16 MB, about 100,000 tallied
// answers, waits for 256 more).
constexpr std::size_t kCopyBytesPerReread = 64 * 1024;

// The tables the conversation list and the message list read.
constexpr std::array<std::string_view, 3> kConversationListTables = {"conversations", "messages", "stores"};

static_assert(kDashboardCountTotal == std::tuple_size_v<decltype(DashboardCounts{})>);

db::DbResult<std::pair<std::string, std::int64_t>> read_revision_row(const db::Row& row) {
  auto name = LUMORA_TRY(row.column_text(0));
  auto revision = LUMORA_TRY(row.column_int(1));
  return std::pair(std::move(name), revision);
}

db::DbResult<std::pair<std::string, std::int64_t>> read_change_row(const db::Row& row) {
  auto id = LUMORA_TRY(row.column_text(0));
  auto change = LUMORA_TRY(row.column_int(1));
  return std::pair(std::move(id), change);
}

Result<Revisions> load_revisions(db::DbConnection& connection) {
  auto rows = LUMORA_TRY(db::query_rows(connection, kRevisionsSql, read_revision_row));
  return Revisions(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

std::string key_of(const Revisions& revisions, std::initializer_list<std::string_view> names) {
  return poll_members::key_of(revisions, std::span<const std::string_view>(names.begin(), names.size()));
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

// Writes the JSON list of the items' texts over `out`'s previous text, so
// that its memory is reused rather than asked anew (a list of tens of
// megabytes costs more in fresh pages than in copying); a text that must
// grow is given its whole size at once, not grown step by step into ever
// larger fresh blocks.
template <class Items, class Text>
void write_list(std::string& out, const Items& items, Text&& text) {
  std::size_t size = 2;
  for (const auto& item : items) size += text(item).size() + 1;
  out.clear();
  out.reserve(size);
  out.push_back('[');
  for (const auto& item : items) {
    if (out.size() > 1) out.push_back(',');
    out += text(item);
  }
  out.push_back(']');
}

// The JSON list of `items`, the same text as json::to_text of it, with each
// item's id and place in the text kept in `list`.
template <class List, class Item>
std::string keep_items(List& list, const std::vector<Item>& items) {
  list.ids.clear();
  list.spans.clear();
  list.places.clear();
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out.push_back(',');
    const std::size_t start = out.size();
    json::Codec<Item>::write(out, item);
    list.places.emplace(item.id, list.ids.size());
    list.ids.push_back(item.id);
    list.spans.emplace_back(start, out.size() - start);
  }
  out.push_back(']');
  return out;
}

// Rebuilds the section when its key moved; `build` returns the new JSON text.
template <class Section, class Build>
Status refresh_section(Section& section, std::string key, Build&& build) {
  if (section.key == key) return {};
  std::string json = LUMORA_TRY(build());
  section.set(std::move(json));
  section.key = std::move(key);
  return {};
}

// Takes a record list's section from the kept copy when it was read under
// `key` (none of whose counters is missing); false when it was not.
template <class Section, class List>
bool take_copied_list(Section& section, List& list, std::optional<PollStartCopy::KeptList>& copied,
                      const std::string& key) {
  if (!copied || copied->key != key || key.find("=-1;") != std::string::npos) return false;
  list.ids = std::move(copied->ids);
  list.spans = std::move(copied->spans);
  list.places.clear();
  for (std::size_t i = 0; i < list.ids.size(); ++i) list.places.emplace(list.ids[i], i);
  section.set(std::move(copied->json));
  section.key = key;
  copied.reset();
  return true;
}

// What the copy keeps of a record list's section: nothing while it is
// unkeyed or was read inside a caller's transaction.
template <class Section, class List>
std::optional<PollStartCopy::KeptList> kept_list_of(const Section& section, const List& list, bool uncommitted) {
  if (!section.key || uncommitted) return std::nullopt;
  return PollStartCopy::KeptList{.key = *section.key, .json = section.json, .ids = list.ids, .spans = list.spans};
}

}  // namespace

PollCache::PollCache() : instance_(uuid_simple(random_uuid_v4()).substr(0, 12)) {}
PollCache::~PollCache() = default;

void PollCache::Section::set(std::string text) {
  json = std::move(text);
  digest = fnv1a64(json);
}

Result<std::string> PollCache::answer(db::DbConnection& connection, const PollInputs& inputs) {
  MutexLock guard(sections_lock_);
  auto outcome = LUMORA_TRY(poll_locked(connection, inputs, std::nullopt));
  return std::move(*outcome.text);
}

Result<std::string> PollCache::app_answer(db::DbConnection& connection, const PollInputs& inputs) {
  MutexLock guard(sections_lock_);
  LUMORA_TRY(poll_locked(connection, inputs, std::nullopt, Written::kNothing));
  std::string out;
  append_app(out);
  return out;
}

Result<PollCache::AnswerSince> PollCache::app_answer_since(db::DbConnection& connection, const PollInputs& inputs,
                                                         std::string_view held_revision) {
  MutexLock guard(sections_lock_);
  AnswerSince answer;
  auto outcome = LUMORA_TRY(poll_locked(connection, inputs, held_revision, Written::kApplication, &answer.delta));
  answer.text = std::move(outcome.text).value_or(std::string());
  return answer;
}

Result<std::string> PollCache::operations_answer(db::DbConnection& connection) {
  if (sqlite3_get_autocommit(connection.handle()) == 0) {
    return operations::serialize_operations_snapshot(LUMORA_TRY(operations::load_operations_snapshot(connection)));
  }
  MutexLock guard(sections_lock_);
  // As in a poll: the missing approval channels are written before the read
  // transaction, inside which the snapshot's own step finds nothing to write.
  ensure_channels_before_reading(connection);
  auto transaction = db::Transaction::begin(connection, db::Transaction::Mode::kDeferred);
  if (!transaction) return fail(db::db_error_text(transaction.error()));
  // The members read again only when the tables they read moved, the drafts by their feed.
  LUMORA_TRY(refresh_operations(connection, LUMORA_TRY(load_revisions(connection))));
  std::string text;
  append_operations(text);
  if (auto done = transaction->commit(); !done) return fail(db::db_error_text(done.error()));
  return text;
}

Result<PollCache::AnswerSince> PollCache::operations_answer_since(db::DbConnection& connection,
                                                                std::string_view held_revision) {
  const std::optional<PollRevision> held = parse_poll_revision(held_revision);
  const char* file = sqlite3_db_filename(connection.handle(), "main");
  if (!held || file == nullptr || *file == '\0' || sqlite3_get_autocommit(connection.handle()) == 0) {
    return AnswerSince{.text = LUMORA_TRY(operations_answer(connection))};
  }
  MutexLock guard(sections_lock_);
  ensure_channels_before_reading(connection);
  auto transaction = db::Transaction::begin(connection, db::Transaction::Mode::kDeferred);
  if (!transaction) return fail(db::db_error_text(transaction.error()));
  LUMORA_TRY(refresh_operations(connection, LUMORA_TRY(load_revisions(connection))));
  PollRevision now;
  add_operations_revision(now);
  AnswerSince answer;
  // A revision of this file, whose drafts' feed has not gone back and whose
  // members are the ones held; the stores the base also names are those of
  // the last poll, so a store added since asks for the whole snapshot.
  if (held->base == fnv1a64(revision_identity(file) + store_ids_text()) && held->draft_change <= now.draft_change &&
      held->operations_digests.size() == now.operations_digests.size()) {
    answer.text = R"({"delta":true,"app":{})";
    LUMORA_TRY(append_operations_delta(connection, *held, now, answer.text));
    answer.text += R"(,"lists":{},"conversations":[],"messages":[],"removed":[],"removed_messages":[],)"
                   R"("updated_messages":[],"customer_messages":[]})";
    answer.delta = true;
  } else {
    append_operations(answer.text);  // the sections just brought up to date
  }
  if (auto done = transaction->commit(); !done) return fail(db::db_error_text(done.error()));
  return answer;
}

Result<command::PollOutcome> PollCache::poll(const std::filesystem::path& database, const PollInputs& inputs,
                                    std::optional<std::string_view> known_revision) {
  MutexLock guard(sections_lock_);
  if (!connection_) connection_.emplace(LUMORA_TRY(db::open_database(database)));
  auto outcome = poll_locked(*connection_, inputs, known_revision);
  if (!outcome) connection_.reset();
  return outcome;
}

Result<command::PollOutcome> PollCache::poll_locked(db::DbConnection& connection, const PollInputs& inputs,
                                                    std::optional<std::string_view> known_revision, Written written,
                                                    bool* delta_written) {
  const bool with_text = written != Written::kNothing;
  std::vector<conversations::ConversationMessage> arrived;
  if (app_sections_.size() != kMemberCount) app_sections_.resize(kMemberCount);
  command::PollOutcome outcome;
  // Missing approval channels are created before the read transaction: a
  // write inside it fails at once when another connection wrote since it
  // began. Inside, the snapshot's own ensure then finds nothing to write.
  ensure_channels_before_reading(connection);
  // Only a committed state is kept in the copy or brought up to date from
  // it: a caller's own transaction may still roll back.
  copy_database_.clear();
  const char* file = sqlite3_db_filename(connection.handle(), "main");
  const bool named = file != nullptr && *file != '\0';
  if (named && sqlite3_get_autocommit(connection.handle()) != 0) copy_database_ = file;
  {
    auto transaction = db::Transaction::begin(connection, db::Transaction::Mode::kDeferred);
    if (!transaction) return fail(db::db_error_text(transaction.error()));
    const Revisions revisions = LUMORA_TRY(load_revisions(connection));
    std::optional<std::string> key = counters_key(revisions, inputs);
    // The same counters and inputs mean the same sections and so the same answer.
    const bool settled = key && settled_key_ == key;
    // The application snapshot's answer is an empty delta rather than none.
    const bool answers_unchanged = written != Written::kApplication;
    if (answers_unchanged && settled && known_revision == settled_revision_) {
      outcome.revision = settled_revision_;
      if (auto done = transaction->commit(); !done) return fail(db::db_error_text(done.error()));
      return outcome;
    }
    if (!settled) {
      settled_key_.reset();
      database_identity_ = revision_identity(file);
      LUMORA_TRY(refresh(connection, revisions, inputs));
      if (copy_due_) keep_start_copy();
      settled_revision_ = key ? poll_revision_text(current_revision(revisions))
                              : instance_ + "-unkeyed-" + std::to_string(++unkeyed_polls_);
      settled_key_ = std::move(key);
    }
    outcome.revision = settled_revision_;
    // Another process's answer of the same state is the same answer.
    if (answers_unchanged && known_revision == outcome.revision) {
      if (auto done = transaction->commit(); !done) return fail(db::db_error_text(done.error()));
      return outcome;
    }
    std::optional<PollRevision> held =
        known_revision && with_text ? parse_poll_revision(*known_revision) : std::nullopt;
    std::optional<PollRevision> now = parse_poll_revision(outcome.revision);
    if (held && now) {
      // The application snapshot's delta leaves the operations snapshot out
      // as if it had not moved.
      if (written == Written::kApplication) {
        now->operations_digests = held->operations_digests;
        now->draft_change = held->draft_change;
      }
      outcome.text = LUMORA_TRY(delta_text(connection, revisions, *held, *now));
      if (delta_written != nullptr) *delta_written = outcome.text.has_value();
      // A whole answer in place of a delta (the stores changed, say) to a
      // holder of this file's state still names the buyers' messages since:
      // the snapshot carries only each conversation's newest, and the
      // holder's alert reads the rest from these.
      if (!outcome.text && written == Written::kPoll && held->file == now->file && messages_follow(*held, *now)) {
        arrived = LUMORA_TRY(customer_messages_since(connection, *held, *now));
      }
    }
    if (auto done = transaction->commit(); !done) return fail(db::db_error_text(done.error()));
  }
  if (written == Written::kApplication && !outcome.text) {
    outcome.text.emplace();
    append_app(*outcome.text);
  }
  if (with_text && !outcome.text) {
    outcome.text = assemble();
    if (!arrived.empty()) {
      outcome.text->pop_back();
      *outcome.text += R"(,"customer_messages":)" + json::to_text(arrived) + '}';
    }
  }
  return outcome;
}

std::optional<std::string> PollCache::counters_key(const Revisions& revisions, const PollInputs& inputs) const {
  // Without a counter some section is rebuilt at every poll.
  for (std::string_view table : db::kRevisedTables) {
    if (!revisions.contains(table)) return std::nullopt;
  }
  std::string key;
  for (const auto& [name, revision] : revisions) key += name + '=' + std::to_string(revision) + ';';
  key += inputs.day_key + ';' + key_flags_text(inputs) + erp_ids_text(inputs);
  return key;
}

// A revision names a state of this file, not of a copy of it. Where no file
// can be told from another (no name, no birth time), it names this cache's:
// only this process answers it with a delta.
std::string PollCache::revision_identity(const char* file) const {
  std::optional<std::string> identity =
      file != nullptr && *file != '\0' ? database_file_identity(file) : std::nullopt;
  return identity ? std::move(*identity) : "cache " + instance_;
}

PollRevision PollCache::current_revision(const Revisions& revisions) const {
  PollRevision revision;
  revision.change = conversations_through_change_;
  revision.list_change = list_items_through_change_;
  revision.message_rowid = message_tail_.max_rowid;
  revision.message_cut = message_tail_.cut;
  revision.message_removal = message_tail_.removal;
  revision.message_update = message_tail_.update;
  revision.base = fnv1a64(database_identity_ + store_ids_text());
  revision.file = fnv1a64(database_identity_);
  revision.activity_base = activity_base(revisions, activity_conversations_);
  revision.audit_high_id = activity_high_id_;
  for (std::size_t member = 0; member < kMemberCount; ++member) {
    if (member != kConversations && member != kMessages) revision.digests.push_back(app_sections_[member].digest);
  }
  add_operations_revision(revision);
  return revision;
}

// The lists hold the conversations of the stores there are, whatever else a
// store's row says (its state and heartbeat move with every reception cycle).
std::string PollCache::store_ids_text() const {
  std::string text = "stores:";
  for (const auto& store : stores_) text += std::to_string(store.id.size()) + ':' + store.id;
  return text;
}

std::uint64_t PollCache::activity_base(const Revisions& revisions, std::span<const std::string> named) const {
  std::string text = key_of(revisions, {db::kAuditReorderedRevision});
  const auto add = [&text](std::string_view part) {
    text += std::to_string(part.size());
    text += ':';
    text += part;
  };
  for (const auto& store : stores_) {
    add(store.id);
    add(store.name);
  }
  text += '|';
  for (const auto& id : named) {
    if (id.empty()) {
      text += '-';
    } else if (const auto* conversation = find_conversation(id)) {
      add(conversation->customer_name);
      add(conversation->store_id);
    } else {
      text += '?';
    }
  }
  return fnv1a64(text);
}

// Rebuilds the section of `member` when its key moved.
template <class Build>
Status PollCache::refresh_member(std::size_t member, std::string key, Build&& build) {
  return refresh_section(app_sections_[member], std::move(key), std::forward<Build>(build));
}

Status PollCache::refresh(db::DbConnection& connection, const Revisions& revisions, const PollInputs& inputs) {
  auto done = refresh_sections(connection, revisions, inputs);
  copied_lists_.reset();  // the refresh after the copy was taken up took what it could
  if (!done) {
    lists_stale_ = true;
    // What is kept by conversation may be half brought up to date: read it
    // whole next time.
    conversations_key_.reset();
    conversation_counts_key_.reset();
    learning_.reset();
    pending_learning_.reset();
  }
  return done;
}

Status PollCache::refresh_sections(db::DbConnection& connection, const Revisions& revisions,
                                   const PollInputs& inputs) {
  // Records other sections are derived from come first.
  LUMORA_TRY(refresh_member(kStores, key_of(revisions, {"stores", "platform_accounts"}), [&]() -> Result<std::string> {
    sections_lock_.assert_held();
    auto loaded = LUMORA_TRY(stores::load_store_summaries(connection));
    std::string json = json::to_text(loaded);
    stores_ = std::move(loaded);
    return json;
  }));
  LUMORA_TRY(refresh_messages(connection, revisions));
  const std::optional<ConversationDelta> delta = LUMORA_TRY(conversation_delta(connection, revisions));
  if (delta) {
    // Which of the conversations read again the copy just taken up listed.
    copy_listed_.clear();
    if (copied_learning_) {
      for (const auto& id : delta->ids) {
        if (held_conversations_.contains(id)) copy_listed_.insert(id);
      }
    }
    // Where the tally counted the conversations read again.
    listed_before_.clear();
    for (const auto& id : delta->ids) {
      if (const auto* conversation = find_conversation(id)) listed_before_.emplace(id, conversation->store_id);
    }
    LUMORA_TRY(refresh_conversations(connection, *delta));
    LUMORA_TRY(refresh_shown_messages(connection, *delta));
    conversations_key_ = key_of(revisions, kConversationListTables);
    if (copy_database_.empty()) {
      lists_uncommitted_ = true;  // read inside a caller's transaction
    } else if (delta->whole) {
      lists_uncommitted_ = false;
      copy_due_ = true;
    } else {
      // A large copy (a long tally) is written again only after as many more
      // conversations were read again as its size tells: it is what the next
      // start reads again that a newer copy would spare.
      reread_since_copy_ += delta->ids.size();
      copy_due_ = copy_due_ ||
                  reread_since_copy_ > held_conversations_.size() / 16 + 16 + copy_bytes_ / kCopyBytesPerReread;
    }
  }
  LUMORA_TRY(refresh_knowledge(connection, revisions));
  LUMORA_TRY(refresh_learning(connection, revisions, delta));
  LUMORA_TRY(refresh_member(kAudit, key_of(revisions, {"audit_events", "stores", "conversations"}),
                            [&]() -> Result<std::string> {
                              sections_lock_.assert_held();
                              auto rows = LUMORA_TRY(load_newest_audit_rows(connection));
                              // Only the conversations the rows name are looked up.
                              std::vector<conversations::ConversationSummary> named;
                              activity_conversations_.clear();
                              for (const auto& row : rows) {
                                const bool of_conversation = row.entity_type == "conversation";
                                activity_conversations_.push_back(of_conversation ? row.entity_id : std::string());
                                if (!of_conversation) continue;
                                if (const auto* found = find_conversation(row.entity_id)) named.push_back(*found);
                              }
                              // Newest first: the first row holds the highest id.
                              activity_high_id_ = rows.empty() ? 0 : rows.front().id;
                              return keep_items(activity_list_, activity_items(rows, stores_, named));
                            }));
  LUMORA_TRY(refresh_dashboard(connection, revisions, inputs, delta));
  LUMORA_TRY(refresh_token_usage(connection, revisions, inputs));
  // Read in the same transaction as the lists it numbers.
  auto latest = db::query_single_row(connection, kLatestListChangeSql, {}, db::int_column0);
  if (!latest) return fail(db::db_error_text(latest.error()));
  list_items_through_change_ = *latest;
  return refresh_table_sections(connection, revisions, inputs);
}

const conversations::ConversationSummary* PollCache::find_conversation(std::string_view id) const {
  auto found = held_conversations_.find(std::string(id));
  return found == held_conversations_.end() ? nullptr : &found->second.summary;
}

customer::LearningTally::FindConversation PollCache::conversation_finder() const {
  return [this](std::string_view id) {
    sections_lock_.assert_held();
    return find_conversation(id);
  };
}

// The sections read straight from their own tables, and the operations snapshot.
Status PollCache::refresh_table_sections(db::DbConnection& connection, const Revisions& revisions,
                                         const PollInputs& inputs) {
  std::string rules_key = key_of(revisions, {"rules"});
  // A new cache takes the rule list from the kept copy while the counter
  // stands; its rules are read at the first change, whole.
  Section& rules_section = app_sections_[kRules];
  if (take_from_copy(&CopiedLists::rules, rules_section, item_lists_[0], rules_key)) {
    rules_.clear();
    rule_texts_.clear();
    rules_through_change_ = -1;
    rules_uncommitted_ = false;
  }
  if (rules_section.key && rules_section.key != rules_key) {
    rules_section.key.reset();
    if (LUMORA_TRY(refresh_changed_rules(connection))) {
      rules_section.key = rules_key;
      rules_uncommitted_ = rules_uncommitted_ || copy_database_.empty();
    }
  }
  LUMORA_TRY(refresh_member(kRules, std::move(rules_key), [&]() -> Result<std::string> {
    sections_lock_.assert_held();
    rules_through_change_ = -1;
    auto rules = LUMORA_TRY(pipeline::load_rules(connection));
    std::string json = keep_items(item_lists_[0], rules);
    rule_texts_.clear();
    for (const auto& [offset, length] : item_lists_[0].spans) rule_texts_.push_back(json.substr(offset, length));
    rules_ = std::move(rules);
    rules_through_change_ = list_items_through_change_;
    // Read inside a caller's transaction, it may never be committed.
    rules_uncommitted_ = copy_database_.empty();
    return json;
  }));
  LUMORA_TRY(refresh_member(kReplacements, key_of(revisions, {"replacements"}), [&]() -> Result<std::string> {
    sections_lock_.assert_held();
    return keep_items(item_lists_[2], LUMORA_TRY(pipeline::load_replacements(connection)));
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
  std::string products_key = key_of(revisions, {"products"});
  if (take_from_copy(&CopiedLists::products, app_sections_[kProducts], item_lists_[3], products_key)) {
    products_uncommitted_ = false;
  }
  LUMORA_TRY(refresh_member(kProducts, std::move(products_key), [&]() -> Result<std::string> {
    sections_lock_.assert_held();
    products_uncommitted_ = copy_database_.empty();
    return keep_items(item_lists_[3], LUMORA_TRY(operations::query_products(connection)));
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

  return refresh_operations(connection, revisions);
}

bool PollCache::take_from_copy(std::optional<PollStartCopy::KeptList> CopiedLists::*list, Section& section,
                               ItemList& items, const std::string& key) {
  if (!copied_lists_ || section.key == key) return false;
  if (take_copied_list(section, items, (*copied_lists_).*list, key)) return true;
  copy_due_ = true;  // the copy's list is of another counter, or it has none
  return false;
}

// A few rules changed, each still in the list and still at its place in
// the order (same priority and time of saving): only they are read again.
Result<bool> PollCache::refresh_changed_rules(db::DbConnection& connection) {
  constexpr std::size_t kMostReadAlone = 32;
  if (rules_through_change_ < 0) return false;
  const std::int64_t through = std::exchange(rules_through_change_, -1);
  auto items = LUMORA_TRY(db::query_rows(connection, kChangedListItemsSql, {db::SqlValue(through)}, db::text_column0));
  std::vector<std::string> ids;
  for (const auto& item : items) {
    if (!item.starts_with("rules:")) continue;
    if (ids.size() == kMostReadAlone) return false;
    ids.push_back(item.substr(6));
  }
  auto fresh = LUMORA_TRY(pipeline::load_rules_of(connection, ids));
  if (fresh.size() != ids.size()) return false;  // some were deleted
  ItemList& list = item_lists_[0];
  for (const auto& rule : fresh) {
    auto found = list.places.find(rule.id);
    if (found == list.places.end()) return false;  // added
    const pipeline::ReplyRule& held = rules_[found->second];
    if (held.priority != rule.priority || held.updated_at != rule.updated_at) return false;  // moved
  }
  for (auto& rule : fresh) {
    const std::size_t at = list.places.at(rule.id);
    rule_texts_[at] = json::to_text(rule);
    rules_[at] = std::move(rule);
  }
  std::string json = "[";
  for (std::size_t at = 0; at < rule_texts_.size(); ++at) {
    if (at > 0) json.push_back(',');
    list.spans[at] = {json.size(), rule_texts_[at].size()};
    json += rule_texts_[at];
  }
  json.push_back(']');
  app_sections_[kRules].set(std::move(json));
  rules_through_change_ = list_items_through_change_;
  return true;
}

// The drafts are read last, after the steps that may write.
// Where the messages end, read again when they moved: the revision names it.
Status PollCache::refresh_messages(db::DbConnection& connection, const Revisions& revisions) {
  std::string key = key_of(revisions, {"messages"});
  if (messages_key_ == key) return {};
  std::string rewrite_key = key_of(revisions, {db::kMessagesRewrittenRevision});
  messages_key_.reset();

  auto max_rowid = db::query_single_row(connection, kMaxRowidSql, {}, db::int_column0);
  if (!max_rowid) return fail(db::db_error_text(max_rowid.error()));
  auto last_created_at = db::query_single_row(connection, kLastCreatedAtSql, {}, db::text_column0);
  if (!last_created_at) return fail(db::db_error_text(last_created_at.error()));
  auto cut = db::query_single_row(connection, kLastTailCutSql, {}, db::int_column0);
  if (!cut) return fail(db::db_error_text(cut.error()));
  auto removal = db::query_single_row(connection, kLastRemovalSql, {}, db::int_column0);
  if (!removal) return fail(db::db_error_text(removal.error()));
  auto update = db::query_single_row(connection, kLastUpdateSql, {}, db::int_column0);
  if (!update) return fail(db::db_error_text(update.error()));
  message_tail_ = MessageTail{.max_rowid = *max_rowid,
                              .last_created_at = std::move(*last_created_at),
                              .cut = *cut,
                              .removal = *removal,
                              .update = *update,
                              .reshape = revision_of(revisions, db::kMessagesReshapedRevision)};
  message_tail_uncommitted_ = copy_database_.empty();
  rewrite_key_ = std::move(rewrite_key);
  messages_key_ = std::move(key);
  return {};
}

// Read again: every conversation when nothing is held or a store came or
// went (a store gone takes its conversations from the list at once), else the
// conversations the change feed names since the last read, or all of them
// when those are most.
Result<std::optional<PollCache::ConversationDelta>> PollCache::conversation_delta(db::DbConnection& connection,
                                                                                  const Revisions& revisions) {
  std::string key = key_of(revisions, kConversationListTables);
  if (conversations_key_ == key) return std::optional<ConversationDelta>();
  std::string base = store_ids_text();
  bool held = conversations_key_.has_value() && conversations_base_ == base;
  conversations_key_.reset();
  conversations_base_ = std::move(base);
  if (!held && !start_copy_tried_ && !copy_database_.empty()) {
    start_copy_tried_ = true;
    held = LUMORA_TRY(restore_start_copy(connection));
  }

  ConversationDelta delta;
  if (held) {
    auto changes = LUMORA_TRY(db::query_rows(connection, kChangedConversationsSql,
                                             {db::SqlValue(conversations_through_change_)}, read_change_row));
    if (changes.size() * 2 <= held_conversations_.size()) {
      delta.whole = false;
      for (auto& [id, change] : changes) {
        conversations_through_change_ = std::max(conversations_through_change_, change);
        delta.ids.push_back(std::move(id));
      }
      return std::optional<ConversationDelta>(std::move(delta));
    }
  }
  auto latest = db::query_single_row(connection, kLatestChangeSql, {}, db::int_column0);
  if (!latest) return fail(db::db_error_text(latest.error()));
  conversations_through_change_ = *latest;
  return std::optional<ConversationDelta>(std::move(delta));
}

Result<bool> PollCache::restore_start_copy(db::DbConnection& connection) {
  std::optional<PollStartCopy> copy = read_poll_start_copy(copy_database_);
  if (!copy || copy->base != conversations_base_) return false;
  auto latest = db::query_single_row(connection, kLatestChangeSql, {}, db::int_column0);
  if (!latest) return fail(db::db_error_text(latest.error()));
  if (copy->change > *latest) return false;  // of a state this file never reached, or left

  held_conversations_.clear();
  conversation_order_.clear();
  shown_messages_.clear();
  shown_places_.clear();
  auto drop = [this] {
    sections_lock_.assert_held();
    held_conversations_.clear();
    conversation_order_.clear();
    return false;
  };
  for (auto& [summary, json] : copy->conversations) {
    ListPlace place(summary.updated_at, summary.id);
    std::string id = summary.id;
    auto [held, added] = held_conversations_.try_emplace(
        std::move(id), HeldConversation{.summary = std::move(summary), .json = std::move(json)});
    if (!added || !conversation_order_.emplace(std::move(place), &held->second).second) return drop();
  }
  for (auto& message : copy->messages) {
    MessagePlace place(std::move(message.created_at), message.rowid);
    if (!held_conversations_.contains(message.conversation_id) || shown_messages_.contains(place)) {
      shown_messages_.clear();
      shown_places_.clear();
      return drop();
    }
    shown_places_[message.conversation_id].push_back(place);
    shown_messages_.emplace(std::move(place), ShownMessage{.id = std::move(message.id),
                                                           .conversation_id = std::move(message.conversation_id),
                                                           .json = std::move(message.json)});
  }
  // The copy names the day its facts were read on (a day key, whose date
  // comes first); they are read again when the day moved, in date or zone.
  conversation_counts_.assign(copy->counts_today.substr(0, 10), std::move(copy->facts));
  conversation_counts_key_ = std::move(copy->counts_today);
  conversations_through_change_ = copy->change;
  copied_learning_ = std::move(copy->learning);
  copied_usage_ = std::move(copy->usage);
  copied_lists_ = CopiedLists{
      .knowledge = std::move(copy->knowledge), .rules = std::move(copy->rules), .products = std::move(copy->products)};
  reread_since_copy_ = 0;
  lists_stale_ = true;
  return true;
}

void PollCache::keep_start_copy() {
  copy_due_ = false;
  reread_since_copy_ = 0;
  std::optional<std::string> identity = database_file_identity(copy_database_);
  if (!identity || lists_uncommitted_) return;
  write_lists();  // the two lists' texts tell the size
  PollStartCopyWriter writer(*identity, conversations_base_, conversations_through_change_, conversation_order_.size(),
                             2 * app_sections_[kConversations].json.size() + app_sections_[kMessages].json.size() +
                                 96 * shown_messages_.size());
  for (const auto& [place, held] : conversation_order_) writer.add_conversation(held->summary, held->json);
  writer.begin_messages(shown_messages_.size());
  for (const auto& [place, shown] : shown_messages_) {
    writer.add_message(place.first, place.second, shown.id, shown.conversation_id, shown.json);
  }
  // The tally and the sum as they stand, when they were brought up to date
  // (a failed count leaves them unkeyed).
  // A tally still waiting in the copy it came from goes on as it is: its
  // answers are those of the messages up to now (its latest questions may
  // be older, and a changed conversation is always counted again whole).
  std::optional<PollStartCopy::Learning> learning;
  if (pending_learning_) {
    learning = *pending_learning_;
    learning->rewrite_key = rewrite_key_.value_or("");
    learning->max_rowid = message_tail_.max_rowid;
    learning->last_created_at = message_tail_.last_created_at;
  } else if (learning_ && learning_knowledge_key_ && app_sections_[kLearningCandidates].key) {
    learning = PollStartCopy::Learning{};
    learning->knowledge_key = *learning_knowledge_key_;
    learning->candidates = app_sections_[kLearningCandidates].json;
    learning->shown = learning_shown_;
    learning->tally = learning_tally_text(learning_->kept(), &learning->counted);
    learning->rewrite_key = rewrite_key_.value_or("");
    learning->max_rowid = message_tail_.max_rowid;
    learning->last_created_at = message_tail_.last_created_at;
  }
  std::optional<PollStartCopy::Usage> usage;
  if (token_usage_key_) {
    usage = PollStartCopy::Usage{
        .key = *token_usage_key_, .through_id = token_usage_through_id_, .summary = token_usage_};
  }
  const auto knowledge = kept_list_of(app_sections_[kKnowledge], item_lists_[1], knowledge_uncommitted_);
  const auto rules = kept_list_of(app_sections_[kRules], item_lists_[0], rules_uncommitted_);
  const auto products = kept_list_of(app_sections_[kProducts], item_lists_[3], products_uncommitted_);
  static const ConversationCounts::FactsById kNoFacts;
  std::string text = conversation_counts_key_ ? writer.finish(*conversation_counts_key_, conversation_counts_.facts(),
                                                              learning, usage, knowledge, rules, products)
                                              : writer.finish("", kNoFacts, learning, usage, knowledge, rules, products);
  write_poll_start_copy(copy_database_, text);
  copy_bytes_ = text.size();
}

Status PollCache::refresh_conversations(db::DbConnection& connection, const ConversationDelta& delta) {
  Section& section = app_sections_[kConversations];
  section.key.reset();
  std::vector<conversations::ConversationSummary> fresh =
      delta.whole ? LUMORA_TRY(conversations::load_conversation_summaries(connection))
                  : LUMORA_TRY(conversations::load_conversation_summaries_of(connection, delta.ids));
  if (delta.whole) {
    held_conversations_.clear();
    conversation_order_.clear();
  } else {
    for (const auto& id : delta.ids) {
      auto held = held_conversations_.find(id);
      if (held == held_conversations_.end()) continue;
      conversation_order_.erase(ListPlace(held->second.summary.updated_at, id));
      held_conversations_.erase(held);
    }
  }
  for (auto& summary : fresh) {
    HeldConversation fresh_held;
    json::Codec<conversations::ConversationSummary>::write(fresh_held.json, summary);
    ListPlace place(summary.updated_at, summary.id);
    std::string id = summary.id;
    fresh_held.summary = std::move(summary);
    // Elements of the map keep their address until erased.
    auto [held, added] = held_conversations_.insert_or_assign(std::move(id), std::move(fresh_held));
    conversation_order_.insert_or_assign(std::move(place), &held->second);
  }

  lists_stale_ = true;
  section.key = std::string("kept");
  return {};
}

Status PollCache::refresh_shown_messages(db::DbConnection& connection, const ConversationDelta& delta) {
  Section& section = app_sections_[kMessages];
  section.key.reset();
  std::vector<conversations::NumberedMessage> fresh;
  if (delta.whole) {
    fresh = LUMORA_TRY(conversations::load_numbered_snapshot_messages(connection));
    shown_messages_.clear();
    shown_places_.clear();
  } else {
    fresh = LUMORA_TRY(conversations::load_numbered_snapshot_messages(connection, delta.ids));
    for (const auto& id : delta.ids) {
      auto held = shown_places_.find(id);
      if (held == shown_places_.end()) continue;
      for (const auto& place : held->second) shown_messages_.erase(place);
      shown_places_.erase(held);
    }
  }
  for (auto& numbered : fresh) {
    MessagePlace place(numbered.message.created_at, numbered.rowid);
    ShownMessage shown{.id = numbered.message.id, .conversation_id = numbered.message.conversation_id, .json = {}};
    json::Codec<conversations::ConversationMessage>::write(shown.json, numbered.message);
    shown_places_[shown.conversation_id].push_back(place);
    shown_messages_.insert_or_assign(std::move(place), std::move(shown));
  }

  lists_stale_ = true;
  section.key = std::string("kept");
  return {};
}

// The tally is kept by conversation: the conversations the lists read again
// are counted again (every one when the lists were read whole), and a
// knowledge edit weighs again only the groups it names. A new cache takes
// the tally up from the kept copy together with the lists; while the
// copy's candidates still hold, its tally is read only at the next change.
// The candidates are taken again whenever a conversation moved (their names).
Status PollCache::refresh_learning(db::DbConnection& connection, const Revisions& revisions,
                                   const std::optional<ConversationDelta>& delta) {
  Section& section = app_sections_[kLearningCandidates];
  std::optional<PollStartCopy::Learning> copied = std::exchange(copied_learning_, std::nullopt);
  std::string key = key_of(revisions, {"conversations", "messages", "knowledge"});
  if ((learning_ || pending_learning_) && !delta && section.key == key) return {};
  section.key.reset();
  const std::optional<MessageTail> tail = std::exchange(learning_tail_, std::nullopt);
  std::string knowledge_key = key_of(revisions, {"knowledge"});
  const customer::LearningTally::FindConversation find = conversation_finder();
  const auto count = [&](customer::LearningTally& tally, const std::optional<std::vector<std::string>>& ids) {
    sections_lock_.assert_held();
    if (ids) {
      for (const auto& id : *ids) tally.forget(id);
    }
    return conversations::visit_learning_messages(connection, ids, [&](conversations::NumberedMessage numbered) {
      sections_lock_.assert_held();
      tally.add(numbered.message, {.created_at = numbered.message.created_at, .number = numbered.rowid}, find);
    });
  };

  if (!learning_ && copied && delta && !delta->whole) {
    // The lists came from the copy too: its tally is of the same
    // conversations. Its candidates hold while the knowledge stands, the
    // customers they name keep their names and the conversations read again
    // count what they counted then; the tally waits.
    bool holds = copied->knowledge_key == knowledge_key &&
                 std::all_of(copied->shown.begin(), copied->shown.end(), [&](const auto& shown) {
                   sections_lock_.assert_held();
                   const auto* conversation = find_conversation(shown.first);
                   return conversation ? conversation->customer_name == shown.second : shown.second.empty();
                 });
    if (holds) holds = LUMORA_TRY(copied_answers_stand(connection, *copied, delta->ids));
    pending_ids_ = delta->ids;
    pending_learning_ = std::move(copied);
    if (holds) {
      learning_shown_ = pending_learning_->shown;
      section.set(pending_learning_->candidates);
      section.key = std::move(key);
      learning_knowledge_key_ = std::move(knowledge_key);
      return {};
    }
  }

  // A failure half-way leaves no tally: counted anew next time.
  const auto fresh_count = [&](const std::optional<std::vector<std::string>>& ids) -> Status {
    sections_lock_.assert_held();
    auto counted = count(*learning_, ids);
    if (!counted) learning_.reset();
    return counted;
  };
  std::optional<PollStartCopy::Learning> pending = std::exchange(pending_learning_, std::nullopt);
  std::optional<customer::LearningTally::Kept> taken_up;
  if (pending && !(delta && delta->whole)) taken_up = parse_learning_tally(pending->tally);
  if (taken_up || !learning_ || pending || (delta && delta->whole) || learning_knowledge_key_ != knowledge_key) {
    LUMORA_TRY(hold_knowledge(connection));
  }
  if (taken_up) {
    learning_.emplace(knowledge_);
    learning_->restore(*std::move(taken_up));
    if (delta) pending_ids_.insert(pending_ids_.end(), delta->ids.begin(), delta->ids.end());
    std::sort(pending_ids_.begin(), pending_ids_.end());
    pending_ids_.erase(std::unique(pending_ids_.begin(), pending_ids_.end()), pending_ids_.end());
    LUMORA_TRY(fresh_count(std::exchange(pending_ids_, {})));
  } else if (!learning_ || pending || (delta && delta->whole)) {
    learning_.emplace(knowledge_);
    LUMORA_TRY(fresh_count(std::nullopt));
  } else {
    if (learning_knowledge_key_ != knowledge_key) learning_->set_knowledge(knowledge_);
    if (delta) {
      std::vector<std::string> recount = delta->ids;
      if (tail) {
        auto extended = extend_learning(connection, *tail, delta->ids);
        if (!extended) {
          learning_.reset();
          return fail(std::move(extended.error()));
        }
        recount = std::move(*extended);
      }
      if (!recount.empty()) LUMORA_TRY(fresh_count(recount));
    }
  }
  learning_knowledge_key_ = std::move(knowledge_key);
  if (!copy_database_.empty() && !message_tail_uncommitted_) {
    learning_tail_ = message_tail_;
  }
  std::vector<customer::LearningCandidate> candidates = learning_->candidates(find);
  learning_shown_.clear();
  for (const auto& candidate : candidates) learning_shown_.emplace_back(candidate.conversation_id, candidate.customer_name);
  section.set(json::to_text(candidates));
  section.key = std::move(key);
  return {};
}

// A conversation whose new messages all come after the ones it counted, in
// the list order, adds them to what it counted: an answer counts for the
// latest question before it, which is its conversation's latest counted one
// or a new one. While only statuses were updated in place, an answer sent
// counts the same, a cancelled one no more, and a message that can be no
// answer nor question nothing; any other change in place, a message removed
// or replaced, a rowid freed, a conversation that moved store or was not
// listed is counted again as before.
Result<std::vector<std::string>> PollCache::extend_learning(db::DbConnection& connection, const MessageTail& then,
                                                            const std::vector<std::string>& ids) {
  if (then.cut != message_tail_.cut || then.max_rowid > message_tail_.max_rowid || then.reshape < 0 ||
      then.reshape != message_tail_.reshape) {
    return ids;
  }
  std::unordered_set<std::string> recount;
  if (then.removal != message_tail_.removal) {
    auto removed =
        LUMORA_TRY(db::query_rows(connection, kRemovalsAfterSql, {db::SqlValue(then.removal)}, db::text_column0));
    recount.insert(std::make_move_iterator(removed.begin()), std::make_move_iterator(removed.end()));
  }
  if (then.update != message_tail_.update) {
    for (const auto& numbered : LUMORA_TRY(conversations::load_updated_rows(connection, then.update))) {
      if (numbered.rowid > then.max_rowid) continue;  // stored since: read with the new ones
      // A row gone (replaced by an insert of its id or key) was no update in place.
      if (!numbered.message) return ids;
      const auto taken = learning_->take_update(
          *numbered.message, {.created_at = numbered.message->created_at, .number = numbered.rowid});
      if (taken == customer::LearningTally::Update::kUnknown) return ids;
    }
  }
  std::vector<std::string> extended;
  for (const auto& id : ids) {
    if (recount.contains(id)) continue;
    const conversations::ConversationSummary* now = find_conversation(id);
    auto before = listed_before_.find(id);
    if (now == nullptr || before == listed_before_.end() || before->second != now->store_id) {
      recount.insert(id);
    } else {
      extended.push_back(id);
    }
  }
  if (!extended.empty()) {
    auto added = LUMORA_TRY(conversations::load_learning_messages_after(connection, extended, then.max_rowid));
    // The oldest new one of each conversation must come after its newest counted one.
    std::unordered_map<std::string_view, customer::LearningTally::Place> first_added;
    for (const auto& numbered : added) {
      first_added.try_emplace(numbered.message.conversation_id,
                              customer::LearningTally::Place{numbered.message.created_at, numbered.rowid});
    }
    for (const auto& [id, first] : first_added) {
      auto latest = LUMORA_TRY(conversations::latest_learning_place(connection, id, then.max_rowid));
      if (latest && !(customer::LearningTally::Place{latest->created_at, latest->rowid} < first)) {
        recount.emplace(id);
      }
    }
    const customer::LearningTally::FindConversation find = conversation_finder();
    for (const auto& numbered : added) {
      if (recount.contains(numbered.message.conversation_id)) continue;
      learning_->add(numbered.message, {.created_at = numbered.message.created_at, .number = numbered.rowid}, find);
    }
  }
  std::vector<std::string> again;
  for (const auto& id : ids) {
    if (recount.contains(id)) again.push_back(id);
  }
  return again;
}

Result<bool> PollCache::first_added_after(db::DbConnection& connection, std::int64_t after_rowid,
                                          std::string_view last_created_at) {
  auto first_added = db::query_single_row(connection, kFirstAddedCreatedAtSql, {db::SqlValue(after_rowid)},
                                          db::text_column0);
  if (!first_added && !first_added.error().is_no_rows()) return fail(db::db_error_text(first_added.error()));
  return !first_added || *first_added >= last_created_at;
}

Result<bool> PollCache::copied_answers_stand(db::DbConnection& connection, const PollStartCopy::Learning& copied,
                                             const std::vector<std::string>& ids) {
  // While the messages only grew, by no answer, a conversation's answers
  // stand unless it left its store or the list; one that had none then may
  // have some now only if the copy did not list it.
  const bool grew = rewrite_key_ == copied.rewrite_key && copied.max_rowid <= message_tail_.max_rowid &&
                    LUMORA_TRY(first_added_after(connection, copied.max_rowid, copied.last_created_at));
  if (grew) {
    std::vector<std::string> had_none;
    for (const auto& id : ids) {
      const conversations::ConversationSummary* conversation = find_conversation(id);
      auto counted = copied.counted.find(id);
      if (counted == copied.counted.end()) {
        if (conversation != nullptr && !copy_listed_.contains(id)) had_none.push_back(id);
      } else if (conversation == nullptr || conversation->store_id != counted->second.store_id) {
        return false;
      }
    }
    return !LUMORA_TRY(conversations::has_learning_answers(connection, copied.max_rowid, had_none));
  }
  // Else each is counted again and compared. What a conversation counts
  // does not depend on the knowledge.
  customer::LearningTally recounted({});
  const customer::LearningTally::FindConversation find = conversation_finder();
  LUMORA_TRY(conversations::visit_learning_messages(connection, ids, [&](conversations::NumberedMessage numbered) {
    recounted.add(numbered.message, {.created_at = numbered.message.created_at, .number = numbered.rowid}, find);
  }));
  std::unordered_map<std::string, CountedAnswers> now;
  learning_tally_text(recounted.kept(), &now);
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
    auto was = copied.counted.find(id);
    auto is = now.find(id);
    if (was == copied.counted.end() || is == now.end()) return was == copied.counted.end() && is == now.end();
    return was->second.digest == is->second.digest;
  });
}

// Each count is taken again when its table or the date moved, but the ones
// kept by conversation, which follow the conversations read again.
Status PollCache::refresh_dashboard(db::DbConnection& connection, const Revisions& revisions,
                                    const PollInputs& inputs, const std::optional<ConversationDelta>& delta) {
  Section& section = app_sections_[kStats];
  bool changed = !section.key.has_value();
  // The counts over conversations follow the conversations read again.
  if (conversation_counts_key_ != inputs.day_key || (delta && delta->whole)) {
    conversation_counts_key_.reset();
    LUMORA_TRY(conversation_counts_.reload(connection, inputs.today));
    conversation_counts_key_ = inputs.day_key;
  } else if (delta) {
    conversation_counts_key_.reset();
    LUMORA_TRY(conversation_counts_.update(connection, delta->ids));
    conversation_counts_key_ = inputs.day_key;
  }
  for (std::size_t i = 0; i < kDashboardCountTotal; ++i) {
    // A count kept by conversation follows what the lists follow.
    const std::optional<std::int64_t> value = conversation_count(i);
    std::string key =
        (value ? key_of(revisions, kConversationListTables) : key_of(revisions, {dashboard_count_table(i)})) +
        inputs.day_key;
    if (count_keys_[i] == key) continue;
    // Unkeyed until the text is written again, whatever happens in between.
    section.key.reset();
    changed = true;
    counts_[i] = value ? *value : LUMORA_TRY(load_dashboard_count(connection, i, inputs.today));
    count_keys_[i] = std::move(key);
  }
  if (!changed) return {};
  section.set(json::to_text(dashboard_stats_of(counts_)));
  section.key = std::string("built");
  return {};
}

std::optional<std::int64_t> PollCache::conversation_count(std::size_t index) const {
  switch (index) {
    case kPendingDraftsCount: return conversation_counts_.with_draft();
    case kWaitingConversationsCount: return conversation_counts_.waiting_for_person();
    case kTodayAutoRepliesCount: return conversation_counts_.auto_replies_today();
    case kEngagedStoresCount: return conversation_counts_.stores_active_today();
    case kConsultingCustomersCount: return conversation_counts_.customers_today();
    case kWaitingCustomersCount: return conversation_counts_.customers_waiting_today();
    default: return std::nullopt;
  }
}

// A new cache takes the section from the kept copy while the knowledge
// counter stands, and its entries only when the tally needs them; a copy
// whose list is of another counter is written again with the list read.
Status PollCache::refresh_knowledge(db::DbConnection& connection, const Revisions& revisions) {
  Section& section = app_sections_[kKnowledge];
  std::string key = key_of(revisions, {"knowledge"});
  if (section.key == key) return {};
  if (take_from_copy(&CopiedLists::knowledge, section, item_lists_[1], key)) {
    knowledge_.clear();
    knowledge_held_ = false;
    knowledge_uncommitted_ = false;
    return {};
  }
  section.key.reset();
  knowledge_held_ = false;
  auto loaded = LUMORA_TRY(pipeline::load_knowledge(connection));
  section.set(keep_items(item_lists_[1], loaded));
  knowledge_ = std::move(loaded);
  knowledge_held_ = true;
  // Read inside a caller's transaction, it may never be committed.
  knowledge_uncommitted_ = copy_database_.empty();
  section.key = std::move(key);
  return {};
}

Status PollCache::hold_knowledge(db::DbConnection& connection) {
  if (knowledge_held_) return {};
  knowledge_ = LUMORA_TRY(pipeline::load_knowledge(connection));
  knowledge_held_ = true;
  return {};
}

// The running sum grows by the usage rows after the last id summed while the
// date holds and no audit row arrived out of id order; else it starts over.
Status PollCache::refresh_token_usage(db::DbConnection& connection, const Revisions& revisions,
                                      const PollInputs& inputs) {
  Section& section = app_sections_[kTokenUsage];
  std::string key = key_of(revisions, {"audit_events", db::kAuditReorderedRevision}) + inputs.day_key;
  if (section.key == key) return {};
  // The sums' keys name the rows counted: sums kept under keys of before,
  // which counted a null usage as a call, start over.
  const std::string reorder_key = std::string(kUsageSumsCount) + key_of(revisions, {db::kAuditReorderedRevision});
  std::string sum_key = reorder_key + inputs.day_key;
  const std::int64_t high_id = revision_of(revisions, db::kAuditHighIdRevision);

  // A sum goes on from its last id while the reorder counter stands (audit
  // rows are never changed, and none arrived below that id); the key's date
  // follows the counter's text, which ends with ';'.
  const auto goes_on = [&](const std::optional<std::string>& held_key, std::int64_t through_id) {
    return held_key && held_key->starts_with(reorder_key) && high_id >= 0 && through_id <= high_id;
  };
  bool continues = section.key && goes_on(token_usage_key_, token_usage_through_id_);
  // A new cache sums on from the copy's sum; one summed anew replaces the
  // copy's, so the next process need not sum it all again.
  if (!continues && copied_usage_) {
    if (goes_on(copied_usage_->key, copied_usage_->through_id)) {
      token_usage_ = std::move(copied_usage_->summary);
      token_usage_through_id_ = copied_usage_->through_id;
      token_usage_key_ = std::move(copied_usage_->key);
      continues = true;
    } else {
      copy_due_ = true;
    }
  }
  copied_usage_.reset();
  ai_model_center::AiUsageSummary summary = continues ? token_usage_ : ai_model_center::AiUsageSummary{};
  // Under another day (a new date, or the same date in another zone) its
  // "today" figures are taken again from the rows summed that may fall on it.
  if (continues && token_usage_key_ != sum_key) {
    auto near = LUMORA_TRY(ai_model_center::load_usage_rows_near_date(connection, token_usage_through_id_, inputs.today));
    ai_model_center::restart_today_usage(summary, near, inputs.today);
  }
  auto rows = LUMORA_TRY(ai_model_center::load_usage_rows_after(
      connection, continues ? token_usage_through_id_ : ai_model_center::kAllUsageRows));
  ai_model_center::add_ai_usage(summary, rows, inputs.today);
  std::string json = json::to_text(summary);

  token_usage_ = std::move(summary);
  token_usage_through_id_ = high_id;
  // Without a high id the sum cannot be continued: leave it unkeyed.
  token_usage_key_ = high_id >= 0 ? std::optional<std::string>(std::move(sum_key)) : std::nullopt;
  section.set(std::move(json));
  section.key = std::move(key);
  return {};
}

void PollCache::write_lists() {
  if (!lists_stale_) return;
  write_list(app_sections_[kConversations].json, conversation_order_,
             [](const auto& entry) -> const std::string& { return entry.second->json; });
  write_list(app_sections_[kMessages].json, shown_messages_,
             [](const auto& entry) -> const std::string& { return entry.second.json; });
  lists_stale_ = false;
}

void PollCache::append_app(std::string& out) {
  write_lists();
  std::size_t size = out.size() + 64;
  for (const auto& section : app_sections_) size += section.json.size() + 32;
  out.reserve(size);
  out.push_back('{');
  std::size_t index = 0;
  json::detail::for_each_field(json::Codec<AppSnapshot>::kSpec, [&](const auto& field) {
    sections_lock_.assert_held();
    if (index > 0) out.push_back(',');
    json::write_string(out, field.key);
    out.push_back(':');
    out += app_sections_[index].json;
    ++index;
  });
  out.push_back('}');
}

std::string PollCache::assemble() {
  std::string out = "{\"app\":";
  append_app(out);
  out += ",\"operations\":";
  append_operations(out);
  out.push_back('}');
  return out;
}

}  // namespace lumora::app
