// The creative quality gate: the last step of every creative execution,
// for the sample and for the remaining images. Each generated image left
// one item in the execution draft's image plan; the finish reads each item
// as evidence (listing_images::read_plan_item_outcome) paired with the
// creative image task it stands for, and the gate decides per image:
// passed, generated but waiting for a person's review, or failed. An image
// counts as generated only with a real file inside the controlled asset
// folder, and passes only when the listing's hard check passed, the product
// is the same with enough confidence, no stray text was seen, the Chinese
// text is readable inside its safe area, the layout passed and the score is
// high enough. The gate writes the outcome into the image task, makes one
// verification and one decision per image, derives the task's status and
// last error and closes the stage with one decision. It stores nothing.
//
// Besides: whether an asset reference names a controlled file, and the
// error type of a failed execution. Pure apart from the clock, random ids
// and file-system metadata; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "listing_images/plan_item_outcome.h"
#include "product_creative/creative_records.h"

namespace lumora::product_creative {

// What one plan item says about the image it produced, with the number of
// the creative image task it belongs to.
using CreativeQualityEvidence = listing_images::ListingPlanItemOutcome;

struct CreativeQualityGateResult {
  ProductCreativeTask task;
  std::vector<ProductImageVerification> verifications;  // one per evidence, in order
  std::vector<ProductCreativeDecision> decisions;       // one per evidence, then the stage's closing one
};

// Judges `evidence` for `stage` ("SAMPLE" or "REMAINING", written into the
// closing decision). Evidence k updates the image task at
// `image_task_indexes[k]` when that list is given (one position per
// evidence, as select_image_tasks_for_stage names them), else the first
// image task with its image_number; evidence that matches no image task
// still gets its verification and decision. Never fails.
CreativeQualityGateResult apply_creative_quality_gate(ProductCreativeTask task,
                                                      std::span<const CreativeQualityEvidence> evidence,
                                                      std::string_view stage,
                                                      std::span<const std::size_t> image_task_indexes = {});

// The five summary lines of one image, in stored (byte) order.
std::vector<std::string> creative_quality_checks(const CreativeQualityEvidence& evidence);

// True when the trimmed reference is "asset://listing-assets/" and a plain
// relative path naming a regular file inside `listing_assets_dir`.
bool asset_reference_is_controlled(std::string_view reference, const std::filesystem::path& listing_assets_dir);

// "MODEL_ERROR", "FILE_ERROR", "QUALITY_ERROR" or "EXECUTION_ERROR", by the
// words of the message (ASCII letters compared in lower case).
std::string_view classify_execution_error(std::string_view message);

}  // namespace lumora::product_creative
