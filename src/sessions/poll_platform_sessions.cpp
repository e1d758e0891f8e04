#include "sessions/poll_platform_sessions.h"

#include "app/app_snapshot.h"
#include "app/app_state.h"
#include "operations/operations_snapshot.h"

namespace lumora::sessions {

Result<app::RawJson> poll_platform_sessions(app::CommandContext& context) {
  auto connection = LUMORA_TRY(db::open_database(context.state().db_path()));
  auto app_snapshot = LUMORA_TRY(app::build_app_snapshot(context.state(), connection));
  auto operations_snapshot = LUMORA_TRY(operations::load_operations_snapshot(connection));
  std::string reply = "{\"app\":";
  reply += json::to_text(app_snapshot);
  reply += ",\"operations\":";
  reply += operations::serialize_operations_snapshot(operations_snapshot);
  reply += '}';
  return app::RawJson{std::move(reply)};
}

}  // namespace lumora::sessions
