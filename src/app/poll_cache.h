// The regular poll's answer, kept in sections between polls: the JSON text of
// each application-snapshot member and of the operations snapshot, each with
// the key it was built under (the change counters of the tables it reads, and
// where it matters the local date and the key flags held in memory). A poll
// reads the counters and every section it rebuilds inside one read
// transaction, rebuilds only the sections whose key moved, and assembles the
// answer from the sections; the text is the same, byte for byte, as a full
// build over the same committed state.
//
// The conversation list, the message list (each conversation's newest
// messages) and the six dashboard counts over conversations are kept by
// conversation: a poll reads again only the conversations the change feed
// (conversation_changes.h) names since the last one. A new cache takes the
// two lists and those counts from the copy the last caches kept beside the
// database (poll_start_copy.h), when there is one of this file, and reads
// again the conversations the feed names since that copy; it takes the
// knowledge, rule and product lists from the copy too while their counters
// stand. It writes the copy again after reading the lists whole, after
// reading again a sixteenth of the conversations since it last wrote it
// (and one more for each 64 kB of that copy),
// and when one of the copy's record lists was of another counter. The
// learning candidates are a tally kept by conversation: the conversations
// read again are counted again, and a knowledge edit weighs again only the
// groups it names; a new cache takes it from the kept copy with the lists.
// The token usage grows by the new rows while rows only grow; a new cache
// takes the usage's running sum from the copy as well and sums on from its
// end while it still fits (audit rows in id order, the same date). The activity
// items are rebuilt whenever the audit rows, stores or conversations moved. The operations snapshot keeps its listing drafts by
// draft (operations/listing_draft_list.h), for the poll and for every
// command that answers with that snapshot, and its other members each as
// its own text; its whole text is written only for an answer that carries
// it whole.
//
// Each committed state the answer is built from has a revision
// (poll_revision.h), read from the database and the sections' texts alone, so
// every process gives the same revision for the same state. A caller that
// already holds the answer of a revision can ask for what changed since: the
// revision alone when nothing did (while the counters have not moved the
// poll reads only them, on the cache's own long-lived connection, whatever
// the size of the data), else a delta answer (see `poll`), or the full
// answer when no delta can follow the change.
//
// Thread-safety: one PollCache is owned by the program's answers and shared
// by every thread; the sections lock is held for the whole of a poll, so two
// polls at once run one after the other and each answers a whole state.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ai_model_center/ai_usage.h"
#include "app/conversation_counts.h"
#include "app/poll_revision.h"
#include "app/poll_start_copy.h"
#include "command/program_answers.h"
#include "common/mutex.h"
#include "common/result.h"
#include "conversations/conversation_message.h"
#include "conversations/conversation_summary.h"
#include "customer/learning_candidates.h"
#include "db/connection.h"
#include "operations/listing_draft_list.h"
#include "pipeline/knowledge_entry.h"
#include "pipeline/reply_rule.h"
#include "stores/store_summary.h"

namespace lumora::app {

// What the answer depends on besides the database.
struct PollInputs {
  std::string today;  // local date, "YYYY-MM-DD"
  // The local date with the zone's offset (today_local_day_key): figures of
  // "today" are kept under it, as a changed zone moves the day's bounds.
  std::string day_key;
  bool has_api_key = false;
  bool has_media_api_key = false;
  std::vector<std::string> erp_ids_with_key;  // byte order
};

// Change counter name to value, as read from snapshot_revisions.
using Revisions = std::map<std::string, std::int64_t, std::less<>>;

class PollCache {
 public:
  PollCache();
  ~PollCache();

  // The poll answer {"app": …, "operations": …} for the committed state seen
  // by one read transaction on `connection` (which must not be inside a
  // transaction). On failure returns the first failing read's text; the
  // sections rebuilt before it stay, each under its own key.
  Result<std::string> answer(db::DbConnection& connection, const PollInputs& inputs) EXCLUDES(sections_lock_);

  // The application snapshot's text alone, from the sections brought up to
  // date as above on the caller's connection: the answer of the commands
  // that answer with it.
  Result<std::string> app_answer(db::DbConnection& connection, const PollInputs& inputs) EXCLUDES(sections_lock_);

