#include "ai_model_center/connection_tests.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "ai_gateway/answer_fields.h"
#include "ai_gateway/call_records.h"
#include "ai_gateway/gateway.h"
#include "ai_gateway/key_masking.h"
#include "ai_model_center/address_checks.h"
#include "ai_model_center/model_center_commands.h"
#include "ai_model_center/model_center_store.h"
#include "ai_model_center/model_keys.h"
#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/json/json.h"
#include "common/service_config.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "net/http_status.h"

namespace lumora::ai_model_center {
namespace {

using ai_gateway::GatewayProviderKind;

constexpr std::string_view kStatusSuccess = "success";
constexpr std::string_view kStatusFailed = "failed";

// Beyond the gateway's groups, a model-centre test names server-side
// failures; tested only when none of the gateway's groups matched.
constexpr std::array<std::string_view, 3> kHttp5xxTexts{"http 5", "服务商", "server"};

std::string new_test_id() { return uuid_hyphenated(random_uuid_v4()); }

std::int64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return std::clamp<std::int64_t>(ms, 0, std::numeric_limits<std::int64_t>::max());
}

std::int64_t capped_ms(std::uint64_t ms) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

const AiModelProfileView* find_model(const AiModelCenterView& view, std::string_view id) {
  for (const AiModelProfileView& model : view.models) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

const AiProviderProfileView* find_provider(const AiModelCenterView& view, std::string_view id) {
  for (const AiProviderProfileView& provider : view.providers) {
    if (provider.id == id) return &provider;
  }
  return nullptr;
}

bool is_image_model(const AiModelProfileView& model) {
  return model.model_type == AiModelType::kImageGeneration ||
         has_capability(model, AiModelCapability::kImageGeneration);
}

// The key of a model test: the model's own entry when the container holds
// one (even a blank one), else the provider's entry, else none.
std::optional<std::string> model_test_key(const ModelKeyContainer& keys, const ModelEndpoint& endpoint) {
  if (auto own = keys.find(model_key_entry(endpoint.model_profile_id)); own != keys.end()) return own->second;
  if (auto shared = keys.find(provider_key_entry(endpoint.provider_id)); shared != keys.end()) return shared->second;
  return std::nullopt;
}

// What a model test ends with, before it is written.
struct ModelTestOutcome {
  AiModelHealthState health = AiModelHealthState::kNotConfigured;
  std::optional<std::string> error_kind;
  std::optional<std::string> message;  // the profile's last message
  std::string answer_message;
  bool ok = false;
  bool write_call_record = true;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  std::int64_t elapsed_ms = 0;
};

ModelTestOutcome not_configured(std::string text) {
  ModelTestOutcome outcome;
  outcome.error_kind = std::string(ai_gateway::kErrorNotConfigured);
  outcome.message = text;
  outcome.answer_message = std::move(text);
  return outcome;
}

ModelTestOutcome failed_request(std::string_view failure_text, std::string_view key, std::int64_t elapsed_ms) {
  ModelTestOutcome outcome;
  const std::string masked = ai_gateway::mask_sent_key(failure_text, key);
  const std::string_view kind = classify_model_center_error(masked);
  outcome.health = health_state_from_error_kind(kind);
  outcome.error_kind = std::string(kind);
  outcome.message = masked;
  outcome.answer_message = masked;
  outcome.elapsed_ms = elapsed_ms;
  return outcome;
}

// Runs the steps of the model test from the address check on.
ModelTestOutcome run_model_test(const AiModelProfileView& model, const ModelEndpoint& endpoint,
                                const std::optional<std::string>& stored_key, const ConnectionTestTimeouts& timeouts) {
  auto address = validate_api_base_url(endpoint.base_url);
  if (!address) return not_configured(address.error());

  const GatewayProviderKind kind = ai_gateway::provider_kind_from_name(endpoint.protocol);
  std::string key;
  if (stored_key && !is_blank(*stored_key)) {
    key = *stored_key;  // used exactly as stored
  } else if (!ai_gateway::key_free(kind, *address)) {
    return not_configured(std::string(kModelKeyMissing));
  }

  ai_gateway::GatewayChatRequest request;
  // The checked address as the parser writes it, never the stored text: a
  // text that reads as another host to the HTTP library cannot slip past.
  request.base_url = *address;
  request.model = endpoint.model_id;
  request.api_key = key;
  request.kind = kind;
  if (auto target = ai_gateway::validate_gateway_target(request); !target) {
    ModelTestOutcome outcome;
    const bool key_gap = target.error().find("API 密钥") != std::string::npos;
    outcome.error_kind =
        std::string(key_gap ? ai_gateway::kErrorNotConfigured : classify_model_center_error(target.error()));
    outcome.message = target.error();
    outcome.answer_message = target.error();
    outcome.write_call_record = false;
    return outcome;
  }

  if (is_image_model(model)) {
    const auto start = std::chrono::steady_clock::now();
    auto tested = test_image_generation_model(*address, key, endpoint.model_id, timeouts.image);
    const std::int64_t elapsed = whole_ms(std::chrono::steady_clock::now() - start);
    if (!tested) return failed_request(tested.error(), key, elapsed);
    ModelTestOutcome outcome;
    outcome.health = AiModelHealthState::kHealthy;
    outcome.message = *tested;  // an image test keeps its success text on the profile
    outcome.answer_message = *tested;
    outcome.ok = true;
    outcome.elapsed_ms = elapsed;
    return outcome;
  }

  const ai_gateway::GatewayCallResult result = ai_gateway::test_connection_via_gateway(request, timeouts.chat);
  if (!result.outcome) return failed_request(result.outcome.error(), key, capped_ms(result.elapsed_ms));
  ModelTestOutcome outcome;
  outcome.health = AiModelHealthState::kHealthy;
  outcome.answer_message = std::string(kChatTestSucceeded);
  outcome.ok = true;
  outcome.prompt_tokens = result.outcome->prompt_tokens;
  outcome.completion_tokens = result.outcome->completion_tokens;
  outcome.total_tokens = result.outcome->total_tokens;  // as the service reported it
  outcome.elapsed_ms = capped_ms(result.elapsed_ms);
  return outcome;
}

ai_gateway::ModelCallRecord test_call_record(const AiConnectionTestResult& answer, std::string_view provider_id,
                                             std::int64_t prompt_tokens, std::int64_t completion_tokens,
                                             std::int64_t total_tokens) {
  ai_gateway::ModelCallRecord record;
  record.id = new_test_id();
  record.request_id = answer.request_id;
  record.provider = answer.provider;
  record.model = answer.model;
  record.operation = std::string(ai_gateway::kOperationModelCenterTest);
  record.status = std::string(answer.ok ? kStatusSuccess : kStatusFailed);
  record.error_kind = answer.error_kind;
  record.prompt_tokens = prompt_tokens;
  record.completion_tokens = completion_tokens;
  record.total_tokens = total_tokens;
  record.elapsed_ms = answer.elapsed_ms;
  record.created_at = answer.tested_at;
  record.provider_profile_id = std::string(provider_id);
  return record;
}

bool same_endpoint(const ModelEndpoint& a, const ModelEndpoint& b) {
  return a.provider_id == b.provider_id && a.protocol == b.protocol && a.base_url == b.base_url &&
         a.model_id == b.model_id;
}

// The image service's detail of a failed answer.
std::string image_failure_detail(const std::optional<json::Value>& answer) {
  std::optional<std::string> message;
  if (answer) message = ai_gateway::provider_error_message(*answer, true);
  return message.value_or("服务商未提供详细原因");
}

}  // namespace

std::string serialize_ai_connection_test_result(const AiConnectionTestResult& result) {
  return json::to_text(result);
}

std::string_view classify_model_center_error(std::string_view failure_text) {
  const std::string_view kind = ai_gateway::classify_ai_error(failure_text);
  if (kind != ai_gateway::kErrorProviderError) return kind;
  const std::string lowered = ascii_lower(failure_text);
  for (std::string_view text : kHttp5xxTexts) {
    if (lowered.find(text) != std::string::npos) return ai_gateway::kErrorHttp5xx;
  }
  return ai_gateway::kErrorProviderError;
}

ConnectionTestTimeouts configured_connection_test_timeouts() {
  const auto& config = service_config();
  return ConnectionTestTimeouts{
      .chat = net::text_client_timeouts(),
      .image = net::ClientTimeouts{
          .connect = config.millis("ai.image_test_client.connect_ms", std::chrono::milliseconds(8000)),
          .total = config.millis("ai.image_test_client.total_ms", std::chrono::milliseconds(90000))},
  };
}

Result<std::string> test_image_generation_model(std::string_view base_url, std::string_view api_key,
                                                std::string_view model_id, net::ClientTimeouts timeouts) {
  const std::string address = ai_gateway::join_api_url(base_url, "images/generations");

  net::HttpClientOptions options;
  options.timeouts = timeouts;
  auto client = net::HttpClient::create(options);
  if (!client) return fail("无法创建图片测试客户端: " + client.error());

  // SiliconFlow names the size member differently from the OpenAI form.
  const bool siliconflow = base_url.find("siliconflow") != std::string_view::npos;
  const json::Value body = json::Value::object({
      {"model", trim(model_id)},
      {"prompt", kImageTestPrompt},
      {siliconflow ? "image_size" : "size", "1024x1024"},
  });
  auto response = net::with_address(address, [&](const net::WebAddress& url) {
    return client->post_json(url, json::to_text(body), {net::bearer_header(trim(api_key))});
  });
  if (!response) {
    if (response.error().kind == net::HttpError::Kind::kSend || !response.error().status) {
      return fail("无法连接图片服务: " + response.error().message);
    }
    // The head arrived but its body did not: judge by the status, except
    // that a success whose answer broke off or did not finish in time
    // brought no picture, so the test did not pass (an image call of the
    // studio meets the same). An answer stopped for its size did come.
    const std::uint16_t status = *response.error().status;
    if (status >= 200 && status <= 299) {
      if (response.error().kind == net::HttpError::Kind::kBody) {
        return fail("图片模型测试未通过：HTTP " + net::status_text(status) + "，但回答没有完整收到：" +
                    response.error().message);
      }
      return "图片模型连接测试成功（" + std::string(model_id) + "）";
    }
    return fail("图片服务返回 HTTP " + net::status_text(status) + ": " + image_failure_detail(std::nullopt));
  }
  auto parsed = json::parse(response->body);
  const std::optional<json::Value> answer = parsed ? std::optional<json::Value>(std::move(*parsed)) : std::nullopt;
  if (response->status >= 200 && response->status <= 299) {
    // A web page served at the image address (a site's front page for an
    // address without its API path, a portal): no image call can succeed
    // there, so the test did not pass.
    if (!answer && ai_gateway::is_web_page(response->body)) {
      return fail("图片模型测试未通过：HTTP " + net::status_text(response->status) +
                  "，服务返回的是网页，不是图片接口的回答；请检查 API 地址");
    }
    // Some services answer a refused or unpaid request with a 2xx that
    // holds only an error: no picture came, so the test did not pass.
    // The reason stands where relays put it: an error object, a message or
    // a code with its msg (beside a null data).
    if (auto message = answer ? ai_gateway::refusal_in_place_of(*answer, {"data", "images"}) : std::nullopt) {
      return fail("图片服务返回 HTTP " + net::status_text(response->status) + ": " + *message);
    }
    return "图片模型连接测试成功（" + std::string(model_id) + "）";
  }
  return fail("图片服务返回 HTTP " + net::status_text(response->status) + ": " + image_failure_detail(answer));
}

Result<AiConnectionTestResult> test_ai_model_connection(const command::AppState& state, std::string_view model_profile_id,
                                                        const ConnectionTestTimeouts& timeouts) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  const AiModelCenterView view = LUMORA_TRY(get_ai_model_center(state));
  const AiModelProfileView* model = find_model(view, model_profile_id);
  if (model == nullptr) return fail(std::string(kModelNotFound));
  const std::optional<ModelEndpoint> endpoint = LUMORA_TRY(find_model_endpoint(connection, model_profile_id));
  if (!endpoint) return fail(std::string(kModelNotFound));

