#include "ai_model_center/customer_reply_route.h"

#include <algorithm>

#include "ai_gateway/call_records.h"
#include "ai_model_center/model_center_store.h"
#include "command/app_state.h"
#include "common/text.h"

namespace lumora::ai_model_center {
namespace {

// Enabled, offered for customer replies and able to write text: what a
// model needs besides its health to be the candidate.
bool answers_customers(const AiModelProfileView& model) {
  return model.enabled &&
         std::ranges::find(model.call_scopes, AiModelCallScope::kCustomerReply) != model.call_scopes.end() &&
         has_capability(model, AiModelCapability::kText);
}

const AiModelProfileView* candidate_model(const AiModelCenterView& view) {
  for (const AiModelProfileView& model : view.models) {
    if (model.health_state == AiModelHealthState::kHealthy && answers_customers(model)) return &model;
  }
  return nullptr;
}

const AiProviderProfileView* find_provider(const AiModelCenterView& view, const std::string& id) {
  for (const AiProviderProfileView& provider : view.providers) {
    if (provider.id == id) return &provider;
  }
  return nullptr;
}

// A relay may be called without a key when it is a local Ollama service or
// the local model router.
bool relay_key_usable(const AiProviderProfileView& relay, const std::string& key) {
  return !is_blank(key) || ai_gateway::key_free(ai_gateway::provider_kind_from_name(relay.protocol), relay.base_url);
}

// A relay serves once its newest call succeeded. A call that failed on the
// way (the relay slow, down or unreachable for a moment) leaves it serving
// when the newest call before it that told anything succeeded: one bad
// minute of the relay never turns the model off for every buyer after it.
// A refused key, or a relay that never answered, does not serve.
bool relay_serves(const AiProviderProfileView& relay) {
  if (relay.last_call_status == "success") return true;
  return relay.last_call_status == "failed" && relay.last_error_kind != ai_gateway::kErrorKeyInvalid &&
         relay.last_verdict_status == "success";
}

CustomerReplyRoute route_through(const AiProviderProfileView& provider, const AiModelProfileView& model,
                                 std::string api_key) {
  return CustomerReplyRoute{.kind = ai_gateway::provider_kind_from_name(provider.protocol),
                            .base_url = provider.base_url,
                            .model = model.model_id,
                            .api_key = std::move(api_key),
                            .provider_id = provider.id};
}

}  // namespace

std::optional<CustomerReplyRoute> choose_customer_reply_route(const AiModelCenterView& view,
                                                              const ModelKeyContainer& keys) {
  const AiModelProfileView* model = candidate_model(view);
  if (model == nullptr) return std::nullopt;

  const AiProviderProfileView* own = find_provider(view, model->provider_id);
  if (own != nullptr && own->enabled && own->provider_kind == AiProviderKind::kDirect) {
    std::optional<std::string> key = usable_key(keys, model_key_entry(model->id));
    if (!key) key = usable_key(keys, provider_key_entry(own->id));
    if (key) return route_through(*own, *model, std::move(*key));
  }

  for (const AiProviderProfileView& relay : view.providers) {
    if (!relay.enabled || relay.provider_kind != AiProviderKind::kRelay || !relay_serves(relay)) {
      continue;
    }
    const auto entry = keys.find(provider_key_entry(relay.id));
    std::string key = entry != keys.end() ? entry->second : std::string();
    if (relay_key_usable(relay, key)) {
      CustomerReplyRoute route = route_through(relay, *model, std::move(key));
      route.through_relay = true;
      return route;
    }
  }
  return std::nullopt;
}

Result<std::optional<CustomerReplyRoute>> resolve_customer_reply_route(const command::AppState& state) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  return resolve_customer_reply_route(state, connection);
}

Result<std::optional<CustomerReplyRoute>> resolve_customer_reply_route(const command::AppState& state,
                                                                       db::DbConnection& connection) {
  return resolve_customer_reply_route_with_keys(state, connection).route;
}

bool route_rests_on_keys(const AiModelCenterView& view) {
  return std::ranges::any_of(view.models, answers_customers);
}

ResolvedCustomerReplyRoute resolve_customer_reply_route_with_keys(const command::AppState& state,
                                                                  db::DbConnection& connection) {
  // One load of the container serves both the view's key flags and the
  // route's keys, so the two always agree.
  auto keys = load_model_keys(state);
  if (!keys) return {.route = std::unexpected(std::move(keys).error()), .rests_on_keys = true};
  auto view = query_model_center(connection, key_entry_names(*keys));
  if (!view) return {.route = std::unexpected(std::move(view).error()), .rests_on_keys = true};
  return {.route = choose_customer_reply_route(*view, *keys), .rests_on_keys = route_rests_on_keys(*view)};
}

}  // namespace lumora::ai_model_center
