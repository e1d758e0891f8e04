// Channel marks: what a road that reads an account's messages (the session
// cycle's workbench page, the JD client's DevTools channel) has proven about
// the account and its store, written as the account's adapter columns and
// status text and the store's runtime state and health text. The roads
// write the same two statements; how they differ is said in ChannelMarks,
// one value per road.
//
// An account's adapter state only rises here: a stored state that outranks
// the one the road proves (READ_ONLY_READY < DRAFT_READY < SEND_READY) stays,
// with its capabilities. Each row is written, with its heartbeat and times,
// only when one of its marks changes, so a round that finds the account and
// store as the last one left them moves nothing the snapshots read.
//
// Thread-safety: runs on the caller's connection and thread; no transaction
// of its own.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::conversations {

// One road's choices.
struct ChannelMarks {
  // The account.
  std::string_view adapter_state{};    // what the road proves
  std::string_view capabilities{};     // written with the proven state
  std::string_view adapter_version{};  // the adapter's stage and version
  // A stored state that outranks the proven one keeps its stage and version
  // too, not only its capabilities.
  bool outranking_state_keeps_version = false;
  std::string_view status_message{};
  // The account is marked logged in and verified, with its first login and
  // verification times.
  bool confirms_login = false;

  // The store.
  // Where a stopped store shows: its runtime state "STOPPED", and the
  // running flag is written to match; otherwise its running flag (not 1),
  // which stays as it is.
  bool stopped_by_runtime_state = false;
  // A running store whose reply mode the seller never chose (no
  // "store.reply_mode_changed" event) is switched to automatic replies.
  bool switches_on_auto_replies = false;
  // Health texts: a stopped store, an account that sends (SEND_READY), one
  // that drafts (DRAFT_READY), and any other, whose runtime state is
  // `reading_runtime_state`.
  std::string_view stopped_health{};
  std::string_view sending_health{};
  std::string_view drafting_health{};
  std::string_view reading_health{};
  std::string_view reading_runtime_state{};
};

// The account's marks. An unknown account id is no error.
Status write_account_marks(db::DbConnection& connection, std::string_view account_id, std::string_view now,
                           const ChannelMarks& marks);

// The store's marks, from the account's adapter state as stored (after
// write_account_marks). An unknown store id is no error.
Status write_store_marks(db::DbConnection& connection, std::string_view store_id, std::string_view account_id,
                         std::string_view now, const ChannelMarks& marks);

// Both, the account first; the store is not written when the account's
// write fails.
Status write_channel_marks(db::DbConnection& connection, std::string_view account_id, std::string_view store_id,
                           std::string_view now, const ChannelMarks& marks);

}  // namespace lumora::conversations
