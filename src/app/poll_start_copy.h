// A copy of the poll's conversation list and message list kept beside the
// database, so that a new poll cache (the program just started, or
// lumora-invoke) takes them from one file instead of reading every
// conversation and its newest messages, and reads again only the
// conversations the change feed (db/schema/conversation_changes.h) names
// after the copy's change number.
//
// The copy is stamped with the database file it was read from (device,
// inode and birth time: the same after the home moves to another folder,
// another for a copied, restored or re-created file), the ids of the stores
// the lists were read under and the change feed's highest number at that
// time; beside the lists it keeps what each conversation adds to the
// dashboard's counts (conversation_counts.h) and the learning tally of the
// same conversations, the token usage's running sum with the counters it
// was taken under, and the knowledge, rule and product lists' texts under
// their counters. It is a
// cache: written without a flush to disk through a temporary file and a
// rename, ended by a digest of everything before it; a missing, damaged,
// truncated or foreign copy, or one of another format, is not read and the
// lists are read from the database. Each conversation is kept as its
// summary's fields and the summary's JSON text, each message as its JSON
// text; the copy also holds the texts this program writes for a sample
// summary, message, knowledge entry, rule and product, so that a copy another version of
// the program wrote in another layout is not read.
//
// Thread-safety: pure functions over the file; writers in several processes
// each use their own temporary file and the last rename wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ai_model_center/ai_usage.h"
#include "app/conversation_counts.h"
#include "conversations/conversation_summary.h"
#include "customer/learning_candidates.h"

namespace lumora::app {

// The store a conversation's answers were counted in, and their digest.
struct CountedAnswers {
  std::string store_id;
  std::uint64_t digest = 0;
};

struct PollStartCopy {
  struct Message {
    std::string created_at;
    std::int64_t rowid = 0;
    std::string id;
    std::string conversation_id;
    std::string json;
  };

  std::string database;  // database_file_identity of the file read
  std::string base;      // the store ids the lists were read under
  std::int64_t change = 0;
  struct Conversation {
    conversations::ConversationSummary summary;
    std::string json;
  };

  std::vector<Conversation> conversations;  // in list order
  std::vector<Message> messages;           // in list order
  // The dashboard's facts of the same conversations and the day they were
  // read for (a day key: the date, then the zone's offset); empty when there
  // were none.
  std::string counts_today;
  ConversationCounts::FactsById facts;

  // The learning tally as counted over the same conversations' messages
  // (by conversation, whatever the knowledge), and the candidates it gave
  // under the knowledge of `knowledge_key`: a new cache takes them up with
  // the lists. While the conversations the feed names since count what each
  // counted then (the same digest) and the customers the candidates name
  // keep their names, the candidates' text holds as it is, and the tally's own text is
  // read only when a later change needs it (parse_learning_tally). A copy
  // written again while that tally waits carries it on: its answers are
  // still those of the messages, its latest questions may be older (a reader
  // counts a changed conversation again whole).
  struct Learning {
    std::string knowledge_key;
    std::string candidates;          // the learning candidates' JSON text
    // the conversations the candidates name, each with its customer's name
    std::vector<std::pair<std::string, std::string>> shown;
    // What each conversation with answers adds (learning_tally_text's).
    std::unordered_map<std::string, CountedAnswers> counted;
    std::string tally;  // learning_tally_text
    // Where the messages ended when it was counted: the rewrite counter's
    // key, the highest rowid and the newest created_at.
    std::string rewrite_key;
    std::int64_t max_rowid = 0;
    std::string last_created_at;
  };
  std::optional<Learning> learning;
  // The running sum of the token usage through an audit id, with the key
  // (reorder counter and date) it was summed under.
  struct Usage {
    std::string key;
    std::int64_t through_id = 0;
    ai_model_center::AiUsageSummary summary;
  };
  std::optional<Usage> usage;
  // The knowledge list's, the rule list's and the product list's sections
  // as the cache held them: the key each was read under (its table's change counter), its
  // JSON text, and each item's id and place in that text. A new cache takes
  // one while its counter stands.
  struct KeptList {
    std::string key;
    std::string json;
    std::vector<std::string> ids;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, length
  };
  std::optional<KeptList> knowledge;
  std::optional<KeptList> rules;
  std::optional<KeptList> products;
};

// "device:inode:birth time" of the database file; none when the file is
// missing or its file system keeps no birth time (then no copy is used).
std::optional<std::string> database_file_identity(const std::filesystem::path& database);

// Where the copy of `database` lives: beside it, named after it.
std::filesystem::path poll_start_copy_path(const std::filesystem::path& database);

// Writes a copy's text from what the caller holds, in the order of
// PollStartCopy's members: the stamp, then each conversation, then each
// message, then the facts, the learning tally, the token usage, the
// knowledge, rule and product lists.
class PollStartCopyWriter {
 public:
  PollStartCopyWriter(std::string_view database, std::string_view base, std::int64_t change,
                      std::size_t conversations, std::size_t size_hint);
  void add_conversation(const conversations::ConversationSummary& summary, std::string_view json);
  void begin_messages(std::size_t count);
  void add_message(std::string_view created_at, std::int64_t rowid, std::string_view id,
                   std::string_view conversation_id, std::string_view json);
  std::string finish(std::string_view counts_today, const ConversationCounts::FactsById& facts,
                     const std::optional<PollStartCopy::Learning>& learning,
                     const std::optional<PollStartCopy::Usage>& usage,
                     const std::optional<PollStartCopy::KeptList>& knowledge,
                     const std::optional<PollStartCopy::KeptList>& rules,
                     const std::optional<PollStartCopy::KeptList>& products);

 private:
  std::string out_;
};

std::string poll_start_copy_text(const PollStartCopy& copy);

// The tally's text in the copy, and the digest of what each conversation
// with answers adds to the candidates (its store and answers, not its
// latest question still unanswered).
std::string learning_tally_text(const customer::LearningTally::Kept& tally,
                                std::unordered_map<std::string, CountedAnswers>* counted);
// None for a text that is not one of learning_tally_text's.
std::optional<customer::LearningTally::Kept> parse_learning_tally(std::string_view text);

// None for any text that is not, byte for byte, one of poll_start_copy_text's.
std::optional<PollStartCopy> parse_poll_start_copy(std::string_view text);

// The copy kept for `database` when there is one of this file; none when it
// is missing, unreadable, damaged or of another database.
// It is read `piece` bytes at a time.
std::optional<PollStartCopy> read_poll_start_copy(const std::filesystem::path& database,
                                                  std::size_t piece = std::size_t{1} << 18);

// Replaces the kept copy with `text` (a PollStartCopyWriter's); false when it
// could not be written (a full disk), which leaves the previous copy or
// none, and no temporary file. A write also removes the temporaries that
// killed writers left behind (older than ten minutes).
bool write_poll_start_copy(const std::filesystem::path& database, std::string_view text);

}  // namespace lumora::app
