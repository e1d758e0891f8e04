#include "sessions/poll_platform_sessions.h"

#include "app/app_state.h"
#include "app/poll_answer.h"

namespace lumora::sessions {

Result<app::RawJson> poll_platform_sessions(app::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  return app::RawJson{LUMORA_TRY(app::cached_poll_answer(context.state(), connection))};
}

}  // namespace lumora::sessions
