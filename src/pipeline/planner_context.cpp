#include "pipeline/planner_context.h"

#include "ai_tasks/customer_reply_task.h"

namespace lumora::pipeline {

std::optional<ai_gateway::ModelUsage> run_in_planner_context(bool gateway_enabled,
                                                             const std::function<void()>& plan) {
  // A usage left behind by an earlier call on this thread must not be
  // reported as this plan's.
  (void)ai_gateway::take_last_model_usage();
  {
    ai_tasks::CustomerReplyGatewayScope gateway(gateway_enabled);
    plan();
  }
  return ai_gateway::take_last_model_usage();
}

}  // namespace lumora::pipeline
