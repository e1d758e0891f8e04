// The generation run of a listing draft's image plan: every item whose
// status is READY_TO_GENERATE is rendered, at most three at a time in
// batches, each result is measured locally (with the commercial fusion
// thresholds for composited items) and written back into its item in plan
// order. The plan changes in memory only; loading and saving the draft, the
// hard quality gate and repairs belong to the commands that call it.
//
// Workers are scoped to their batch and never touch the plan, the counters
// or the fingerprint list; the calling thread writes everything after each
// batch. A render that throws or whose worker cannot start ends its item
// FAILED with "图片生成线程意外退出"; nothing stays GENERATING.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/json/value.h"
#include "listing_images/listing_rendering.h"

namespace lumora::listing_images {

inline constexpr std::size_t kRenderBatchSize = 3;
inline constexpr std::string_view kWorkerEndedText = "图片生成线程意外退出";
inline constexpr std::string_view kFusionBlockedWarning = "商品融合未达到商业摄影门槛，样片必须保持阻断";

struct GenerationRunCounts {
  std::uint64_t images_received = 0;
  std::uint64_t generation_failures = 0;
  std::uint64_t local_quality_warnings = 0;
};

// Sets "renderStrategy" and "preserveSourcePixels" on every object of an
// array plan from its "generationRoute" (and "sourceRef"); anything else is
// left alone.
void apply_generation_route(json::Value& plan);

GenerationRunCounts generate_plan_items(json::Value& plan, std::string_view draft_id,
                                        const ImageGenerationSettings& settings,
                                        const ListingImageFolders& folders);

}  // namespace lumora::listing_images
