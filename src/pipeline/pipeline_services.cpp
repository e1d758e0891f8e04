/*
 * Reads the stored gateway switch and maps it to a route decision; a failed read returns first.
 */
#include "pipeline/pipeline_services.h"

namespace lumora::pipeline {

Result<ai_model_center::GatewayRouteDecision> gateway_settings_check(db::DbConnection& connection) {
  const bool gateway_enabled = LUMORA_TRY(ai_model_center::load_gateway_enabled(connection));
  return ai_model_center::gateway_check_item(gateway_enabled);
}

}  // namespace lumora::pipeline
