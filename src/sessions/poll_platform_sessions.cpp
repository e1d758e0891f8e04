#include "sessions/poll_platform_sessions.h"

#include "command/app_state.h"
#include "command/program_answers.h"
#include "common/json/json.h"
#include "desktop/desktop_access.h"

namespace lumora::sessions {

Result<command::RawJson> poll_platform_sessions(command::CommandContext& context,
                                            std::optional<std::string> known_revision) {
  command::AppState& state = context.state();
  if (context.answers() == nullptr) return fail(std::string(command::kNoProgramAnswersText));
  auto outcome = LUMORA_TRY(context.answers()->poll(state, known_revision));
  // The answer shows the state before this cycle; its effects reach a later
  // poll. A cycle already queued or running is left to finish alone.
  if (context.has_handle()) context.handle().request_background_cycle();
  if (!known_revision) return command::RawJson{std::move(*outcome.text)};

  std::string revision;
  json::write_string(revision, outcome.revision);
  if (!outcome.text) return command::RawJson{"{\"unchanged\":true,\"revision\":" + revision + '}'};
  std::string answer = std::move(*outcome.text);
  answer.pop_back();  // the closing brace of {"app": …, "operations": …}
  answer += ",\"revision\":";
  answer += revision;
  answer += '}';
  return command::RawJson{std::move(answer)};
}

}  // namespace lumora::sessions
