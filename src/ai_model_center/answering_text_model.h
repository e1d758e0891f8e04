// Which text model answers: the one answer that the message intake, the
// acceptance run, the billing figure and the image studio's planner all take.
// The model centre's customer reply route comes first (through the gateway);
// without one, the text AI source of the settings row with its own key and
// gateway switch, each reader applying its own rules to those.
//
// Pure choice plus one resolving helper that reads the database through the
// caller's connection and the key container; safe on any thread.
#pragma once

#include <optional>
#include <string>

#include "ai_model_center/customer_reply_route.h"
#include "ai_model_center/settings.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::command {
class AppState;
}  // namespace lumora::command

namespace lumora::ai_model_center {

struct AnsweringTextModel {
  // The settings row with the answering model's source, address and model
  // name in place of its own.
  Settings settings;
  std::optional<std::string> key;
  bool gateway_enabled = false;
  bool from_model_center = false;  // the model centre's route answers
  // The provider profile its calls are recorded under: the route's provider,
  // or the settings' own model (ai_gateway::kSettingsOwnModel).
  std::string provider_profile_id;
};

// The settings' provider, address and model replaced by the route's.
Settings settings_with_route(Settings settings, const CustomerReplyRoute& route);

AnsweringTextModel answering_text_model(const Settings& settings, std::optional<std::string> settings_key,
                                        bool gateway_setting, const std::optional<CustomerReplyRoute>& route);

// Loads the settings, the gateway switch, the settings' key and the route
// (a failing route read counts as no route; the settings then answer).
Result<AnsweringTextModel> resolve_answering_text_model(const command::AppState& state,
                                                        db::DbConnection& connection);

}  // namespace lumora::ai_model_center