  // The same for a caller that holds the application snapshot of
  // `held_revision` (a revision `poll` gave, in this process or another):
  // when a delta can follow, the delta answer since then as `poll` writes it
  // but without the operations snapshot (`delta` set; an empty one when
  // nothing changed), else the application snapshot's text.
  struct AnswerSince {
    std::string text;
    bool delta = false;
  };
  Result<AnswerSince> app_answer_since(db::DbConnection& connection, const PollInputs& inputs,
                                     std::string_view held_revision) EXCLUDES(sections_lock_);

  // The operations snapshot's text, with the listing drafts kept between
  // answers (operations/listing_draft_list.h): the answer of the commands
  // that answer with it. On a connection inside a transaction every draft is
  // read, since what that transaction sees may never be committed.
  Result<std::string> operations_answer(db::DbConnection& connection) EXCLUDES(sections_lock_);

  // The same for a caller that holds the operations snapshot of
  // `held_revision` (a revision `poll` gave, in this process or another):
  // when a delta can follow, the delta answer since then as `poll` writes it
  // but with only the operations snapshot's part ("operations" and
  // "operation_lists"; the application snapshot's members and lists empty)
  // and `delta` set, else the operations snapshot's text. The whole text
  // also on a connection inside a transaction, for a revision of another
  // file, one whose drafts' feed is ahead of the committed state, or one
  // taken under other stores than the last poll saw.
  Result<AnswerSince> operations_answer_since(db::DbConnection& connection, std::string_view held_revision)
      EXCLUDES(sections_lock_);

  // The same on the cache's own connection to `database`, opened on first
  // use and kept (a failed poll drops it; the next one opens it again);
  // without the text when the state is still `known_revision`. When
  // `known_revision` is one this or another process gave for an earlier state
  // of the same file, the text is the delta answer instead of the full one:
  //   {"delta":true,
  //    "app":{<each member other than the two lists whose text changed>},
  //    "operations":{<each member of the operations snapshot whose text changed>},
  //    "operation_lists":{"listing_drafts":{"items":[…],"removed":[…]}},
  //    "conversations":[{"after":<id or null>,"conversation":<summary>},…],
  //    "messages":[{"after":<id or null>,"message":<message>},…],
  //    "removed":[<conversation id>,…],
  //    "removed_messages":[<message id>,…],
  //    "updated_messages":[<message>,…],
  //    "customer_messages":[<message>,…]}
  // "conversations" holds every listed conversation that changed since, and
  // "messages" every listed message of those, each in list order with the
  // item it follows in the new list (null: the first); "removed" the changed
  // ids no longer listed. Dropping the changed and removed conversations and
  // their messages from the held lists and putting each item after the one
  // it names gives the full answer's lists. "removed_messages" are the
  // messages deleted since of the conversations still listed, older ones
  // than the list carries included, for a view that holds more of a
  // conversation than its newest; "updated_messages" those changed in place
  // since (a receipt, a withdrawal, a failed or handed-over send) as they
  // stand now, but the ones "messages" carries. "customer_messages" are the
  // buyers' messages stored since, however many a conversation got. A moved
  // record list of the application snapshot (rules, knowledge, replacements,
  // products) comes by item instead of whole in "app" when that is shorter:
  //    "lists":{"<member>":{"items":[{"after":<id or null>,"item":<item>},…],
  //                         "removed":[<id>,…]},…}
  // every item that changed since, in list order with the one it follows in
  // the new list, and the changed ids no longer listed; merged as the
  // conversations are. The activity list comes by item the same way when
  // what the held items read besides their rows stayed (the stores' names,
  // the names and stores of the conversations they name, audit rows in id
  // order): the new ones and the ids that fell off its end. The listing
  // drafts of the operations snapshot come by item the same way under
  // "operation_lists" (the drafts the drafts' feed names since, each after
  // the one it follows), or whole under "operations" when that is shorter;
  // each of "operations" and "operation_lists" only when it holds a member.
  Result<command::PollOutcome> poll(const std::filesystem::path& database, const PollInputs& inputs,
                           std::optional<std::string_view> known_revision) EXCLUDES(sections_lock_);

 private:
  struct Section {
    std::optional<std::string> key;  // none until first built
    std::string json;
    std::uint64_t digest = 0;  // of `json`, for the revision

    void set(std::string text);
  };

  // Where the messages read so far end: the highest rowid, the newest
  // created_at, the number of the last cut of the end, of the last removal
  // and of the last update in place (db/schema/conversation_changes.h), and
  // the count of updates that named more than a status
  // (db/schema/snapshot_revisions.h).
  struct MessageTail {
    std::int64_t max_rowid = 0;
    std::string last_created_at;
    std::int64_t cut = 0;
    std::int64_t removal = 0;
    std::int64_t update = 0;
    std::int64_t reshape = -1;  // the counter of updates naming more than a status; -1: none kept
  };

