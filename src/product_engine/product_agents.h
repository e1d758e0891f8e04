// The agent stage, last step of an analysis before it is stored: the
// visual profile from the facts and the vision outcome, plans made sure to
// exist, the image-plan defaults, the quality review, and the run of the
// five agents (vision, strategy, creative, quality, human review) waiting
// for a person to confirm the facts. No model and no storage; reads the
// clock and a random id; any thread.
#pragma once

#include <string>
#include <string_view>

#include "product_engine/agent_run.h"
#include "product_engine/product_analysis_result.h"
#include "product_engine/visual_profile.h"

namespace lumora::product_engine {

// What the analysis run tells the agent stage. vision_succeeded implies
// vision_attempted, and both imply has_image.
struct ProductAgentContext {
  std::string request_id;
  bool has_image = false;
  bool vision_attempted = false;
  bool vision_succeeded = false;
};

ProductAnalysisResult run_product_agents(ProductAnalysisResult result, const ProductAgentContext& context);

ProductVisualProfile build_visual_profile(const ProductAnalysisResult& result, const ProductAgentContext& context);

ProductAgentStep new_agent_step(std::string_view agent, std::string_view label, std::string_view status,
                                std::string_view message, std::string_view source);

// A run at "human_review", "WAITING_HUMAN", progress 90, with no steps and
// both times `now`.
ProductAgentRun new_waiting_agent_run(std::string_view id, std::string_view request_id,
                                      std::string_view product_task_id, std::string_view now);

}  // namespace lumora::product_engine
