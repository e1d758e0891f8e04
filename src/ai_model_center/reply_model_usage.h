// The model usage behind one reply, as the role dry run reports it under
// "modelUsage" (null there when no model was used). Plain record; safe to
// copy between threads.
#pragma once

#include <cstdint>
#include <optional>

#include "common/json/record.h"

namespace lumora::ai_model_center {

struct ReplyModelUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
  std::optional<double> estimated_cost_cny;
  bool reported_by_provider = false;

  friend constexpr auto json_record(const ReplyModelUsage*) {
    using U = ReplyModelUsage;
    return json::record<U>("ReplyModelUsage", json::field("promptTokens", &U::prompt_tokens),
                           json::field("completionTokens", &U::completion_tokens),
                           json::field("totalTokens", &U::total_tokens),
                           json::field("estimatedCostCny", &U::estimated_cost_cny),
                           json::field("reportedByProvider", &U::reported_by_provider));
  }
};

}  // namespace lumora::ai_model_center