  AiConnectionTestResult answer;
  answer.request_id = new_test_id();
  answer.tested_at = now_offset_text();
  const ModelKeyContainer keys = LUMORA_TRY(load_model_keys(state));
  const std::optional<std::string> key = model_test_key(keys, *endpoint);
  const AiProviderProfileView* provider = find_provider(view, model->provider_id);
  if (provider == nullptr) return fail(std::string(kTestedProviderMissing));
  answer.provider = provider->display_name;
  answer.model = endpoint->model_id;

  const ModelTestOutcome outcome = run_model_test(*model, *endpoint, key, timeouts);
  answer.ok = outcome.ok;
  answer.error_kind = outcome.error_kind;
  answer.message = outcome.answer_message;
  answer.elapsed_ms = outcome.elapsed_ms;

  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    // The test may take a minute; what it saw says nothing of a model whose
    // address, model id or key changed meanwhile (in another window or
    // process), which that change has just marked untested; nor of one a
    // key change still under way has marked (its key may be the next).
    const std::optional<ModelEndpoint> current = LUMORA_TRY(find_model_endpoint(connection, model_profile_id));
    if (!current) return fail(std::string(kModelNotFound));
    if (!same_endpoint(*current, *endpoint) || model_test_key(LUMORA_TRY(load_model_keys(state)), *current) != key ||
        LUMORA_TRY(model_under_live_untested_mark(connection, model_profile_id))) {
      return fail(std::string(kModelChangedDuringTest));
    }
    LUMORA_TRY(record_model_test_result(connection, model_profile_id, outcome.health, answer.tested_at,
                                        outcome.error_kind, outcome.message));
    if (!outcome.write_call_record) return {};
    return ai_gateway::insert_model_call_record(
        connection, test_call_record(answer, provider->id, outcome.prompt_tokens, outcome.completion_tokens,
                                     outcome.total_tokens));
  }));
  return answer;
}

