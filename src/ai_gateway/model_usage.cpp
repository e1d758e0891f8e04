/*
 * Turns the figures of one finished gateway call into a record and that record into JSON. The
 * request supplies the provider, model and key, while the caller passes in the outcome, token
 * counts and duration. The variant with a request id builds on the plain one, so both mask and
 * count alike.
 */
#include "ai_gateway/model_usage.h"

#include "ai_gateway/gateway.h"
#include "ai_gateway/key_masking.h"
#include "common/text.h"
#include "common/time_text.h"

namespace lumora::ai_gateway {

ModelUsage build_model_usage(const GatewayChatRequest& request, bool failed, std::int64_t prompt_tokens,
                             std::int64_t completion_tokens, std::uint64_t elapsed_ms,
                             std::optional<std::string> error) {
  ModelUsage usage;
  usage.provider = std::string(provider_kind_text(request.kind));
  usage.model = std::string(trim(request.model));
  // Only the flag decides the status; an error text passed with a successful call is still kept.
  usage.status = failed ? "failed" : "success";
  usage.calls = 1;
  usage.prompt_tokens = prompt_tokens;
  usage.completion_tokens = completion_tokens;
  // Summed here rather than taken from the service's reported total: 12 prompt and 5 completion
  // tokens give 17.
  usage.total_tokens = prompt_tokens + completion_tokens;
  usage.elapsed_ms = elapsed_ms;
  // The usage goes into audit events and call records: never with the key.
  if (error) usage.error = mask_sent_key(*error, request.api_key);
  usage.created_at = now_offset_text();
  return usage;
}

ModelUsage record_gateway_usage(const GatewayChatRequest& request, bool failed, std::int64_t prompt_tokens,
                                std::int64_t completion_tokens, std::uint64_t elapsed_ms,
                                std::optional<std::string> error, std::string_view request_id) {
  ModelUsage usage =
      build_model_usage(request, failed, prompt_tokens, completion_tokens, elapsed_ms, std::move(error));
  // The id comes from the argument, as request.request_id is not read here. A blank one such as "
  // " leaves the field absent.
  if (std::string_view id = trim(request_id); !id.empty()) usage.request_id = std::string(id);
  return usage;
}

Result<json::Value> serialize_model_usage(const ModelUsage& usage) {
  json::Value value = json::Value::object({
      {"provider", usage.provider},
      {"model", usage.model},
      {"status", usage.status},
      {"calls", usage.calls},
      {"promptTokens", usage.prompt_tokens},
      {"completionTokens", usage.completion_tokens},
      {"totalTokens", usage.total_tokens},
      {"elapsedMs", usage.elapsed_ms},
      {"error", usage.error ? json::Value(*usage.error) : json::Value(nullptr)},
      {"createdAt", usage.created_at},
  });
  // Added after the object is built, so that a missing id leaves no key at all, unlike "error",
  // which becomes null.
  if (usage.request_id) value["requestId"] = *usage.request_id;
  return value;
}

}  // namespace lumora::ai_gateway
