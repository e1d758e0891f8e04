// The revision of a poll answer: what a later poll needs to tell what changed
// since, read from the database alone, so that any process on the same file
// answers it the same way. It holds the highest change number of the
// conversation change feed (conversation_changes.h) and of the record lists'
// one (list_item_changes.h), the highest message rowid the answer was read
// under and the number of the last cut of the messages' end before it (message_tail_cuts there), the
// highest number of the message removals' feed (message_removals there) and of the message
// updates' one (message_updates there), the highest audit row id
// the activity list was read under; as its base, a digest of
// the file's identity (a copy of the file, such as a restored backup, went
// its own way; where its file system keeps no birth time, the identity of the
// cache that answered instead) and of the stores there are, whose change no delta can follow
// (a store added or gone takes or gives back its conversations without a
// change of theirs); a digest of that identity alone (the whole answer that
// follows a store's change still names the buyers' messages that arrived
// since a revision of the same file); as the activity list's base, a digest of what its
// items read besides their own rows (the stores' names, the name and store
// of each conversation they name, and the count of audit rows that arrived
// out of id order); a digest of each other section's JSON text; and of the
// operations snapshot the highest change number of the listing drafts' feed
// (listing_draft_changes.h) its drafts were read through, and a digest of
// each of its other members' JSON text.
//
// Text form: "8." change "." list change "." rowid "." cut "." removal "."
// update "." audit id "." draft change "." base "." file "." activity base "." digests
// "." operations digests, the bases, the file and each digest 16 lowercase hexadecimal
// digits, the digests one after another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::app {

struct PollRevision {
  std::int64_t change = 0;
  std::int64_t list_change = 0;
  std::int64_t message_rowid = 0;
  std::int64_t message_cut = 0;
  std::int64_t message_removal = 0;
  std::int64_t message_update = 0;
  std::int64_t audit_high_id = 0;
  std::int64_t draft_change = 0;
  std::uint64_t base = 0;
  std::uint64_t file = 0;
  std::uint64_t activity_base = 0;
  std::vector<std::uint64_t> digests;
  std::vector<std::uint64_t> operations_digests;
};

std::string poll_revision_text(const PollRevision& revision);

// None for any text that is not one of poll_revision_text's.
std::optional<PollRevision> parse_poll_revision(std::string_view text);

}  // namespace lumora::app
