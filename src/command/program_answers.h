// Answers that only the desktop layer can build, because they read every
// subsystem: the application snapshot, the operations snapshot and the
// regular poll. A command whose answer is one of the snapshots returns a
// SnapshotAnswer (command_registration.h writes it through the context's
// ProgramAnswers); the work itself never builds one.
//
// Thread-safety: a ProgramAnswers is shared by every command thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::command {

class AppState;

enum class SnapshotKind {
  kApplication,  // the application snapshot
  kOperations,   // the operations snapshot
};

// "Answer with this snapshot, read on this connection once the work is
// done." The connection is the one the work wrote on, handed over so the
// answer reads exactly what the work committed.
struct SnapshotAnswer {
  SnapshotKind kind = SnapshotKind::kApplication;
  db::DbConnection connection;
  // The connection was taken from the state's kept connections
  // (db/connection_shelf.h) and goes back there once the answer is read.
  bool kept = false;
};

inline SnapshotAnswer answer_with_app_snapshot(db::DbConnection connection) {
  return {SnapshotKind::kApplication, std::move(connection)};
}

inline SnapshotAnswer answer_with_operations_snapshot(db::DbConnection connection) {
  return {SnapshotKind::kOperations, std::move(connection)};
}

// One regular poll's outcome: the revision of the state it saw and, unless
// the caller already held that revision, the answer text.
struct PollOutcome {
  std::string revision;
  std::optional<std::string> text;  // none: the caller's revision is current
};

class ProgramAnswers {
 public:
  virtual ~ProgramAnswers() = default;

  // The snapshot's compact JSON text, read on `connection`.
  virtual Result<std::string> snapshot_text(SnapshotKind kind, AppState& state,
                                            db::DbConnection& connection) = 0;

  // The snapshot for a caller that holds the snapshots of `held_revision`
  // (a revision the regular poll gave): the text the bridge sends it, which
  // may say only what changed since (see DesktopAnswers). Without a way to
  // tell, the snapshot's text.
  virtual Result<std::string> snapshot_since(SnapshotKind kind, AppState& state, db::DbConnection& connection,
                                             std::string_view held_revision) {
    (void)held_revision;
    return snapshot_text(kind, state, connection);
  }

  // The regular poll's answer {"app": …, "operations": …}, without the text
  // when the state is still `known_revision`.
  virtual Result<PollOutcome> poll(AppState& state, std::optional<std::string_view> known_revision) = 0;
};

// The text "the program's answers are not available here", for a command
// run without them.
inline constexpr std::string_view kNoProgramAnswersText = "此命令的应答需要程序快照，当前环境不可用";

}  // namespace lumora::command
