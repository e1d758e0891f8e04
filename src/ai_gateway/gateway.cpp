/*
 * Sends a chat request to a model service and turns the answer or the failure into one result with
 * its elapsed time. The two entry functions validate first, so a refused request never reaches the
 * network, then pick a provider object by kind. The provider runs the HTTP exchange, reads the
 * JSON answer and masks the key in a failure text before returning it. The connection test takes
 * the same path with a small fixed request of its own.
 */
#include "ai_gateway/gateway.h"

#include <chrono>
#include <cmath>

#include "ai_gateway/answer_fields.h"
#include "ai_gateway/api_address.h"
#include "ai_gateway/key_masking.h"
#include "common/json/json.h"
#include "common/text.h"
#include "net/http_status.h"

namespace lumora::ai_gateway {

namespace {

const DeepSeekProvider kDeepSeekProvider;
const OpenAiCompatibleProvider kOpenAiCompatibleProvider;

// A string member whose trimmed text is not empty, trimmed.
std::optional<std::string> filled_text(const json::Value* message, std::string_view member) {
  // Null, a non-string and white space all count as no text, which lets read_completion fall back:
  // content "  " with reasoning_content "42" yields "42" unless content_only is set.
  if (message == nullptr) return std::nullopt;
  const json::Value* value = message->find(member);
  if (value == nullptr || !value->is_string() || is_blank(value->as_string())) return std::nullopt;
  return std::string(trim(value->as_string()));
}

// Reads the answer of a chat call whose body arrived: JSON first, whatever
// the status, then the status, then the text and the usage. With
// `content_only` the text is the answer's content alone.
Result<ChatCompletion> read_completion(std::string_view provider, const net::HttpResponse& response,
                                       bool content_only, std::string_view key) {
  const std::uint16_t status = response.status;
  // Parsing comes before the status check because an error answer carries its reason as JSON. A
  // 502 with an HTML page therefore fails here, and its status reaches the text through
  // unreadable_answer_cause.
  auto parsed = json::parse(without_byte_order_mark(response.body));
  if (!parsed) {
    // A redirect names where it went, and a streamed answer that it was
    // one, instead of how the body fails to parse. The address is quoted
    // cut short, so the key it may carry is hidden first: a key cut in two
    // would pass the mask of the whole text.
    std::optional<std::string> location;
    if (const auto header = response.header("Location")) location = mask_sent_key(*header, key);
    return fail(std::string(provider) + "响应不是有效 JSON: " +
                unreadable_answer_cause(status, response.body, location, response.header("Content-Type"),
                                        parsed.error().text()));
  }
  const json::Value& answer = *parsed;

  if (status < 200 || status > 299) {
    const std::string detail = provider_error_message(answer).value_or("服务商未提供详细原因");
    return fail(std::string(provider) + "返回 HTTP " + net::status_text(status) + ": " + detail);
  }

  const json::Value* choice = first_choice(answer);
  const json::Value* message = choice != nullptr ? choice->find("message") : nullptr;
  // A message of another JSON type is treated as missing, so the member lookups below work on an
  // object or not at all.
  if (message != nullptr && !message->is_object()) message = nullptr;
  std::optional<std::string> text = filled_text(message, "content");
  if (!text && !content_only) text = filled_text(message, "reasoning_content");
  if (!text) {
    // A relay's refusal: the seller reads the service's own reason, not
    // that the service sent no text.
    if (const auto refusal = refusal_in_place_of_choices(answer)) {
      return fail(std::string(provider) + "返回 HTTP " + net::status_text(status) + ": " + *refusal);
    }
    const std::string reason(finish_reason(answer).value_or("unknown"));
    // The output limit was reached before any usable text appeared, which calls for different
    // advice than an unexplained empty answer. Both texts say "已连接", which classify_ai_error
    // removes before it looks for "连接"; other wording could file them as network failures.
    if (reason == "length") {
      return fail(std::string(provider) + "已连接，但推理占满了输出长度，没有返回正文；请改用非推理模型或提高输出上限");
    }
    return fail(std::string(provider) + "已连接，但没有返回生成内容（finish_reason=" + reason + "）");
  }

  ChatCompletion completion;
  completion.content = std::move(*text);
  // A cut answer is still a success, so callers that need the full text must look at these flags.
  completion.cut_by_length = finish_reason(answer) == "length";
  completion.cut_by_filter = finish_reason(answer) == "content_filter";
  const auto prompt = reported_usage_count(answer, "prompt_tokens");
  const auto completion_count = reported_usage_count(answer, "completion_tokens");
  completion.prompt_tokens = prompt.value_or(0);
  completion.completion_tokens = completion_count.value_or(0);
  // The service's own total wins; otherwise 120 prompt and 30 completion tokens give 150. A
  // missing count is taken as 0, and usage_reported tells such a 0 from a reported one.
  completion.total_tokens =
      reported_usage_count(answer, "total_tokens").value_or(completion.prompt_tokens + completion.completion_tokens);
  completion.usage_reported = prompt.has_value() && completion_count.has_value();
  if (const json::Value* model = answer.find("model"); model != nullptr && model->is_string()) {
    completion.model = model->as_string();
  }
  return completion;
}

Result<ChatCompletion> run_completion(std::string_view provider, const GatewayChatRequest& request,
                                      net::ClientTimeouts timeouts) {
  // An address stored before such addresses were refused on saving.
  LUMORA_TRY(refuse_two_readings(request.base_url, kModelAddressName));
  auto client = LUMORA_TRY(net::build_text_model_client(timeouts));
  std::vector<net::HttpHeader> headers;
  const std::string_view key = trim(request.api_key);
  // Key-free targets pass validation with a blank key, so the header is left out instead of being
  // sent empty.
  if (!key.empty()) headers.push_back(net::bearer_header(key));
  const std::string address = join_api_url(request.base_url, "chat/completions");
  auto response = net::with_address(address, [&](const net::WebAddress& url) {
    return client.post_json(url, chat_request_body_text(request), std::move(headers));
  });
  if (!response) {
    // Only send failures say "无法连接", whose "连接" makes classify_ai_error answer network. Earlier
    // rows still win: with "timed out" in the message the kind is timeout.
    if (response.error().kind == net::HttpError::Kind::kSend) {
      return fail("无法连接" + std::string(provider) + ": " + response.error().message);
    }
    return fail(std::string(provider) + "响应不是有效 JSON: " + response.error().message);
  }
  return read_completion(provider, *response, request.content_only, request.api_key);
}

// The steady clock does not go backwards when the system time is changed, so the cast to unsigned
// cannot wrap. Fractions are dropped: 1.9 ms counts as 1.
std::uint64_t elapsed_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

std::string_view provider_kind_text(GatewayProviderKind kind) {
  switch (kind) {
    case GatewayProviderKind::kDeepSeek:
      return "deepseek";
    case GatewayProviderKind::kOllama:
      return "ollama";
    case GatewayProviderKind::kOpenAiCompatible:
      // Leaves the switch for the shared return below, which also covers a value outside the named
      // kinds.
      break;
  }
  return "openai_compatible";
}

// Unknown and empty names mean an OpenAI-compatible service. The mapping does not round-trip: "
// Ollama_Legacy " gives kOllama, which provider_kind_text writes as "ollama".
GatewayProviderKind provider_kind_from_name(std::string_view name) {
  const std::string lowered = ascii_lower(trim(name));
  if (lowered == "deepseek") return GatewayProviderKind::kDeepSeek;
  if (lowered == "ollama" || lowered == "ollama_legacy") return GatewayProviderKind::kOllama;
  return GatewayProviderKind::kOpenAiCompatible;
}

Result<ChatCompletion> ChatProvider::complete(const GatewayChatRequest& request, net::ClientTimeouts timeouts) const {
  auto completion = run_completion(display_name(), request, timeouts);
  // Failures of run_completion all pass through this mask, so a new failure branch there needs
  // none of its own unless it shortens a text that may hold the key.
  if (!completion) return fail(mask_sent_key(completion.error(), request.api_key));
  return completion;
}

Result<ChatCompletion> ChatProvider::test_connection(const GatewayChatRequest& request,
                                                     net::ClientTimeouts timeouts) const {
  // Only the target fields are copied. The caller's messages, temperature and token limit play no
  // part, which is why the test entry checks the target alone.
  GatewayChatRequest probe;
  probe.base_url = request.base_url;
  probe.model = request.model;
  probe.api_key = request.api_key;
  probe.kind = request.kind;
  probe.messages = {{"system", "你是模型连通性测试助手。"}, {"user", "只回复：可用"}};
  probe.temperature = 0;
  probe.max_tokens = 8;
  return complete(probe, timeouts);
}

// Ollama shares the OpenAI-compatible object. The reference points to a file-level constant, so
// callers do not own it.
const ChatProvider& provider_for(GatewayProviderKind kind) {
  if (kind == GatewayProviderKind::kDeepSeek) return kDeepSeekProvider;
  return kOpenAiCompatibleProvider;
}

bool key_free(GatewayProviderKind kind, std::string_view base_url) {
  // Ollama needs no key at any address, while DeepSeek needs one even when its address is the
  // local router.
  return kind == GatewayProviderKind::kOllama ||
         (kind == GatewayProviderKind::kOpenAiCompatible && is_local_router_address(base_url));
}

// The first failed check supplies the message, so a wholly empty request is told about its
// address, not its key.
Status validate_gateway_target(const GatewayChatRequest& request) {
  if (is_blank(request.base_url)) return fail("API 地址不能为空");
  if (is_blank(request.model)) return fail("模型名称不能为空");
  if (!key_free(request.kind, request.base_url) && is_blank(request.api_key)) return fail("请先输入并保存 API 密钥");
  return {};
}

Status validate_gateway_request(const GatewayChatRequest& request) {
  LUMORA_TRY(validate_gateway_target(request));
  if (request.messages.empty()) return fail("至少需要一条消息才能生成文本");
  for (const auto& message : request.messages) {
    // Blank means empty after trimming, and chat_messages_to_json trims both members, so such a
    // message would go out with nothing in it.
    if (is_blank(message.role) || is_blank(message.content)) return fail("文本消息的角色和内容不能为空");
  }
  // NaN is neither below 0 nor above 2 and would slip past the two comparisons, hence the finite
  // test. Exactly 0 and exactly 2 are accepted.
  if (!std::isfinite(request.temperature) || request.temperature < 0 || request.temperature > 2) {
    return fail("温度参数必须在 0 到 2 之间");
  }
  if (request.max_tokens <= 0) return fail("最大 Token 必须大于 0");
  return {};
}

GatewayCallResult generate_text_via_gateway(const GatewayChatRequest& request, net::ClientTimeouts timeouts) {
  const auto start = std::chrono::steady_clock::now();
  GatewayCallResult result;
  // A refusal is stored as the outcome like a provider failure, so callers read both in one place,
  // with the elapsed time set either way.
  if (auto checked = validate_gateway_request(request); !checked) {
    result.outcome = fail(checked.error());
  } else {
    result.outcome = provider_for(request.kind).complete(request, timeouts);
  }
  result.elapsed_ms = elapsed_since(start);
  return result;
}

GatewayCallResult test_connection_via_gateway(const GatewayChatRequest& request, net::ClientTimeouts timeouts) {
  const auto start = std::chrono::steady_clock::now();
  GatewayCallResult result;
  if (auto checked = validate_gateway_target(request); !checked) {
    result.outcome = fail(checked.error());
  } else {
    result.outcome = provider_for(request.kind).test_connection(request, timeouts);
  }
  result.elapsed_ms = elapsed_since(start);
  return result;
}

json::Value chat_messages_to_json(const std::vector<GatewayChatMessage>& messages) {
  json::Array items;
  items.reserve(messages.size());
  for (const auto& message : messages) {
    items.push_back(json::Value::object({{"content", trim(message.content)}, {"role", trim(message.role)}}));
  }
  return json::Value(std::move(items));
}

std::string chat_request_body_text(const GatewayChatRequest& request) {
  // Streaming stays off because read_completion parses the body as one JSON document. The model is
  // trimmed here, unlike in chat_request_body, which sends it as given.
  json::Value body = json::Value::object({
      {"max_tokens", request.max_tokens},
      {"messages", chat_messages_to_json(request.messages)},
      {"model", trim(request.model)},
      {"stream", false},
      {"temperature", request.temperature},
  });
  return json::to_text(body);
}

}  // namespace lumora::ai_gateway
