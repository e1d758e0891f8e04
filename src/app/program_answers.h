// The desktop layer's answers for commands: the two snapshots, built on the
// connection a command's work used, and the regular poll, answered from the
// sections kept in the poll cache between polls.
//
// Thread-safety: any thread; the poll cache locks itself.
#pragma once

#include "app/poll_cache.h"
#include "command/program_answers.h"

namespace lumora::app {

class DesktopAnswers final : public command::ProgramAnswers {
 public:
  Result<std::string> snapshot_text(command::SnapshotKind kind, command::AppState& state,
                                    db::DbConnection& connection) override;
  // {"app_since":<held_revision>,"delta":<the poll cache's delta since it>}
  // for the application snapshot, {"operations_since":…,"delta":…} for the
  // operations snapshot, when one can follow (PollCache::app_answer_since,
  // PollCache::operations_answer_since), else the snapshot's text; the front
  // end's bridge rebuilds the whole snapshot from the delta and the snapshot
  // it holds.
  Result<std::string> snapshot_since(command::SnapshotKind kind, command::AppState& state,
                                     db::DbConnection& connection, std::string_view held_revision) override;
  Result<command::PollOutcome> poll(command::AppState& state,
                                    std::optional<std::string_view> known_revision) override;

  PollCache& poll_cache() { return poll_cache_; }

 private:
  PollCache poll_cache_;
};

}  // namespace lumora::app
