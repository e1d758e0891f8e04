/*
 * Turns one model answer into token counts and a price. Each count is looked up in the answer's
 * "usage" object first and estimated from text length only when that lookup gives nothing. The
 * prompt and completion counts are settled before the total and the cost, because both are
 * computed from them. No state is kept between calls.
 */
#include "ai_gateway/token_usage.h"

#include "common/text.h"

namespace lumora::ai_gateway {

namespace {

// No model reads or writes this many tokens in one call: a count past it (or
// below zero) is a relay's garbage, and summing it into the day's usage
// would overflow.
constexpr std::int64_t kMostTokensOfOneCall = 100'000'000;

// Adding 3 before the integer division rounds up: 0 characters give 0, 1 gives 1, 4 give 1 and 5
// give 2.
std::int64_t quarter_rounded_up(std::size_t characters) {
  return static_cast<std::int64_t>((characters + 3) / 4);
}

}  // namespace

std::optional<std::int64_t> reported_usage_count(const json::Value& response, std::string_view member) {
  const json::Value* usage = response.find("usage");
  if (usage == nullptr) return std::nullopt;
  const json::Value* count = usage->find(member);
  if (count == nullptr) return std::nullopt;
  const std::optional<std::int64_t> value = count->int_if();
  if (!value || *value < 0 || *value > kMostTokensOfOneCall) return std::nullopt;
  return value;
}

CallTokenUsage token_usage_from_response(const json::Value& response, const json::Value& request_messages,
                                         std::string_view reply, AiProvider provider, std::string_view model) {
  const auto reported_prompt = reported_usage_count(response, "prompt_tokens");
  const auto reported_completion = reported_usage_count(response, "completion_tokens");
  CallTokenUsage usage;
  if (reported_prompt) {
    usage.prompt_tokens = *reported_prompt;
  } else {
    std::size_t characters = 0;
    if (request_messages.is_array()) {
      for (const auto& message : request_messages.as_array()) {
        const json::Value* content = message.find("content");
        // A message whose content is absent or not a string, such as a list of parts, adds nothing
        // to the estimate.
        if (content != nullptr && content->is_string()) characters += char_count(content->as_string());
      }
    }
    usage.prompt_tokens = quarter_rounded_up(characters);
  }
  usage.completion_tokens = reported_completion.value_or(quarter_rounded_up(char_count(reply)));
  // A reported total is taken as it stands, even when it differs from the sum of the two counts.
  usage.total_tokens =
      reported_usage_count(response, "total_tokens").value_or(usage.prompt_tokens + usage.completion_tokens);
  usage.estimated_cost_cny = estimate_call_cost(provider, model, usage.prompt_tokens, usage.completion_tokens);
  // One reported and one estimated count still give false here.
  usage.reported_by_provider = reported_prompt.has_value() && reported_completion.has_value();
  return usage;
}

std::optional<double> estimate_call_cost(AiProvider provider, std::string_view model, std::int64_t prompt_tokens,
                                         std::int64_t completion_tokens) {
  if (provider != AiProvider::kDeepseek) return std::nullopt;
  const bool reasoner = ascii_lower(model).find("reasoner") != std::string::npos;
  const double input_price = reasoner ? 4.0 : 1.0;
  const double output_price = reasoner ? 16.0 : 2.0;
  // 500,000 prompt and 250,000 completion tokens cost 0.5 * 4.0 + 0.25 * 16.0 = 6.0 for a
  // reasoner, and 0.5 * 1.0 + 0.25 * 2.0 = 1.0 otherwise.
  return static_cast<double>(prompt_tokens) / 1'000'000.0 * input_price +
         static_cast<double>(completion_tokens) / 1'000'000.0 * output_price;
}

}  // namespace lumora::ai_gateway

namespace lumora {
template struct json::Codec<ai_gateway::CallTokenUsage>;
}  // namespace lumora
