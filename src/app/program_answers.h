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
  Result<command::PollOutcome> poll(command::AppState& state,
                                    std::optional<std::string_view> known_revision) override;

  PollCache& poll_cache() { return poll_cache_; }

 private:
  PollCache poll_cache_;
};

}  // namespace lumora::app
