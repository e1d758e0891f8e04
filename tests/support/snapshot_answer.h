// The snapshot a command's work answered with, built as the program builds
// it once the work is done.
#pragma once

#include <utility>

#include "app/app_snapshot.h"
#include "command/app_state.h"
#include "command/program_answers.h"
#include "common/result.h"
#include "operations/operations_snapshot.h"

namespace lumora::testing {

inline Result<app::AppSnapshot> app_snapshot_of(command::AppState& state, Result<command::SnapshotAnswer> answer) {
  if (!answer) return fail(std::move(answer).error());
  return app::build_app_snapshot(state, answer->connection);
}

// The same for a command answering with the operations snapshot.
inline Result<operations::OperationsSnapshot> operations_snapshot_of(Result<command::SnapshotAnswer> answer) {
  if (!answer) return fail(std::move(answer).error());
  return operations::load_operations_snapshot(answer->connection);
}

}  // namespace lumora::testing
