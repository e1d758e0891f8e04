// Small services around the reply pipeline. The request id of a customer
// reply's model call is ai_gateway::new_request_id and the blank test of a
// text is is_blank (common/text.h); what lives here is the one composition
// they lack: the gateway route decision read from the stored settings.
//
// Stateless; runs on the caller's connection.
#pragma once

#include "ai_model_center/settings.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::pipeline {

// The route decision for the stored gateway switch, or the settings read's
// error text unchanged (a missing settings row included).
Result<ai_model_center::GatewayRouteDecision> gateway_settings_check(db::DbConnection& connection);

}  // namespace lumora::pipeline
