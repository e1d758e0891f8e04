// The consistency check of a finished studio set: the vision model compares
// each generated image with the task's reference photo; every reviewed image
// gets a note, a failing image is made once more and reviewed again, and the
// better of the two stays in the set.
//
// Blocking: one vision call per image on the caller's thread, plus one image
// generation and one more vision call per failing image, so a call can take
// minutes. The task is changed in memory only; the calling run saves it.
// Files written by a redo that is not kept stay on disk.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_tasks/vision/reviewed_studio_consistency.h"
#include "ai_tasks/vision/vision_service.h"
#include "common/pause.h"
#include "common/result.h"
#include "image_studio/studio_records.h"

namespace lumora::image_studio {

// Makes the image of one plan item again from the task as it now stands
// (the set's own image generation with the run's settings): the new asset,
// or the failure text.
using StudioImageRedo =
    std::function<Result<ImageStudioAsset>(const ImageStudioTask& task, const ImageStudioPlanItem& item)>;

// A review passes when the product is the same one with a confidence of at
// least 0.6, no extra parts and no unexpected text.
bool consistency_review_passes(const ai_tasks::ReviewedStudioConsistency& review);

// "一致性检查通过（{score} 分）" for a passing review; for a failing one,
// whatever `same_product` says, "一致性检查未通过（{score} 分）：" and the
// issues joined with "；".
std::string first_consistency_note(const ai_tasks::ReviewedStudioConsistency& review);

// Whether an image's consistency note is that of a failing review (after
// its redo too): the picture may not show the seller's product.
bool consistency_note_failed(std::string_view note);

// Reviews every generated image of `task.remaining_assets` (not the detail
// page, and only assets whose output file exists) against the task's
// fallback reference photo with the confirmed facts as context, and writes
// each reviewed image's `consistency_note`. A failing image whose plan item
// is found by kind and index is redone once through `redo`; the redo
// replaces it unless its review could not run or fails with a lower score.
// Returns "自动重做了 {n} 张商品一致性不合格的图" when n redone images passed,
// else nothing. Never fails: a blank vision model or a task without any
// reference photo changes nothing, a vision call that fails leaves its image
// untouched, and a failed redo keeps the image and its first note.
// Once `closing` is requested no image is sent out again: neither a review
// nor a redo begins, and the images not yet reviewed keep no note; a redo
// under way when it comes keeps its new image, unreviewed, with the first
// review's note. The redo is given the close (SetImageTools) too.
std::vector<std::string> verify_set_consistency_with_redo(ImageStudioTask& task,
                                                          const ai_tasks::VisionService& vision,
                                                          const StudioImageRedo& redo,
                                                          const StopSignal* closing = nullptr);

}  // namespace lumora::image_studio
