// The local image-set plan of a studio task: a complete numbered plan made
// from the confirmed facts alone, without any model. Six base images, then
// further images of each kind until the seller's counts are met, then every
// image's camera angle, purpose and picture kind. In economy planning (every
// image will be composited locally from the seller's own photos) the plan is
// trimmed to what that can make, with close-ups aimed at named parts.
//
// The planning step always builds it first: it is the result when the
// planning model is not asked or fails, and the model's answer takes its
// fallback headlines from it.
//
// Thread-safety: pure; may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_studio/studio_records.h"

namespace lumora::image_studio {

// Images of each kind the plan aims at, from the task's counts: main 1..10
// (0 asks for 1), scene, selling and sku at most 6, detail at most 10.
struct PlanTargets {
  std::uint32_t main = 1;
  std::uint32_t scene = 0;
  std::uint32_t selling = 0;
  std::uint32_t detail = 0;
  std::uint32_t sku = 0;
};

PlanTargets plan_targets(const ImageStudioCounts& counts);

// The product name of a plan: the facts' name trimmed when that is not
// empty, else the task's name as stored.
std::string plan_product_name(const ImageStudioTask& task);

struct LocalImagePlan {
  std::vector<ImageStudioPlanItem> items;
  std::string note;
};

// The local plan of `task` and its note. Every item is "PLANNED" with empty
// avoid, claim and evidence. A task without facts plans from empty facts.
// Never fails.
LocalImagePlan build_local_image_plan(const ImageStudioTask& task, bool economy);

}  // namespace lumora::image_studio
