#include "sessions/poll_platform_sessions.h"

#include "app/app_state.h"
#include "app/application_handle.h"
#include "app/poll_answer.h"
#include "app/poll_cache.h"
#include "common/json/json.h"

namespace lumora::sessions {

Result<app::RawJson> poll_platform_sessions(app::CommandContext& context,
                                            std::optional<std::string> known_revision) {
  app::AppState& state = context.state();
  const app::PollInputs inputs = LUMORA_TRY(app::current_poll_inputs(state));
  auto outcome = LUMORA_TRY(state.poll_cache().poll(state.db_path(), inputs, known_revision));
  // The answer shows the state before this cycle; its effects reach a later
  // poll. A cycle already queued or running is left to finish alone.
  if (context.has_handle()) context.handle().request_background_cycle();
  if (!known_revision) return app::RawJson{std::move(*outcome.text)};

  std::string revision;
  json::write_string(revision, outcome.revision);
  if (!outcome.text) return app::RawJson{"{\"unchanged\":true,\"revision\":" + revision + '}'};
  std::string answer = std::move(*outcome.text);
  answer.pop_back();  // the closing brace of {"app": …, "operations": …}
  answer += ",\"revision\":";
  answer += revision;
  answer += '}';
  return app::RawJson{std::move(answer)};
}

}  // namespace lumora::sessions
