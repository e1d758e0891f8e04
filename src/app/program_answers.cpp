/*
 * Answers snapshot and poll commands out of the poll cache, fetching the current poll inputs first
 * where the application lists need them; a failure of either step goes back to the caller through
 * LUMORA_TRY.
 */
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

Result<std::string> DesktopAnswers::snapshot_since(command::SnapshotKind kind, command::AppState& state,
                                                   db::DbConnection& connection, std::string_view held_revision) {
  const bool application = kind == command::SnapshotKind::kApplication;
  PollCache::AnswerSince answer;
  if (application) {
    answer = LUMORA_TRY(
        poll_cache_.app_answer_since(connection, LUMORA_TRY(current_poll_inputs(state)), held_revision));
  } else {
    answer = LUMORA_TRY(poll_cache_.operations_answer_since(connection, held_revision));
  }
  // Without a delta the text is already the whole snapshot, so it goes out unwrapped.
  if (!answer.delta) return std::move(answer.text);
  std::string text = application ? R"({"app_since":)" : R"({"operations_since":)";
  // The held revision is written as a quoted JSON string, while the delta is already JSON and is
  // appended as it is: revision r7 with delta {} gives {"app_since":"r7","delta":{}}.
  json::write_string(text, held_revision);
  text += R"(,"delta":)";
  text += answer.text;
  text.push_back('}');
  return text;
}

Result<command::PollOutcome> DesktopAnswers::poll(command::AppState& state,
                                                  std::optional<std::string_view> known_revision) {
  // Unlike the snapshots, a poll hands the cache the database path, not an open connection.
  const PollInputs inputs = LUMORA_TRY(current_poll_inputs(state));
  return poll_cache_.poll(state.db_path(), inputs, known_revision);
}

}  // namespace lumora::app
