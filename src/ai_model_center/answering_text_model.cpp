/*
 * Settles which model answers by folding two sources, the settings row and an optional route, into
 * one value that callers can use without knowing which source won. The resolver loads the inputs
 * and the pure function chooses between them, so the choice can be exercised without a database.
 */
#include "ai_model_center/answering_text_model.h"

#include <utility>

#include "ai_gateway/call_records.h"
#include "command/app_state.h"
#include "domain/enumerations.h"

namespace lumora::ai_model_center {

Settings settings_with_route(Settings settings, const CustomerReplyRoute& route) {
  // The route's kind is converted to the settings' provider type by way of its text form.
  settings.ai_provider = parse_ai_provider(ai_gateway::provider_kind_text(route.kind));
  settings.ai_base_url = route.base_url;
  settings.ai_model = route.model;
  return settings;
}

AnsweringTextModel answering_text_model(const Settings& settings, std::optional<std::string> settings_key,
                                        bool gateway_setting, const std::optional<CustomerReplyRoute>& route) {
  // A route overrides the key and the gateway switch as well: settings_key and gateway_setting are
  // ignored here.
  if (route) {
    return AnsweringTextModel{.settings = settings_with_route(settings, *route),
                              .key = route->api_key,
                              .gateway_enabled = true,
                              .from_model_center = true,
                              .provider_profile_id = route->provider_id};
  }
  return AnsweringTextModel{.settings = settings,
                            .key = std::move(settings_key),
                            .gateway_enabled = gateway_setting,
                            .provider_profile_id = std::string(ai_gateway::kSettingsOwnModel)};
}

Result<AnsweringTextModel> resolve_answering_text_model(const command::AppState& state,
                                                        db::DbConnection& connection) {
  const Settings settings = LUMORA_TRY(load_settings(connection));
  const bool gateway_setting = LUMORA_TRY(load_gateway_enabled(connection));
  // Settings, switch and key are loaded before the route is asked for, so an error in them is
  // returned even when a route exists.
  std::optional<std::string> key = LUMORA_TRY(command::model_api_key(state));
  auto route = resolve_customer_reply_route(state, connection);
  return answering_text_model(settings, std::move(key), gateway_setting, route ? *route : std::nullopt);
}

}  // namespace lumora::ai_model_center
