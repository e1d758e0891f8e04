/*
 * Draws the queued items of an image plan and writes each result back into the plan's JSON.
 * apply_generation_route settles beforehand how each item is rendered; generate_plan_items then
 * turns items that are ready into jobs, renders them in batches on worker threads and measures the
 * results on the calling thread. The fingerprints gathered on the way let each new picture be
 * compared with earlier ones. Failures stay with their item and are counted, so one bad picture
 * does not end the run. DraftPictureFolder clears files that no stored text names.
 */
#include "listing_images/generation_run.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "common/json/member.h"
#include "common/text.h"
#include "common/time_text.h"
#include "imaging/image_library.h"
#include "imaging/local_image_quality.h"
#include "imaging/typesetting.h"
#include "listing/review_reasons.h"
#include "platform/asset_reference.h"
#include "platform/durable_file.h"

namespace lumora::listing_images {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReadyToGenerate = "READY_TO_GENERATE";
constexpr std::string_view kSourceComposite = "SOURCE_COMPOSITE";
constexpr std::size_t kErrorMaxChars = 500;
constexpr std::uint8_t kFusionBlockedMaxScore = 59;
constexpr std::uint8_t kUndrawableTextMaxScore = 59;
// Each of the run's workers gets one library thread: three workers, each
// with a pool as wide as the machine, would multiply memory for no speed.
constexpr int kLibraryThreadsPerWorker = 1;

// Ties a job to its item by index, so that the result finds its way back after rendering.
struct PendingJob {
  std::size_t position = 0;
  imaging::ListingImageJob job;
};

using RenderOutcome = Result<RenderedListingImage>;

// Renders one batch, one worker per job, and waits for all of them. A
// worker that throws, or that cannot be started, gives the worker text.
std::vector<RenderOutcome> render_batch(std::span<const PendingJob> batch, const fs::path& output_dir,
                                        const GenerationRunSteps& steps) {
  // Sized once before a worker starts. Each worker writes its own slot and the vector never grows,
  // so no lock is needed.
  std::vector<std::optional<RenderOutcome>> outcomes(batch.size());
  std::vector<std::thread> workers;
  // With the space reserved, push_back does not have to reallocate after a thread has started; a
  // failure there would destroy a running thread and end the process.
  workers.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // The index is copied because the loop moves on while the worker runs. The rest is captured by
    // reference, which holds because the workers are joined before the function returns.
    auto work = [&, i] {
      try {
        outcomes[i] = steps.render(batch[i].job, output_dir);
      } catch (...) {
        outcomes[i] = fail(std::string(kWorkerEndedText));
      }
    };
    try {
      workers.push_back(steps.start_worker(std::move(work)));
    } catch (...) {
      // Only this job fails; workers already running go on and are joined below.
      outcomes[i] = fail(std::string(kWorkerEndedText));
    }
  }
  for (auto& worker : workers) {
    // The starter is supplied by the caller and may return a thread that is not joinable, on which
    // join would throw.
    if (worker.joinable()) worker.join();
  }
  std::vector<RenderOutcome> settled;
  settled.reserve(batch.size());
  // An empty slot means that the work never ran, and it too becomes a failure, so the result has
  // one entry per job in batch order.
  for (auto& outcome : outcomes) settled.push_back(outcome ? std::move(*outcome) : fail(std::string(kWorkerEndedText)));
  return settled;
}

// Measures one rendered image and writes it into its item; returns the
// number of warnings written.
// The stored form of a path the run wrote (see platform/asset_reference.h).
json::Value stored_path(const fs::path& listing_assets, const std::optional<std::string>& path) {
  if (!path) return json::Value();
  return json::Value(platform::stored_asset_path_text(listing_assets, *path));
}

