/*
 * Adds one picture that the seller points to by web address, storing it both as a source image and
 * as a customer material of the same angle. Refusals that need no network come first, then the
 * address check and the download, and only then is the loaded task copy changed and saved. Earlier
 * entries the seller supplied for that angle are replaced in both lists.
 */
#include "image_studio/seller_references.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <fmt/format.h>

#include "common/text.h"
#include "common/time_text.h"
#include "image_studio/reference_sources.h"
#include "image_studio/shot_angles.h"
#include "image_studio/studio_task_guard.h"
#include "image_studio/studio_task_table.h"
#include "listing/reference_download.h"

namespace lumora::image_studio {
namespace {

// Must remain part of the source label written in add_reference_image_from_url:
// drop_customer_material_for_angle recognises the seller's materials by this text alone.
constexpr std::string_view kSellerCopyMark = "客户提供的同款";

bool is_seller_reference(const ImageStudioSourceImage& image) { return image.source == "user_reference"; }

}  // namespace

Result<ImageStudioTask> add_reference_image_from_url(db::DbConnection& connection, const platform::AppPaths& paths,
                                                     std::string_view task_id, std::string_view url,
                                                     std::string_view angle,
                                                     const listing::WebReferenceServices& web,
                                                     StudioStepAudit* audit) {
  const StudioTaskGuard guard = LUMORA_TRY(StudioTaskGuard::take(paths.local_data_dir, task_id));
  std::optional<ImageStudioTask> loaded =
      LUMORA_TRY(load_image_studio_task(connection, task_id, paths.listing_assets_dir()));
  if (!loaded) return fail(std::string(kStudioTaskMissing));
  ImageStudioTask task = std::move(*loaded);
  // Kept because updated_at is overwritten before the save, which needs the value from loading.
  const std::string loaded_at = task.updated_at;

  const std::string address(trim(url));
  if (address.empty()) return fail(std::string(kSellerReferenceUrlBlank));
  // An angle that is not recognised is filed as "side" and not refused.
  const std::string key(normalize_angle_key(angle).value_or("side"));
  // Checked ahead of the download, so a full list costs no request and leaves no file behind.
  if (static_cast<std::size_t>(std::ranges::count_if(task.source_images, is_seller_reference)) >=
      kSellerReferenceLimit) {
    return fail(std::string(kSellerReferencesFull));
  }
  const std::string host = LUMORA_TRY(listing::validate_online_reference_url(address));
  const listing::DownloadedReferenceImage saved = LUMORA_TRY(
      listing::download_reference_image(web, address, studio_reference_dir(paths.listing_assets_dir(), task.id)));
  const std::string path = saved.local_path.string();

  // The old entry has to go before the new one is added; the other way round, the new one would
  // match and be erased too.
  drop_user_reference_for_angle(task.source_images, key);
  ImageStudioSourceImage image;
  image.angle = key;
  image.source = "user_reference";
  image.path = path;
  image.source_domain = host;
  image.rights_confirmed = true;
  task.source_images.push_back(std::move(image));

  drop_customer_material_for_angle(task.knowledge.materials, key);
  ImageStudioMaterial material;
  material.angle = key;
  material.kind = std::string(material_kind_label(key));
  material.provenance = ImageStudioProvenance::kUserPhoto;
  material.source_label = fmt::format("客户提供的同款参考图（{}）", host);
  material.source_domain = host;
  material.local_path = path;
  material.note = "由客户从公开商品页复制提供";
  // The seller vouches for this picture, so it gets full confidence without a vision verdict.
  material.confidence = 1.0;
  task.knowledge.materials.push_back(std::move(material));

  task.error = retarget_and_refresh_angles(task);
  task.updated_at = now_offset_text();
  if (Status stored = save_loaded_image_studio_task(connection, task, loaded_at, audit, paths.listing_assets_dir());
      !stored) {
    // No row names the picture: it goes with the refused save.
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal cannot hide the save error
    // returned next.
    std::filesystem::remove(saved.local_path, ignored);
    return fail(stored.error());
  }
  return task;
}

// The stored angle is normalised before comparing, so `key` must be a normalised key. Images of
// other sources with the same angle stay.
void drop_user_reference_for_angle(std::vector<ImageStudioSourceImage>& images, std::string_view key) {
  std::erase_if(images, [&](const ImageStudioSourceImage& image) {
    return is_seller_reference(image) && normalize_angle_key(image.angle) == key;
  });
}

// Compares the stored angle as it is, which works for materials filed with a normalised key. The
// label test spares researched materials and the seller's other photos of that angle.
void drop_customer_material_for_angle(std::vector<ImageStudioMaterial>& materials, std::string_view key) {
  std::erase_if(materials, [&](const ImageStudioMaterial& material) {
    return material.angle == key && material.source_label.find(kSellerCopyMark) != std::string::npos;
  });
}

}  // namespace lumora::image_studio