  // A message of the snapshot's list by its place in the list order.
  using MessagePlace = std::pair<std::string, std::int64_t>;  // created_at, rowid
  struct ShownMessage {
    std::string id;
    std::string conversation_id;
    std::string json;
  };

  // The conversations to read again in this poll: all of them, or those the
  // change feed names (their rows or messages changed, or they are gone).
  struct ConversationDelta {
    bool whole = true;
    std::vector<std::string> ids;
  };

  // A record list the delta answers by item (db/schema/list_item_changes.h):
  // each item's id and where its JSON text stands in the section's text, in
  // list order.
  struct ItemList {
    std::vector<std::string> ids;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, length
    std::unordered_map<std::string, std::size_t> places;  // id to index
  };

  // The record lists' sections a kept copy held (poll_start_copy.h).
  struct CopiedLists {
    std::optional<PollStartCopy::KeptList> knowledge;
    std::optional<PollStartCopy::KeptList> rules;
    std::optional<PollStartCopy::KeptList> products;
  };

  // A conversation of the list: its summary, the summary's JSON text and
  // its place in the list.
  struct HeldConversation {
    conversations::ConversationSummary summary;
    std::string json;
  };
  // Most recent activity first, then by id: the list read's own order.
  using ListPlace = std::pair<std::string, std::string>;  // last activity, id
  struct ListOrder {
    bool operator()(const ListPlace& a, const ListPlace& b) const {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    }
  };