std::size_t write_back(json::Value& item, const imaging::ListingImageJob& job, const RenderedListingImage& image,
                       const fs::path& listing_assets, std::vector<imaging::ImageFingerprint>& fingerprints) {
  // Compares the picture with the fingerprints collected so far, so the order of the calls decides
  // which of two similar pictures gets the warning.
  imaging::LocalQualityReport report =
      imaging::check_local_image_quality(image.output_path, fingerprints, job.width, job.height);
  apply_undrawable_text(report, image.undrawable_characters);
  if (image.commercial_fusion_quality) apply_commercial_fusion(report, *image.commercial_fusion_quality);
  // Only after its own check: an image is never compared with itself.
  if (!report.fingerprint.empty()) fingerprints.push_back(std::move(report.fingerprint));
  if (!item.is_object()) return report.warnings.size();

  item["status"] = "GENERATED";
  item["outputRef"] = image.output_ref;
  item["outputPath"] = platform::stored_asset_path_text(listing_assets, image.output_path);
  item["modelLayerRef"] = image.model_layer_ref;
  item["modelLayerPath"] = platform::stored_asset_path_text(listing_assets, image.model_layer_path);
  item["productCutoutPath"] = stored_path(listing_assets, image.product_cutout_path);
  item["productMaskPath"] = stored_path(listing_assets, image.product_mask_path);
  item["maskQualityScore"] = json::to_value(image.mask_quality_score);
  item["backgroundContaminationScore"] = json::to_value(image.background_contamination_score);
  item["preservationMode"] = image.preservation_mode;
  item["backgroundModel"] = image.background_model;
  item["actualModel"] = image.actual_model;
  item["generationRoute"] = image.generation_route;
  item["sourceTextRegions"] = source_text_regions_value(image.source_text_regions);
  item["commercialFusionQuality"] = image.commercial_fusion_quality
                                        ? imaging::commercial_blend_quality_to_json(*image.commercial_fusion_quality)
                                        : json::Value();
  // Only a source composite names the local segmentation model; other modes store the text for not
  // applicable.
  item["cutoutModel"] = image.preservation_mode == kSourceComposite ? "本地 U2NetP 商品分割" : "不适用";
  item["generatedAt"] = now_text();
  item["qualityScore"] = static_cast<unsigned>(report.score);
  item["qualityWarnings"] = json::to_value(report.warnings);
  const std::size_t warnings = report.warnings.size();
  item["localQualityChecks"] = std::move(report.checks);
  return warnings;
}

}  // namespace

void apply_undrawable_text(imaging::LocalQualityReport& report, const std::vector<std::string>& undrawable) {
  if (undrawable.empty()) return;
  report.warnings.push_back("标题或文案中的" + imaging::quoted_characters(undrawable) +
                            "本机没有字体能显示，图上会是方框，请改写这几个字");
  // A cap and not a deduction: a score of 80 becomes 59, while 40 stays 40.
  report.score = std::min(report.score, kUndrawableTextMaxScore);
  report.checks["undrawableCharacters"] = json::to_value(undrawable);
}

void apply_commercial_fusion(imaging::LocalQualityReport& report,
                             const imaging::ListingCommercialBlendQuality& fusion) {
  // The issues are added even when the thresholds are met; only the score cap and the blocking
  // warning depend on failing them.
  report.warnings.insert(report.warnings.end(), fusion.issues.begin(), fusion.issues.end());
  if (!imaging::passes_commercial_blend_thresholds(fusion)) {
    report.score = std::min(report.score, kFusionBlockedMaxScore);
    report.warnings.emplace_back(kFusionBlockedWarning);
  }
  // Sorts the whole list, including warnings from the local check and from apply_undrawable_text,
  // so the stored order does not depend on which check ran first.
  std::ranges::sort(report.warnings);
  listing::dedup_texts(report.warnings);
  report.checks["commercialFusion"] = imaging::commercial_blend_quality_to_json(fusion);
}

json::Value source_text_regions_value(const std::vector<imaging::ListingSourceTextRegion>& regions) {
  // Without regions the result is an empty array, not null.
  json::Value out = json::Value::array();
  for (const auto& region : regions) out.push_back(json::to_value(region));
  return out;
}

void apply_generation_route(json::Value& plan) {
  if (!plan.is_array()) return;
  for (json::Value& item : plan.as_array()) {
    if (!item.is_object()) continue;
    const json::Value* route_value = item.find("generationRoute");
    const std::string_view route =
        route_value != nullptr && route_value->is_string() ? std::string_view(route_value->as_string()) : "";
    const json::Value* source_ref = item.find("sourceRef");
    const bool has_source = source_ref != nullptr && source_ref->is_string() && !is_blank(source_ref->as_string());
    // Serves items with neither a known route nor a source. A known route wins over sourceRef:
    // MODEL_GENERATED with a source stays MODEL_GENERATED, while an empty route with a source
    // becomes CONTROLLED_REFERENCE_EDIT.
    std::string_view strategy = "MODEL_GENERATED";
    bool preserve = false;
    if (route == "MODEL_GENERATED") {
      strategy = "MODEL_GENERATED";
    } else if (route == kSourceComposite) {
      strategy = kSourceComposite;
      // The source composite is the one strategy that keeps the source pixels.
      preserve = true;
    } else if (route == "CONTROLLED_REFERENCE_EDIT" || route == "REFERENCE_EDIT_UNCONTROLLED" || has_source) {
      strategy = "CONTROLLED_REFERENCE_EDIT";
    }
    // Both members are overwritten on each call. Since write_back stores the route of a finished
    // picture in generationRoute, that route also steers a later redo.
    item["renderStrategy"] = strategy;
    item["preserveSourcePixels"] = preserve;
  }
}

