// What one gateway call cost: the ModelUsage record and its JSON form
// (written into audit events and read back by the usage reports).
//
// Thread-safety: records are plain values; the functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"
#include "common/result.h"

namespace lumora::ai_gateway {

struct GatewayChatRequest;

struct ModelUsage {
  std::optional<std::string> request_id;  // absent unless the caller gave one
  std::string provider;                   // "deepseek", "ollama" or "openai_compatible"
  std::string model;                      // the request's model, trimmed
  std::string status;                     // "success" or "failed"
  std::int64_t calls = 1;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;          // always prompt + completion
  std::uint64_t elapsed_ms = 0;
  std::optional<std::string> error;       // the failure text, key masked
  std::string created_at;                 // RFC 3339 UTC with "+00:00"

  friend bool operator==(const ModelUsage&, const ModelUsage&) = default;
};

// Gives the usage of one call without request id, created now. A failure
// text is masked with the request's key before it is kept.
ModelUsage build_model_usage(const GatewayChatRequest& request, bool failed, std::int64_t prompt_tokens,
                             std::int64_t completion_tokens, std::uint64_t elapsed_ms,
                             std::optional<std::string> error);

// The same with request_id = the trimmed request id when that is not empty.
ModelUsage record_gateway_usage(const GatewayChatRequest& request, bool failed, std::int64_t prompt_tokens,
                                std::int64_t completion_tokens, std::uint64_t elapsed_ms,
                                std::optional<std::string> error, std::string_view request_id);

// The JSON form: an object of "requestId" (left out when absent),
// "provider", "model", "status", "calls", "promptTokens",
// "completionTokens", "totalTokens", "elapsedMs", "error" (null when
// absent) and "createdAt"; written, like every free-form object, with its
// keys in ascending byte order.
Result<json::Value> serialize_model_usage(const ModelUsage& usage);

}  // namespace lumora::ai_gateway
