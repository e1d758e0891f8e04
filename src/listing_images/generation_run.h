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
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json/value.h"
#include "imaging/local_image_quality.h"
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

// The commercial fusion follow-up of a composited image's local checks: its
// issues join the warnings, a score below any pass score caps the quality
// score at 59 and adds kFusionBlockedWarning, the warnings are sorted by
// bytes without repeats, and the blend quality goes into the checks as
// "commercialFusion". The local repair applies the same rule.
void apply_commercial_fusion(imaging::LocalQualityReport& report,
                             const imaging::ListingCommercialBlendQuality& fusion);

// The typesetting's follow-up of an image's local checks: characters of
// the job's headline or copy that no installed face can draw (they stand
// as boxes on the picture; the typesetting names them) are named in one
// warning, listed in the checks as "undrawableCharacters", and cap the
// quality score at 59, so such a picture never passes the gate. The local
// repair applies the same rule.
void apply_undrawable_text(imaging::LocalQualityReport& report, const std::vector<std::string>& undrawable);

// The regions as the plan item stores them: objects with x, y, width,
// height and source.
json::Value source_text_regions_value(const std::vector<imaging::ListingSourceTextRegion>& regions);

// Sets "renderStrategy" and "preserveSourcePixels" on every object of an
// array plan from its "generationRoute" (and "sourceRef"); anything else is
// left alone.
void apply_generation_route(json::Value& plan);

GenerationRunCounts generate_plan_items(json::Value& plan, std::string_view draft_id,
                                        const ImageGenerationSettings& settings,
                                        const ListingImageFolders& folders);

// What a run does per job, given from outside so tests can make a rendering
// throw or a worker refuse to start. `render` gets the job and the draft's
// output folder; `start_worker` starts a thread running its argument (it may
// throw std::system_error, as std::thread does when the system refuses).
struct GenerationRunSteps {
  std::function<Result<RenderedListingImage>(const imaging::ListingImageJob&, const std::filesystem::path&)> render;
  std::function<std::thread(std::function<void()>)> start_worker;
};

GenerationRunCounts generate_plan_items(json::Value& plan, std::string_view draft_id,
                                        const ListingImageFolders& folders, const GenerationRunSteps& steps);

// The pictures of a draft's folder that none of the draft's stored texts
// names: an earlier run's that died before its write, or a run's own when
// its write is refused. A folder another draft's id names too holds that
// draft's pictures (and those its run under way has not written yet): from
// it only what this run drew goes, and only when its write is refused.
class DraftPictureFolder {
 public:
  DraftPictureFolder(std::filesystem::path folder, bool shared, std::vector<std::string> stored_texts)
      : folder_(std::move(folder)), shared_(shared), stored_(std::move(stored_texts)) {}

  // Before the run: the pictures no stored text names.
  void remove_unnamed() const;
  // After the run's write of `drawn` (the plan text it would have stored)
  // was refused: the pictures it drew that no stored text names.
  void remove_after_refused_write(std::string_view drawn) const;

 private:
  std::filesystem::path folder_;
  bool shared_ = false;
  std::vector<std::string> stored_;
};

}  // namespace lumora::listing_images