GenerationRunCounts generate_plan_items(json::Value& plan, std::string_view draft_id,
                                        const ImageGenerationSettings& settings,
                                        const ListingImageFolders& folders) {
  // Binds the real renderer and real threads, and leaves the batching to the overload below. The
  // lambdas refer to the arguments, which outlive this call.
  GenerationRunSteps steps{
      .render = [&](const imaging::ListingImageJob& job,
                    const fs::path& output_dir) { return render_listing_item(job, settings, folders, output_dir); },
      .start_worker = [](std::function<void()> work) { return std::thread(std::move(work)); },
  };
  return generate_plan_items(plan, draft_id, folders, steps);
}

GenerationRunCounts generate_plan_items(json::Value& plan, std::string_view draft_id,
                                        const ListingImageFolders& folders, const GenerationRunSteps& steps) {
  GenerationRunCounts counts;
  const fs::path output_dir = generated_output_dir(folders.listing_assets, draft_id);
  std::error_code ignored;  // the first save reports a folder that is not there
  fs::create_directories(output_dir, ignored);
  if (!plan.is_array()) return counts;
  json::Array& items = plan.as_array();

  std::vector<PendingJob> jobs;
  for (std::size_t position = 0; position < items.size(); ++position) {
    json::Value& item = items[position];
    if (!json::string_member_is(item, "status", kReadyToGenerate)) continue;
    // The job is built before the status changes, so it sees the item as it was queued.
    jobs.push_back({position, imaging::listing_image_job_from_plan_item(item)});
    item["status"] = "GENERATING";
    item["error"] = nullptr;
  }

  // Starts with the finished pictures of the plan. Queued items are already GENERATING here, so a
  // redrawn item is not compared with its own previous picture, although its old outputPath is
  // still there.
  std::vector<imaging::ImageFingerprint> fingerprints;
  for (const json::Value& item : items) {
    const json::Value* output_path = item.find("outputPath");
    if (!json::string_member_is(item, "status", "GENERATED") || output_path == nullptr || !output_path->is_string()) {
      continue;
    }
    auto file = platform::resolve_stored_asset_file(folders.listing_assets, output_path->as_string());
    // A file that cannot be resolved or read just drops out of the comparison and does not fail
    // the run.
    if (!file) continue;
    if (auto fingerprint = imaging::image_fingerprint(*file)) {
      fingerprints.push_back(std::move(*fingerprint));
    }
  }

  // Stays in force until the function returns and thus covers each batch.
  const imaging::ScopedImageConcurrency library_threads(kLibraryThreadsPerWorker);
  for (std::size_t start = 0; start < jobs.size(); start += kRenderBatchSize) {
    // The last batch may be shorter: with a batch size of 3, 7 jobs run as 3, 3 and 1.
    const std::span<const PendingJob> batch(jobs.data() + start, std::min(kRenderBatchSize, jobs.size() - start));
    std::vector<RenderOutcome> outcomes = render_batch(batch, output_dir, steps);
    // Runs after the workers are joined, on one thread and in plan order, so items and
    // fingerprints need no lock. The second picture of a batch is already compared with the first.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      json::Value& item = items[batch[i].position];
      if (!outcomes[i]) {
        ++counts.generation_failures;
        if (item.is_object()) {
          // Changes only the status and the error; the other members, such as an earlier
          // outputPath, stay as they were.
          item["status"] = "FAILED";
          item["error"] = truncate_chars(outcomes[i].error(), kErrorMaxChars);
        }
        continue;
      }
      ++counts.images_received;
      counts.local_quality_warnings += write_back(item, batch[i].job, *outcomes[i], folders.listing_assets, fingerprints);
    }
  }
  return counts;
}

void DraftPictureFolder::remove_unnamed() const {
  // A shared folder may hold pictures that other drafts name, and the texts kept here cannot speak
  // for those, so it is left alone.
  if (shared_) return;
  const std::vector<std::string_view> stored(stored_.begin(), stored_.end());
  platform::remove_files_named_nowhere(folder_, stored);
}

void DraftPictureFolder::remove_after_refused_write(std::string_view drawn) const {
  // In an unshared folder the stored texts are enough: pictures of the refused run are not named
  // in them and go with the rest.
  if (!shared_) {
    remove_unnamed();
    return;
  }
  std::error_code error;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    const auto names = [&](std::string_view text) { return text.find(name) != std::string_view::npos; };
    // In a shared folder a file goes only if the refused plan names it and no stored text does. If
    // the plan names a.png and b.png and the stored texts name a.png, only b.png is removed; files
    // that neither side names stay.
    if (names(drawn) && std::ranges::none_of(stored_, names)) files.push_back(it->path());
  }
  // Removal waits until the listing is finished, so the iterator does not walk a directory that is
  // changing. A file that cannot be removed is skipped.
  for (const fs::path& file : files) fs::remove(file, error);
}

}  // namespace lumora::listing_images
