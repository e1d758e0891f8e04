/*
 * Answers a poll either from the cache or by a complete build. Both ways first gather what the
 * database queries do not supply: which keys are set and the local day. The first step that fails
 * returns its error, so no partial answer leaves here.
 */
#include "app/poll_answer.h"

#include <set>

#include "app/app_snapshot.h"
#include "approvals/approval_channels.h"
#include "common/json/json.h"
#include "common/time_text.h"
#include "operations/operations_snapshot.h"

namespace lumora::app {

Result<PollInputs> current_poll_inputs(const command::AppState& state) {
  PollInputs inputs;
  inputs.erp_ids_with_key = LUMORA_TRY(command::erp_secret_connection_ids(state));
  // Only the presence of a key goes on, never its text.
  inputs.has_api_key = LUMORA_TRY(command::model_api_key(state)).has_value();
  inputs.has_media_api_key = LUMORA_TRY(command::media_api_key(state)).has_value();
  // One reading of the clock for both: a poll across midnight must not file
  // one day's figures under the next day's key.
  inputs.day_key = today_local_day_key();
  // The first ten characters are the date; the rest of the key tells apart equal dates in
  // different time zones.
  inputs.today = inputs.day_key.substr(0, 10);
  return inputs;
}

Result<std::string> cached_poll_answer(PollCache& cache, command::AppState& state, db::DbConnection& connection) {
  const PollInputs inputs = LUMORA_TRY(current_poll_inputs(state));
  return cache.answer(connection, inputs);
}

// Unlike in PollCache, a refused write of the approval channels ends this answer with an error.
Result<std::string> full_poll_answer(command::AppState& state, db::DbConnection& connection) {
  const PollInputs inputs = LUMORA_TRY(current_poll_inputs(state));
  const std::set<std::string, std::less<>> erp_ids(inputs.erp_ids_with_key.begin(), inputs.erp_ids_with_key.end());
  // Missing approval channels are created before the read transaction (see
  // PollCache::poll_locked).
  LUMORA_TRY(approvals::ensure_prescription_approval_channels(connection));
  // Both snapshots are read inside one transaction, so a commit by another connection between them
  // cannot make the two halves disagree.
  auto transaction = db::Transaction::begin(connection, db::Transaction::Mode::kDeferred);
  if (!transaction) return fail(db::db_error_text(transaction.error()));
  auto app_snapshot =
      LUMORA_TRY(query_app_snapshot(connection, inputs.has_api_key, inputs.has_media_api_key, erp_ids));
  auto operations_snapshot = LUMORA_TRY(operations::load_operations_snapshot(connection));
  if (auto done = transaction->commit(); !done) return fail(db::db_error_text(done.error()));
  // PollCache::assemble writes the same frame by hand, so a change to either must be made in both.
  std::string reply = "{\"app\":";
  reply += json::to_text(app_snapshot);
  reply += ",\"operations\":";
  reply += operations::serialize_operations_snapshot(operations_snapshot);
  reply += '}';
  return reply;
}

}  // namespace lumora::app
