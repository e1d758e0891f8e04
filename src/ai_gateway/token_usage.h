// Token counts and the estimated price of a chat answer that was fetched
// without the gateway (the direct path of the customer reply): the counts the
// provider reported, or estimates of a quarter of the characters. Pure
// functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json/record.h"
#include "common/json/value.h"
#include "domain/enumerations.h"

namespace lumora::ai_gateway {

struct CallTokenUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  std::optional<double> estimated_cost_cny;
  bool reported_by_provider = false;

  friend constexpr auto json_record(const CallTokenUsage*) {
    using U = CallTokenUsage;
    return json::record<U>("CallTokenUsage", json::field("promptTokens", &U::prompt_tokens),
                           json::field("completionTokens", &U::completion_tokens),
                           json::field("totalTokens", &U::total_tokens),
                           json::field("estimatedCostCny", &U::estimated_cost_cny),
                           json::field("reportedByProvider", &U::reported_by_provider));
  }
  friend bool operator==(const CallTokenUsage&, const CallTokenUsage&) = default;
};

// An integer member of the "usage" object of an answer ("prompt_tokens",
// ...) when it is an integer no smaller than 0 and no larger than any one
// call can use; a negative or absurd count counts as not reported.
std::optional<std::int64_t> reported_usage_count(const json::Value& response, std::string_view member);

// prompt / completion: the reported counts, else (characters + 3) / 4 of
// every string "content" of the request's message objects / of the reply;
// total: the reported total, else their sum; the cost of
// estimate_call_cost of the AI source and model the answer came from;
// reported only when both counts were reported.
CallTokenUsage token_usage_from_response(const json::Value& response, const json::Value& request_messages,
                                         std::string_view reply, AiProvider provider, std::string_view model);

// DeepSeek only (other AI sources give none): per million tokens 4.0 in and
// 16.0 out for a model whose name contains "reasoner" (ASCII case
// ignored), else 1.0 and 2.0; in CNY.
std::optional<double> estimate_call_cost(AiProvider provider, std::string_view model, std::int64_t prompt_tokens,
                                         std::int64_t completion_tokens);

}  // namespace lumora::ai_gateway

// The record's codec is compiled once, in token_usage.cpp.
namespace lumora {
extern template struct json::Codec<ai_gateway::CallTokenUsage>;
}  // namespace lumora