  // What a poll writes: the poll's answer, nothing (the sections are brought
  // up to date alone), or the application snapshot's (a delta without the
  // operations snapshot, else the snapshot's text).
  enum class Written { kPoll, kNothing, kApplication };
  Result<command::PollOutcome> poll_locked(db::DbConnection& connection, const PollInputs& inputs,
                                           std::optional<std::string_view> known_revision,
                                           Written written = Written::kPoll, bool* delta_written = nullptr)
      REQUIRES(sections_lock_);
  template <class Build>
  Status refresh_member(std::size_t member, std::string key, Build&& build) REQUIRES(sections_lock_);
  // Brings every section up to date; on failure what is kept by conversation
  // is read whole next time.
  Status refresh(db::DbConnection& connection, const Revisions& revisions, const PollInputs& inputs)
      REQUIRES(sections_lock_);
  Status refresh_sections(db::DbConnection& connection, const Revisions& revisions, const PollInputs& inputs)
      REQUIRES(sections_lock_);
  Status refresh_table_sections(db::DbConnection& connection, const Revisions& revisions, const PollInputs& inputs)
      REQUIRES(sections_lock_);
  // Where the messages end.
  Status refresh_messages(db::DbConnection& connection, const Revisions& revisions) REQUIRES(sections_lock_);
  // Which conversations to read again, when any.
  Result<std::optional<ConversationDelta>> conversation_delta(db::DbConnection& connection,
                                                              const Revisions& revisions) REQUIRES(sections_lock_);
  // Takes the two lists from the kept copy when it is one of this file under
  // the same stores and not ahead of the change feed; false when there is
  // none to take, and nothing is held then.
  Result<bool> restore_start_copy(db::DbConnection& connection) REQUIRES(sections_lock_);
  // Writes the two lists as they stand to the kept copy (best effort).
  void keep_start_copy() REQUIRES(sections_lock_);
  Status refresh_conversations(db::DbConnection& connection, const ConversationDelta& delta) REQUIRES(sections_lock_);
  Status refresh_shown_messages(db::DbConnection& connection, const ConversationDelta& delta) REQUIRES(sections_lock_);
  Status refresh_learning(db::DbConnection& connection, const Revisions& revisions,
                          const std::optional<ConversationDelta>& delta) REQUIRES(sections_lock_);
  // Brings the tally from `then` (where the messages ended when it was last
  // brought up to date) to now for the conversations `ids` that only took
  // new messages after their counted ones and answers sent or cancelled in
  // place; answers the ids to count again (all of them when the change
  // cannot be told conversation by conversation).
  Result<std::vector<std::string>> extend_learning(db::DbConnection& connection, const MessageTail& then,
                                                   const std::vector<std::string>& ids) REQUIRES(sections_lock_);
  // Whether the copy's candidates still hold for what the conversations
  // `ids`, read again since the copy, count now.
  Result<bool> copied_answers_stand(db::DbConnection& connection, const PollStartCopy::Learning& copied,
                                    const std::vector<std::string>& ids) REQUIRES(sections_lock_);
  // Whether every message stored above `after_rowid` sorts at or after
  // `last_created_at` (true when there is none).
  Result<bool> first_added_after(db::DbConnection& connection, std::int64_t after_rowid,
                                 std::string_view last_created_at) REQUIRES(sections_lock_);
  Status refresh_dashboard(db::DbConnection& connection, const Revisions& revisions, const PollInputs& inputs,
                           const std::optional<ConversationDelta>& delta) REQUIRES(sections_lock_);
  // The rules section; true when it was brought up to date by the rules the
  // feed names alone.
  Result<bool> refresh_changed_rules(db::DbConnection& connection) REQUIRES(sections_lock_);
  Status refresh_token_usage(db::DbConnection& connection, const Revisions& revisions, const PollInputs& inputs)
      REQUIRES(sections_lock_);
  Status refresh_knowledge(db::DbConnection& connection, const Revisions& revisions) REQUIRES(sections_lock_);
  // In the poll that took the kept copy up, takes a record list's section
  // (and its items) from the copy's `list` when the section is not of `key`
  // and the copy's is; true when it did. Where the copy's is of another
  // counter, or it has none, the copy is due to be written again with the
  // list as read.
  bool take_from_copy(std::optional<PollStartCopy::KeptList> CopiedLists::*list, Section& section, ItemList& items,
                      const std::string& key) REQUIRES(sections_lock_);
  // Reads the knowledge section's entries when only its text is held.
  Status hold_knowledge(db::DbConnection& connection) REQUIRES(sections_lock_);
  // The dashboard count of `index` when it is one kept by conversation.
  std::optional<std::int64_t> conversation_count(std::size_t index) const REQUIRES(sections_lock_);
  const conversations::ConversationSummary* find_conversation(std::string_view id) const REQUIRES(sections_lock_);
  // find_conversation for the learning tallies, which call it only while the
  // sections lock is held.
  customer::LearningTally::FindConversation conversation_finder() const;
  // The poll's operations sections brought up to date: each member but the
  // drafts when the tables they read moved, the drafts by the feed.
  Status refresh_operations(db::DbConnection& connection, const Revisions& revisions) REQUIRES(sections_lock_);
  // The operations snapshot's whole text from the sections.
  void append_operations(std::string& out) REQUIRES(sections_lock_);
  // The revision's part of the operations snapshot.
  void add_operations_revision(PollRevision& revision) const REQUIRES(sections_lock_);
  // The delta's ,"operations":{…} and ,"operation_lists":{…} since `held`
  // (each only when it holds a member).
  Status append_operations_delta(db::DbConnection& connection, const PollRevision& held, const PollRevision& now,
                                 std::string& out) REQUIRES(sections_lock_);
  // The two lists' texts, written again when their records moved.
  void write_lists() REQUIRES(sections_lock_);
  void append_app(std::string& out) REQUIRES(sections_lock_);
  std::string assemble() REQUIRES(sections_lock_);
  // Every counter and input a section's key can hold; none when a counter is
  // missing, and such a state has no revision a caller could hold.
  std::optional<std::string> counters_key(const Revisions& revisions, const PollInputs& inputs) const
      REQUIRES(sections_lock_);
  PollRevision current_revision(const Revisions& revisions) const REQUIRES(sections_lock_);
  // What a revision names of the database file `file` (sqlite3_db_filename):
  // its identity (poll_start_copy.h), or this cache's where it has none.
  std::string revision_identity(const char* file) const;
  // The ids of the stores there are (read with the stores section): what the
  // two lists depend on of the stores.
  std::string store_ids_text() const REQUIRES(sections_lock_);
  // The activity list's base (poll_revision.h) for a list whose items name
  // the conversations `named` ("" for an item naming none), in list order:
  // what those items read besides their own rows, as it stands now.
  std::uint64_t activity_base(const Revisions& revisions, std::span<const std::string> named) const
      REQUIRES(sections_lock_);
  // Whether the messages' rowids of `held` lead to those of `now` (no cut
  // of the messages' end went back past them unseen).
  static bool messages_follow(const PollRevision& held, const PollRevision& now);
  // The buyers' messages stored since `held`, in time order.
  static Result<std::vector<conversations::ConversationMessage>> customer_messages_since(
      db::DbConnection& connection, const PollRevision& held, const PollRevision& now);
  // The delta answer since `held`, or none when the change cannot be
  // followed by one.
  Result<std::optional<std::string>> delta_text(db::DbConnection& connection, const Revisions& revisions,
                                                const PollRevision& held, const PollRevision& now)
      REQUIRES(sections_lock_);

