// The frame every caller of the reply planner puts around one plan: the
// calling thread's last-model-usage slot is emptied first, the thread's
// gateway switch (which routes the customer-reply model call through the AI
// gateway) holds the caller's value while the plan runs and gets its old
// value back afterwards, and the usage the gateway left in the slot is taken
// before the frame returns.
//
// Thread-safety: the switch and the slot belong to the calling thread, so the
// whole frame, the plan included, runs on that one thread; never hand the
// plan to another thread or suspend it across threads inside the frame.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "ai_gateway/model_usage.h"

namespace lumora::pipeline {

// What one framed plan gives back: the planner's result and the usage of
// the gateway call it made (none when it made none).
template <typename Plan>
struct PlannerRun {
  Plan plan;
  std::optional<ai_gateway::ModelUsage> gateway_usage;
};

// Runs `plan` on the calling thread inside the frame and returns the usage
// taken from the thread's slot after the switch was restored.
std::optional<ai_gateway::ModelUsage> run_in_planner_context(bool gateway_enabled,
                                                             const std::function<void()>& plan);

// The same for a planner call that returns a value.
template <std::invocable Planner>
PlannerRun<std::invoke_result_t<Planner&>> with_planner_context(bool gateway_enabled, Planner&& planner) {
  using Plan = std::invoke_result_t<Planner&>;
  std::optional<Plan> plan;
  auto usage = run_in_planner_context(gateway_enabled, [&] { plan.emplace(std::invoke(planner)); });
  return {std::move(*plan), std::move(usage)};
}

}  // namespace lumora::pipeline
