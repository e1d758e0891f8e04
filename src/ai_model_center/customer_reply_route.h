// The customer reply route: which model-centre model answers buyers, through
// which provider and with which key. Asked once per buyer message by the
// message intake; when there is no route the intake falls back to the text
// AI source of the settings row.
//
// The candidate is the first model in the view's order (most recently
// updated first) that is enabled, healthy, offered for customer replies and
// able to write text; only that one is tried. It is called through its own
// provider when that provider is enabled, a direct service and a key is
// stored (the model's own entry first, then the provider's); otherwise
// through the first enabled relay that serves and has a usable key (or
// needs none), with the candidate's model id. A relay serves when its newest
// call succeeded, or when that call failed on the way (not for its key) and
// the newest earlier call that succeeded or had its key refused succeeded.
//
// Reads the database through its own connection and the key container
// without its lock; writes nothing. Safe on any thread.
#pragma once

#include <optional>
#include <string>

#include "ai_gateway/gateway.h"
#include "ai_model_center/model_center_view.h"
#include "ai_model_center/model_keys.h"
#include "common/result.h"
#include "db/connection.h"

namespace lumora::command {
class AppState;
}  // namespace lumora::command

namespace lumora::ai_model_center {

struct CustomerReplyRoute {
  ai_gateway::GatewayProviderKind kind = ai_gateway::GatewayProviderKind::kOpenAiCompatible;
  std::string base_url;  // the provider's address as stored
  std::string model;     // the vendor's model id of the candidate
  std::string api_key;   // as stored; empty only for a relay that needs none
  std::string provider_id;  // the profile id of the provider called, for its call records
  bool through_relay = false;  // a relay that serves, not the model's own direct provider
};

// The route from a built view and the loaded container: none when no model
// qualifies or neither its provider nor a relay serves.
std::optional<CustomerReplyRoute> choose_customer_reply_route(const AiModelCenterView& view,
                                                              const ModelKeyContainer& keys);

// Builds the view and loads the container (each failure is returned as its
// text), then chooses.
Result<std::optional<CustomerReplyRoute>> resolve_customer_reply_route(const command::AppState& state);
// The same on the caller's connection (a message intake already holds one).
Result<std::optional<CustomerReplyRoute>> resolve_customer_reply_route(const command::AppState& state,
                                                                       db::DbConnection& connection);

// Whether the key container can decide the view's route: a key lets through
// or turns away only a model that is enabled, offered for customer replies
// and able to write text (its health counts only with a key); a view
// without one gives no route whatever the container holds.
bool route_rests_on_keys(const AiModelCenterView& view);

// A route as resolve_customer_reply_route gives it, with whether the
// container could have changed it (always so for a failure, which may be
// the container's own).
struct ResolvedCustomerReplyRoute {
  Result<std::optional<CustomerReplyRoute>> route;
  bool rests_on_keys = true;
};
ResolvedCustomerReplyRoute resolve_customer_reply_route_with_keys(const command::AppState& state,
                                                                  db::DbConnection& connection);

}  // namespace lumora::ai_model_center