  std::string write_changed_items(std::string_view key, std::size_t member, const ItemList& items,
                                  const std::vector<std::string>& changed) REQUIRES(sections_lock_);
  // The activity list's "<key>":{"items":[…],"removed":[…]} since `held`;
  // none when only the whole list can follow.
  Result<std::optional<std::string>> write_changed_activity(db::DbConnection& connection,
                                                            const Revisions& revisions, std::string_view key,
                                                            const PollRevision& held) REQUIRES(sections_lock_);

  const std::string instance_;  // this process's cache; a revision is never reused by another
  Mutex sections_lock_;
  std::optional<db::DbConnection> connection_ GUARDED_BY(sections_lock_);  // the poll's own, once opened
  std::uint64_t unkeyed_polls_ GUARDED_BY(sections_lock_) = 0;
  // The database file's identity (poll_start_copy.h) when its revision was
  // taken, so that a copy of the file never answers it with a delta.
  std::string database_identity_ GUARDED_BY(sections_lock_);
  // The counters key of the last state brought up to date, and its revision.
  std::optional<std::string> settled_key_ GUARDED_BY(sections_lock_);
  std::string settled_revision_ GUARDED_BY(sections_lock_);
  bool lists_stale_ GUARDED_BY(sections_lock_) = true;  // the two lists' texts lag behind their records
  std::vector<Section> app_sections_ GUARDED_BY(sections_lock_);  // one per application-snapshot member, in field order
  // One per member of the operations snapshot, in field order, the drafts'
  // place left empty, all built under one key.
  std::vector<Section> operations_sections_ GUARDED_BY(sections_lock_);
  std::optional<std::string> operations_key_ GUARDED_BY(sections_lock_);
  operations::ListingDraftList listing_drafts_ GUARDED_BY(sections_lock_);  // the operations snapshot's drafts
  // Records the derived sections are built from.
  std::vector<stores::StoreSummary> stores_ GUARDED_BY(sections_lock_);
  // The entries of the knowledge section, read when first needed after the
  // section was taken from the kept copy (`knowledge_held_` false).
  std::vector<pipeline::KnowledgeEntry> knowledge_ GUARDED_BY(sections_lock_);
  bool knowledge_held_ GUARDED_BY(sections_lock_) = false;
  bool knowledge_uncommitted_ GUARDED_BY(sections_lock_) = false;  // read inside a caller's transaction
  // The record lists answered by item, in the order of db::kListItemTables,
  // and the highest change number of their feed read with them.
  std::array<ItemList, 4> item_lists_ GUARDED_BY(sections_lock_);
  std::int64_t list_items_through_change_ GUARDED_BY(sections_lock_) = 0;
  // The activity list by item (newest audit row first), the conversation
  // each item names ("" for none) and the highest audit id it was read under.
  ItemList activity_list_ GUARDED_BY(sections_lock_);
  std::vector<std::string> activity_conversations_ GUARDED_BY(sections_lock_);
  std::int64_t activity_high_id_ GUARDED_BY(sections_lock_) = 0;
  // The rules as listed, each with its JSON text, and the change number of
  // the feed they were read through: a rule whose place in the order holds
  // (a hit moves only its count) is read again alone.
  std::vector<pipeline::ReplyRule> rules_ GUARDED_BY(sections_lock_);
  std::vector<std::string> rule_texts_ GUARDED_BY(sections_lock_);
  std::int64_t rules_through_change_ GUARDED_BY(sections_lock_) = -1;
  bool rules_uncommitted_ GUARDED_BY(sections_lock_) = false;  // read inside a caller's transaction
  // The conversation list and the message list, kept by conversation.
  std::optional<std::string> conversations_key_ GUARDED_BY(sections_lock_);  // the counters they were read under
  std::string conversations_base_ GUARDED_BY(sections_lock_);  // the store ids they were read under
  std::int64_t conversations_through_change_ GUARDED_BY(sections_lock_) = 0;  // the highest change number read
  std::unordered_map<std::string, HeldConversation> held_conversations_ GUARDED_BY(sections_lock_);  // by id
  std::map<ListPlace, const HeldConversation*, ListOrder> conversation_order_ GUARDED_BY(sections_lock_);
  std::map<MessagePlace, ShownMessage> shown_messages_ GUARDED_BY(sections_lock_);
  // The database the kept copy of the lists belongs to, while this poll may
  // read and write it (its connection was outside a transaction); whether
  // this cache looked for a copy; the conversations read again since it
  // wrote one, and whether one is due.
  std::filesystem::path copy_database_ GUARDED_BY(sections_lock_);
  bool start_copy_tried_ GUARDED_BY(sections_lock_) = false;
  std::size_t reread_since_copy_ GUARDED_BY(sections_lock_) = 0;
  std::size_t copy_bytes_ GUARDED_BY(sections_lock_) = 0;  // the size of the copy this cache last wrote
  bool copy_due_ GUARDED_BY(sections_lock_) = false;
  // Some conversations were read inside a caller's transaction since the
  // lists were last read whole: not written to the copy.
  bool lists_uncommitted_ GUARDED_BY(sections_lock_) = false;
  // the shown messages' places, by conversation
  std::unordered_map<std::string, std::vector<MessagePlace>> shown_places_ GUARDED_BY(sections_lock_);
  // Where the messages end, and the key and rewrite counter that was read under.
  MessageTail message_tail_ GUARDED_BY(sections_lock_);
  std::optional<std::string> messages_key_ GUARDED_BY(sections_lock_);
  std::optional<std::string> rewrite_key_ GUARDED_BY(sections_lock_);
  // The learning candidates counted over the messages of the conversations
  // the lists were read through, and the knowledge they are taken against.
  std::optional<customer::LearningTally> learning_ GUARDED_BY(sections_lock_);
  std::optional<std::string> learning_knowledge_key_ GUARDED_BY(sections_lock_);
  // Where the messages ended when the tally was last brought up to date on
  // a committed state (none: the conversations read again are counted
  // again); whether the messages' end was
  // read inside a caller's transaction; and the store each conversation read
  // again in this poll was listed under before (none: not listed).
  std::optional<MessageTail> learning_tail_ GUARDED_BY(sections_lock_);
  bool message_tail_uncommitted_ GUARDED_BY(sections_lock_) = true;
  std::unordered_map<std::string, std::string> listed_before_ GUARDED_BY(sections_lock_);
  // the conversations the candidates name, each with its customer's name
  std::vector<std::pair<std::string, std::string>> learning_shown_ GUARDED_BY(sections_lock_);
  // The kept copy's tally whose candidates still held when this cache took
  // the lists up, read at the next change; the conversations counted again
  // since the copy.
  std::optional<PollStartCopy::Learning> pending_learning_ GUARDED_BY(sections_lock_);
  std::vector<std::string> pending_ids_ GUARDED_BY(sections_lock_);
  // Of the conversations read again in the poll that took the copy up, those the copy listed.
  std::unordered_set<std::string> copy_listed_ GUARDED_BY(sections_lock_);
  std::array<std::int64_t, 10> counts_ GUARDED_BY(sections_lock_) = {};  // the dashboard counts
  // the key each was taken under
  std::array<std::optional<std::string>, 10> count_keys_ GUARDED_BY(sections_lock_) = {};
  ConversationCounts conversation_counts_ GUARDED_BY(sections_lock_);
  // conversations counter and date they are kept under
  std::optional<std::string> conversation_counts_key_ GUARDED_BY(sections_lock_);
  // date and reorder counter of the running sum
  std::optional<std::string> token_usage_key_ GUARDED_BY(sections_lock_);
  std::int64_t token_usage_through_id_ GUARDED_BY(sections_lock_) = 0;
  ai_model_center::AiUsageSummary token_usage_ GUARDED_BY(sections_lock_);
  // The tally and the sum the kept copy held, until this cache's first count
  // takes them up or finds they no longer fit.
  std::optional<PollStartCopy::Learning> copied_learning_ GUARDED_BY(sections_lock_);
  std::optional<PollStartCopy::Usage> copied_usage_ GUARDED_BY(sections_lock_);
  // The knowledge, rule and product sections the kept copy held, from the
  // poll that took the copy up to the end of that poll's refresh.
  std::optional<CopiedLists> copied_lists_ GUARDED_BY(sections_lock_);
  bool products_uncommitted_ GUARDED_BY(sections_lock_) = false;  // read inside a caller's transaction
};

}  // namespace lumora::app
