#include "app/program_answers.h"

#include "app/poll_answer.h"
#include "common/json/json.h"

namespace lumora::app {

Result<std::string> DesktopAnswers::snapshot_text(command::SnapshotKind kind, command::AppState& state,
                                                  db::DbConnection& connection) {
  switch (kind) {
    case command::SnapshotKind::kApplication:
      return poll_cache_.app_answer(connection, LUMORA_TRY(current_poll_inputs(state)));
    case command::SnapshotKind::kOperations:
      return poll_cache_.operations_answer(connection);
  }
  return fail(std::string("unknown snapshot"));
}

Result<command::PollOutcome> DesktopAnswers::poll(command::AppState& state,
                                                  std::optional<std::string_view> known_revision) {
  const PollInputs inputs = LUMORA_TRY(current_poll_inputs(state));
  return poll_cache_.poll(state.db_path(), inputs, known_revision);
}

}  // namespace lumora::app
