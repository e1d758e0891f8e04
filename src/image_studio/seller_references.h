// The seller's own reference pictures: an image address the seller copied
// from a public product page, with the angle it shows, is downloaded
// (checked public addresses only) into the task's reference folder and filed
// as the seller's reference of that angle, a source image and a material; a
// later address for the same angle replaces the earlier reference. A task
// holds at most six seller references.
//
// Any failure (blank address, the limit, an address that may not be
// fetched, a failed download, the guard, storage) answers its text and saves
// nothing. The step takes the task's guard itself; callers must not hold it.
// Blocking: the download runs on the caller's thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "image_studio/studio_records.h"
#include "image_studio/studio_task_table.h"
#include "listing/web_reference_services.h"
#include "platform/paths.h"

namespace lumora::image_studio {

inline constexpr std::size_t kSellerReferenceLimit = 6;
inline constexpr std::string_view kSellerReferenceUrlBlank = "请先粘贴图片链接";
inline constexpr std::string_view kSellerReferencesFull = "同款参考图最多 6 张，已经够了";

// Adds the picture at `url` as the seller's reference of `angle` ("side"
// when it names no known angle) and saves the task.
Result<ImageStudioTask> add_reference_image_from_url(db::DbConnection& connection, const platform::AppPaths& paths,
                                                     std::string_view task_id, std::string_view url,
                                                     std::string_view angle,
                                                     const listing::WebReferenceServices& web,
                                                     StudioStepAudit* audit = nullptr);

// Removes the seller references ("user_reference") whose angle normalises to `key`.
void drop_user_reference_for_angle(std::vector<ImageStudioSourceImage>& images, std::string_view key);

// Removes the materials of angle exactly `key` whose label names the seller's copy.
void drop_customer_material_for_angle(std::vector<ImageStudioMaterial>& materials, std::string_view key);

}  // namespace lumora::image_studio
