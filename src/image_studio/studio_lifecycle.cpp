#include "image_studio/studio_lifecycle.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "common/time_text.h"
#include "db/execute.h"
#include "db/transaction_writes.h"
#include "image_studio/photo_analysis.h"
#include "image_studio/reference_sources.h"
#include "image_studio/studio_purged_folders.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "listing/listing_photo_import.h"
#include "platform/asset_reference.h"
#include "platform/tree_removal.h"

namespace lumora::image_studio {
namespace {

constexpr double kPrefilledConfidence = 0.2;
constexpr std::string_view kManualConfirmationSuffix = "；已由人工确认";

std::optional<std::string> present_text(const std::optional<std::string>& text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

bool names_a_file(const ImageStudioSourceImage& image) {
  return present_text(image.path) || present_text(image.asset_ref);
}

ImageStudioCounts clamp_counts(const ImageStudioCounts& asked) {
  return ImageStudioCounts{
      .main = asked.main == 0 ? 1u : std::min(asked.main, 10u),
      .scene = std::min(asked.scene, 6u),
      .selling = std::min(asked.selling, 6u),
      .detail = std::min(asked.detail, 10u),
      .sku = std::min(asked.sku, 6u),
  };
}

// Facts the seller already knows at creation, with a low confidence so that
// analysis and confirmation replace them.
std::optional<ImageStudioFacts> prefilled_facts(std::string_view name, std::string_view brand, std::string_view model,
                                                std::string_view specification) {
  if (name.empty() && brand.empty() && model.empty() && specification.empty()) return std::nullopt;
  ImageStudioFacts facts;
  facts.product_name = std::string(name);
  facts.brand = std::string(brand);
  facts.model = std::string(model);
  if (!specification.empty()) facts.dimensions = std::string(specification);
  facts.confidence = kPrefilledConfidence;
  return facts;
}

// The task named by `task_id`, or kStudioTaskMissing.
Result<ImageStudioTask> load_existing_task(db::DbConnection& connection, std::string_view task_id,
                                           const std::filesystem::path& assets_dir) {
  auto loaded = LUMORA_TRY(load_image_studio_task(connection, task_id, assets_dir));
  if (!loaded) return fail(std::string(kStudioTaskMissing));
  return std::move(*loaded);
}

// Saves the step's copy over the row it loaded, stamped now.
Status save_step(db::DbConnection& connection, ImageStudioTask& task, StudioStepAudit* audit,
                 const std::filesystem::path& assets_dir) {
  const std::string loaded_updated_at = task.updated_at;
  task.updated_at = now_offset_text();
  return save_loaded_image_studio_task(connection, task, loaded_updated_at, audit, assets_dir);
}

}  // namespace

Result<ImageStudioTask> build_image_studio_task(const CreateImageStudioInput& input) {
  const std::string_view store_id = trim(input.store_id);
  const std::string_view product_name = trim(input.product_name);
  const std::optional<std::string> source_path = present_text(input.source_image_path);
  const std::optional<std::string> source_ref = present_text(input.source_image_ref);
  if (product_name.empty() && !source_path && !source_ref) return fail(std::string(kNameOrPhotoRequired));

  ImageStudioTask task;
  task.created_at = now_offset_text();
  task.updated_at = task.created_at;
  task.id = new_image_studio_task_id();
  task.store_id = std::string(store_id);
  const std::string_view platform = trim(input.platform);
  task.platform = std::string(platform.empty() ? kDefaultPlatform : platform);
  task.product_name = std::string(product_name);
  task.source_image_path = source_path;
  task.source_image_ref = source_ref;
  for (const ImageStudioSourceImage& image : input.source_images) {
    if (names_a_file(image)) task.source_images.push_back(image);
  }
  if (task.source_images.empty() && (source_path || source_ref)) {
    task.source_images.push_back(ImageStudioSourceImage{
        .path = source_path,
        .asset_ref = source_ref,
        .angle = "front",
        .rights_confirmed = true,
        .source = "user_photo",
    });
  }
  task.facts = prefilled_facts(product_name, trim(input.known_brand), trim(input.known_model),
                               trim(input.known_specification));
  task.status = ImageStudioStatus::kImported;
  task.counts = clamp_counts(input.counts);
  return task;
}

namespace {

// The seller's photos, copied into the task's own folder: every later step
// (analysis, the sample, the set, the consistency check) reads the copy, so
// a photo the seller replaces or removes in their own folder afterwards
// cannot turn the set into pictures of another photo than the sample's. The
// same photo named twice (the front photo and its source image) is copied
// once. A path that names no photo the import takes is kept as given, and
// the step that reads it answers for it; a photo that cannot be copied (the
// asset folder cannot be written, the disk is full) refuses the creation
// with the copy's text, so no task depends on a file outside the home. True
// when a copy was made.
// The task's fields that may name a photo of the seller's: the front photo
// and the seller's own source images.
std::vector<std::optional<std::string>*> seller_photo_fields(ImageStudioTask& task) {
  std::vector<std::optional<std::string>*> fields{&task.source_image_path};
  for (ImageStudioSourceImage& image : task.source_images) {
    if (image.source == "user_photo") fields.push_back(&image.path);
  }
  return fields;
}

Result<bool> copy_seller_photos(ImageStudioTask& task, const std::filesystem::path& folder) {
  std::map<std::string, std::string> copies;
  std::optional<std::string> refusal;
  const auto copied = [&](std::optional<std::string>& path) {
    if (refusal || !path || is_blank(*path)) return;
    auto found = copies.find(*path);
    if (found == copies.end()) {
      auto imported = listing::import_listing_photo(listing::ImportListingPhotoInput{.source_path = *path}, folder);
      if (!imported) {
        // A photo the import's checks take but could not copy refuses; the
        // checks are asked again only here, so a photo copied is read no
        // more often than the import reads it.
        if (listing::check_listing_photo(*path)) refusal = std::string(kSellerPhotoNotCopied) + imported.error();
        return;
      }
      found = copies.emplace(*path, std::move(imported->local_path)).first;
    }
    *path = found->second;
  };
  for (std::optional<std::string>* path : seller_photo_fields(task)) copied(*path);
  if (refusal) return fail(std::move(*refusal));
  return !copies.empty();
}

// The task's own folder and everything in it, for a creation that stores
// no row to name it.
void remove_task_folder(const std::filesystem::path& folder) {
  (void)platform::remove_tree_beneath(folder.parent_path(), folder.filename());
}

// Whether the creation copies any photo into the task's folder.
bool names_seller_photos(ImageStudioTask& task) {
  return std::ranges::any_of(seller_photo_fields(task),
                             [](const std::optional<std::string>* path) { return present_text(*path).has_value(); });
}

}  // namespace

Result<ImageStudioTask> insert_image_studio_task(db::DbConnection& connection, const CreateImageStudioInput& input,
                                                 StudioStepAudit* audit, const std::filesystem::path& local_data_dir) {
  ImageStudioTask task = LUMORA_TRY(build_image_studio_task(input));
  const std::filesystem::path assets_dir = local_data_dir / platform::kListingAssetsFolderName;
  const std::filesystem::path folder = studio_reference_dir(assets_dir, task.id);
  // A creation killed while it copies the photos, or before its row is
  // stored, leaves a folder no row names: recorded first, it goes at the
  // next opening, as a removed task's folders do. The task's guard, held to
  // the end, keeps that removal off a creation still under way.
  const StudioTaskGuard guard = LUMORA_TRY(StudioTaskGuard::take(local_data_dir, task.id));
  // The task's folders are recorded as a removed task's are: the record
  // stands from before the first copy until the row names the copies.
  const bool recorded = names_seller_photos(task);
  if (recorded) LUMORA_TRY(record_studio_task_folders(connection, task.id));
  const auto refused = [&](std::string error) -> Result<ImageStudioTask> {
    // The folder is the new task's own: copies made before the refusal (or
    // a folder the import made) go with it, and so does its record.
    remove_task_folder(folder);
    if (recorded) (void)forget_studio_task_folders(connection, task.id);
    return fail(std::move(error));
  };
  auto copied = copy_seller_photos(task, folder);
  if (!copied) return refused(std::move(copied).error());
  if (Status saved = save_image_studio_task(connection, task, audit, assets_dir); !saved) {
    // No row names the copies: they go with the refused save.
    return refused(std::move(saved).error());
  }
  // Kept should this fail: beside the stored row, the next removal drops it
  // and leaves the folder.
  if (recorded) (void)forget_studio_task_folders(connection, task.id);
  return task;
}

Result<ImageStudioTask> apply_confirmed_facts(db::DbConnection& connection,
                                              const std::filesystem::path& local_data_dir,
                                              const ConfirmImageStudioFactsInput& input, StudioStepAudit* audit) {
  auto guard = LUMORA_TRY(StudioTaskGuard::take(local_data_dir, input.task_id));
  const std::filesystem::path assets_dir = local_data_dir / platform::kListingAssetsFolderName;
  ImageStudioTask task = LUMORA_TRY(load_existing_task(connection, input.task_id, assets_dir));
  if (status_after(task.status, ImageStudioStatus::kFactsReview)) return fail(std::string(kFactsNotConfirmable));

  ImageStudioFacts facts = input.facts;
  facts.unknown_facts = filter_blank_fact_names(input.facts.unknown_facts, input.facts);
  task.product_name = std::string(trim(facts.product_name));
  ImageStudioKnowledge knowledge = task.knowledge;
  add_source_image_materials(task.source_images, knowledge);
  record_fact_sources(facts, knowledge);
  task.knowledge = std::move(knowledge);
  task.facts = std::move(facts);
  task.status = ImageStudioStatus::kPlanning;
  task.error.reset();
  LUMORA_TRY(save_step(connection, task, audit, assets_dir));
  return task;
}

Result<ImageStudioTask> mark_sample_confirmed(db::DbConnection& connection,
                                              const std::filesystem::path& local_data_dir, std::string_view task_id,
                                              StudioStepAudit* audit) {
  auto guard = LUMORA_TRY(StudioTaskGuard::take(local_data_dir, task_id));
  const std::filesystem::path assets_dir = local_data_dir / platform::kListingAssetsFolderName;
  ImageStudioTask task = LUMORA_TRY(load_existing_task(connection, task_id, assets_dir));
  if (task.status != ImageStudioStatus::kSampleReview) return fail(std::string(kNoSampleAwaitingReview));
  if (!task.sample_asset) return fail(std::string(kSampleNotGenerated));
  if (!task.sample_asset->output_path) return fail(std::string(kSampleWithoutFile));

  ImageStudioAsset& sample = *task.sample_asset;
  sample.confirmed = true;
  if (sample.quality) sample.quality->append(kManualConfirmationSuffix);
  task.sample_confirmed = true;
  task.status = ImageStudioStatus::kBatchGenerating;
  task.error.reset();
  LUMORA_TRY(save_step(connection, task, audit, assets_dir));
  return task;
}

}  // namespace lumora::image_studio
