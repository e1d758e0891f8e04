/*
 * Answers the acceptance command by opening the database for this one call and passing the
 * connection and the asset folder to the checklist reader, whose errors go back unchanged.
 */
#include "product_creative/acceptance_command.h"

#include "command/app_state.h"
#include "db/connection.h"

namespace lumora::product_creative {

Result<ProductCreativeAcceptance> get_product_creative_acceptance(command::CommandContext& context,
                                                                  std::string task_id) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  return read_creative_acceptance(connection, state.paths().listing_assets_dir(), task_id);
}

}  // namespace lumora::product_creative
