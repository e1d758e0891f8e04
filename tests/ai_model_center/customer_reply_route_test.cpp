// The customer reply route: the choice over a view and a key container, and
// the whole resolution over a real application home.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai_model_center/customer_reply_route.h"
#include "db/secret_files.h"
#include "model_center_app.h"

namespace lumora::ai_model_center {
namespace {

using ai_gateway::GatewayProviderKind;

// Builds an enabled provider with no call history. A relay made this way is not yet eligible as a
// fallback; a test has to set its last call or its verdict first.
AiProviderProfileView provider(std::string id, AiProviderKind kind, std::string protocol = "openai_compatible",
                               std::string base_url = "https://relay.test/v1") {
  AiProviderProfileView p;
  p.id = std::move(id);
  p.provider_kind = kind;
  p.protocol = std::move(protocol);
  p.base_url = std::move(base_url);
  p.enabled = true;
  return p;
}

// Builds a model that meets every condition for customer replies: enabled, healthy, able to write
// text and offered for that scope. A test can then spoil one property and know that it alone
// caused the result.
AiModelProfileView model(std::string id, std::string provider_id, std::string model_id) {
  AiModelProfileView m;
  m.id = std::move(id);
  m.provider_id = std::move(provider_id);
  m.model_id = std::move(model_id);
  m.enabled = true;
  m.health_state = AiModelHealthState::kHealthy;
  m.capabilities = {AiModelCapability::kText};
  m.call_scopes = {AiModelCallScope::kCustomerReply};
  return m;
}

// Flattens a route into one line so that a single comparison covers kind, address, model and key.
// An empty key shows up as a trailing bar, which keeps a keyless route distinct from "none".
std::string describe(const std::optional<CustomerReplyRoute>& route) {
  if (!route) return "none";
  return fmt::format("{}|{}|{}|{}", ai_gateway::provider_kind_text(route->kind), route->base_url, route->model,
                     route->api_key);
}

TEST(CustomerReplyRoute, OnlyTheFirstQualifyingModelIsConsidered) {
  AiModelCenterView view;
  view.providers = {provider("deepseek", AiProviderKind::kDirect, "deepseek", "https://api.deepseek.com/v1")};
  EXPECT_EQ(describe(choose_customer_reply_route(view, {})), "none");

  // Each of the next four models breaks exactly one condition, so model-e is the first that
  // qualifies.
  AiModelProfileView no_text = model("model-a", "deepseek", "a");
  no_text.capabilities = {AiModelCapability::kVision};
  AiModelProfileView disabled = model("model-b", "deepseek", "b");
  disabled.enabled = false;
  AiModelProfileView degraded = model("model-c", "deepseek", "c");
  degraded.health_state = AiModelHealthState::kDegraded;
  AiModelProfileView other_scope = model("model-d", "deepseek", "d");
  other_scope.call_scopes = {AiModelCallScope::kKnowledgeBase};
  view.models = {no_text, disabled, degraded, other_scope, model("model-e", "deepseek", "deepseek-chat"),
                 model("model-f", "deepseek", "deepseek-reasoner")};
  // The model's own key is only spaces and counts as absent, so the lookup moves on to the key of
  // its provider and yields "sk-ds". The key of model-f is there to show that it does not draw the
  // choice away from model-e.
  const ModelKeyContainer keys{{"ai-model:model-e", "  "}, {"ai-provider:deepseek", "sk-ds"},
                               {"ai-model:model-f", "sk-f"}};
  EXPECT_EQ(describe(choose_customer_reply_route(view, keys)),
            "deepseek|https://api.deepseek.com/v1|deepseek-chat|sk-ds");

  // Without any key for the candidate there is no route, although the
  // second model has a key of its own.
  EXPECT_EQ(describe(choose_customer_reply_route(view, {{"ai-model:model-f", "sk-f"}})), "none");
}

// In the fallback the model name still comes from the model profile, while protocol, address and
// key come from the relay. Hence "qwen-plus" appears with the key "sk-good", although the model
// belongs to custom-own.
TEST(CustomerReplyRoute, FallsBackToTheFirstRelayWhoseLastCallSucceeded) {
  AiModelCenterView view;
  AiProviderProfileView own = provider("custom-own", AiProviderKind::kDirect);
  // The model has a key of its own, so disabling its provider is what rules out the direct route
  // and forces the search through the relays.
  own.enabled = false;
  AiProviderProfileView failed = provider("custom-failed", AiProviderKind::kRelay);
  failed.last_call_status = "failed";
  AiProviderProfileView shouting = provider("custom-shout", AiProviderKind::kRelay);
  // The status is matched by exact case, so "Success" does not count as a successful call.
  shouting.last_call_status = "Success";
  AiProviderProfileView keyless = provider("custom-keyless", AiProviderKind::kRelay);
  keyless.last_call_status = "success";
  // The protocol, unlike the status, is matched without regard to case, and the route carries the
  // normal lower-case kind.
  AiProviderProfileView good = provider("custom-good", AiProviderKind::kRelay, "OpenAI_Compatible");
  good.last_call_status = "success";
  view.providers = {own, failed, shouting, keyless, good};
  view.models = {model("model-1", "custom-own", "qwen-plus")};
  // The failed and the shouting relay do have keys, so only their status can exclude them.
  // custom-keyless has a success but no entry here, and is passed over for that reason.
  const ModelKeyContainer keys{{"ai-model:model-1", "sk-own"}, {"ai-provider:custom-failed", "k1"},
                               {"ai-provider:custom-shout", "k2"}, {"ai-provider:custom-good", "sk-good"}};
  EXPECT_EQ(describe(choose_customer_reply_route(view, keys)),
            "openai_compatible|https://relay.test/v1|qwen-plus|sk-good");

  // Local services need no key: an Ollama relay, or the local router.
  AiProviderProfileView ollama = provider("custom-ollama", AiProviderKind::kRelay, "ollama", "http://127.0.0.1:11434/v1");
  ollama.last_call_status = "success";
  view.providers = {own, ollama};
  EXPECT_EQ(describe(choose_customer_reply_route(view, {})), "ollama|http://127.0.0.1:11434/v1|qwen-plus|");
  AiProviderProfileView router = provider("custom-router", AiProviderKind::kRelay, "openai_compatible",
                                          "http://127.0.0.1:15721/v1");
  router.last_call_status = "success";
  view.providers = {own, keyless, router};
  EXPECT_EQ(describe(choose_customer_reply_route(view, {})),
            "openai_compatible|http://127.0.0.1:15721/v1|qwen-plus|");
}

// When the newest call failed, the verdict decides whether the relay may serve. A timeout with the
// verdict "success" keeps it in use, a network failure with the verdict "failed" does not, and a
// relay without any verdict is not tried.
TEST(CustomerReplyRoute, ARelayStillServesAfterACallThatFailedOnTheWay) {
  struct Case {
    const char* name;
    std::optional<std::string> newest_status;
    std::optional<std::string> newest_error;
    std::optional<std::string> verdict;  // newest success or refused key
    bool serves;
  };
  const std::vector<Case> cases{
      {"the relay timed out after it had answered", "failed", "timeout", "success", true},
      {"the relay's upstream was down once", "failed", "provider_error", "success", true},
      {"the relay rate-limited one call", "failed", "quota_exceeded", "success", true},
      {"the key was refused", "failed", "key_invalid", "failed", false},
      {"a failure after the key was refused", "failed", "network", "failed", false},
      {"the relay never answered", "failed", "timeout", std::nullopt, false},
      {"never called", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AiModelCenterView view;
    AiProviderProfileView own = provider("custom-own", AiProviderKind::kDirect);
    own.enabled = false;
    AiProviderProfileView relay = provider("custom-relay", AiProviderKind::kRelay);
    relay.last_call_status = c.newest_status;
    relay.last_error_kind = c.newest_error;
    relay.last_verdict_status = c.verdict;
    view.providers = {own, relay};
    view.models = {model("model-1", "custom-own", "qwen-plus")};
    // The relay has a key in every row, so a "none" can only come from its call history.
    EXPECT_EQ(describe(choose_customer_reply_route(view, {{"ai-provider:custom-relay", "sk-relay"}})),
              c.serves ? "openai_compatible|https://relay.test/v1|qwen-plus|sk-relay" : "none");
  }
}

// Only a model a key could let through makes the container count: one that
// is enabled, offered for customer replies and writes text, whatever its
// health (a missing key is what turns a healthy one "not_configured").
TEST(CustomerReplyRoute, TheContainerCountsOnlyWithAModelAKeyCouldLetThrough) {
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas below capture nothing. Each one
    // changes at most one property of a model that otherwise qualifies.
    void (*change)(AiModelProfileView&);
    bool rests_on_keys;
  };
  const Case cases[] = {
      {"healthy", [](AiModelProfileView&) {}, true},
      {"not configured", [](AiModelProfileView& m) { m.health_state = AiModelHealthState::kNotConfigured; }, true},
      {"disabled", [](AiModelProfileView& m) { m.enabled = false; }, false},
      {"other scope", [](AiModelProfileView& m) { m.call_scopes = {AiModelCallScope::kKnowledgeBase}; }, false},
      {"no text", [](AiModelProfileView& m) { m.capabilities = {AiModelCapability::kVision}; }, false},
  };
  AiModelCenterView view;
  view.providers = {provider("deepseek", AiProviderKind::kDirect, "deepseek", "https://api.deepseek.com/v1")};
  // A provider alone is not enough: without models no key could produce a route, so the container
  // does not matter.
  EXPECT_FALSE(route_rests_on_keys(view));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The model is built anew for each row, so that one row's change does not carry over into the
    // next.
    AiModelProfileView m = model("model-a", "deepseek", "deepseek-chat");
    c.change(m);
    view.models = {m};
    EXPECT_EQ(route_rests_on_keys(view), c.rests_on_keys);
  }
}

class CustomerReplyRouteApp : public testing::ModelCenterApp {};

TEST_F(CustomerReplyRouteApp, ResolvesFromTheStoredModelCentre) {
  // Two levels are checked: the resolution itself succeeds, and the optional inside it is empty.
  // Having no route is a normal outcome, not an error.
  auto none = resolve_customer_reply_route(state());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  // Only the model is inserted. Its provider "deepseek" and the address expected below are already
  // present in the fresh application home. Capabilities and call scopes are read from the JSON
  // column, so both lists must be there for the model to qualify.
  exec("INSERT INTO ai_model_profiles (id, provider_id, model_id, display_name, capabilities_json, health_state, "
       "created_at, updated_at) VALUES ('model-1', 'deepseek', 'deepseek-chat', 'Chat', "
       "'{\"modelType\":\"text\",\"capabilities\":[\"text\"],\"callScopes\":[\"customer_reply\"]}', 'healthy', "
       "'x', 'x')");
  // The callback edits the container in place, and the resolution below has to find the key that
  // was stored this way.
  ASSERT_TRUE(update_model_keys(state(), [](ModelKeyContainer& keys) -> Status {
    keys["ai-provider:deepseek"] = "sk-deepseek";
    return {};
  }));
  auto route = resolve_customer_reply_route(state());
  ASSERT_TRUE(route) << route.error();
  EXPECT_EQ(describe(*route), "deepseek|https://api.deepseek.com/v1|deepseek-chat|sk-deepseek");

  // The file is written through the application's own protector and holds valid JSON, but an array
  // where a map of keys is expected. This must surface as an error; treating it as an empty
  // container would look like a missing key.
  ASSERT_TRUE(db::save_secret_file(state().secret_protector(), state().ai_model_keys_path(), "[]"));
  auto broken = resolve_customer_reply_route(state());
  ASSERT_FALSE(broken);
  // Only the prefix is fixed, so the detail that follows it may change without breaking the test.
  EXPECT_TRUE(broken.error().starts_with(kModelKeysDamagedPrefix)) << broken.error();
}

}  // namespace
}  // namespace lumora::ai_model_center
