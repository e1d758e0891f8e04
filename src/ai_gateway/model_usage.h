// What one gateway call cost: the ModelUsage record, its JSON form (written
// into audit events and read back by the usage reports), and the per-thread
// slot in which the customer-reply call leaves the usage of its gateway
// call for the caller that runs it.
//
// Thread-safety: records are plain values. The slot is thread-local: a
// usage stored on one thread is only ever taken on that thread, so the
// customer-reply call and its taker must run on the same thread.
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

// Stores the usage in the calling thread's slot, dropping what was there.
void put_last_model_usage(ModelUsage usage);
// Gives the calling thread's slot content and leaves the slot empty.
std::optional<ModelUsage> take_last_model_usage();

// The JSON form: an object of "requestId" (left out when absent),
// "provider", "model", "status", "calls", "promptTokens",
// "completionTokens", "totalTokens", "elapsedMs", "error" (null when
// absent) and "createdAt"; written, like every free-form object, with its
// keys in ascending byte order.
Result<json::Value> serialize_model_usage(const ModelUsage& usage);

}  // namespace lumora::ai_gateway