Result<AiConnectionTestResult> test_ai_provider_connection(const command::AppState& state,
                                                           std::string_view provider_profile_id,
                                                           std::string_view model_id,
                                                           const ConnectionTestTimeouts& timeouts) {
  db::DbConnection connection = LUMORA_TRY(db::open_database(state.db_path()));
  const AiModelCenterView view = LUMORA_TRY(get_ai_model_center(state));
  const AiProviderProfileView* provider = find_provider(view, provider_profile_id);
  if (provider == nullptr) return fail(std::string(kTestedRelayMissing));
  const std::string trimmed_model(trim(model_id));
  if (trimmed_model.empty()) return fail(std::string(kTestModelIdBlank));
  const ModelKeyContainer keys = LUMORA_TRY(load_model_keys(state));
  // Only the provider's own key: a relay test never borrows a model's key.
  const std::string key = usable_key(keys, provider_key_entry(provider->id)).value_or("");

  AiConnectionTestResult answer;
  answer.request_id = new_test_id();
  answer.tested_at = now_offset_text();
  answer.provider = provider->display_name;

  ai_gateway::GatewayChatRequest request;
  request.base_url = LUMORA_TRY(validate_api_base_url(provider->base_url));
  request.model = trimmed_model;
  request.api_key = key;
  request.kind = ai_gateway::provider_kind_from_name(provider->protocol);
  LUMORA_TRY(ai_gateway::validate_gateway_target(request));

  const ai_gateway::GatewayCallResult result = ai_gateway::test_connection_via_gateway(request, timeouts.chat);
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  if (result.outcome) {
    answer.ok = true;
    answer.message = std::string(kRelayTestSucceeded);
    answer.model = result.outcome->model.value_or(trimmed_model);
    prompt_tokens = result.outcome->prompt_tokens;
    completion_tokens = result.outcome->completion_tokens;
  } else {
    answer.message = ai_gateway::mask_sent_key(result.outcome.error(), key);
    answer.error_kind = std::string(classify_model_center_error(answer.message));
    answer.model = trimmed_model;
  }
  answer.elapsed_ms = capped_ms(result.elapsed_ms);

  // The relay test records the sum of the two counts, not a reported total.
  LUMORA_TRY(ai_gateway::insert_model_call_record(
      connection,
      test_call_record(answer, provider->id, prompt_tokens, completion_tokens, prompt_tokens + completion_tokens)));
  return answer;
}

Result<AiConnectionTestResult> test_ai_model_connection_command(command::CommandContext& context,
                                                                std::string model_profile_id) {
  return test_ai_model_connection(context.state(), model_profile_id, configured_connection_test_timeouts());
}

Result<AiConnectionTestResult> test_ai_provider_connection_command(command::CommandContext& context,
                                                                   std::string provider_profile_id,
                                                                   std::string model_id) {
  return test_ai_provider_connection(context.state(), provider_profile_id, model_id,
                                     configured_connection_test_timeouts());
}

}  // namespace lumora::ai_model_center

namespace lumora {
template struct json::Codec<ai_model_center::AiConnectionTestResult>;
}  // namespace lumora
