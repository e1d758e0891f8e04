// The real picture each image of a studio set is made from: a verified
// material, a photo the seller uploaded or a same-product picture from a
// source image. Chooses the picture for one plan item; when the task has no
// picture of the angle the item needs, decides whether another picture may
// stand in (and how the image is then labelled) or whether the image is
// skipped with a message.
//
// Read-only functions of a task: besides reading it they only ask the file
// system whether a path names an existing regular file, so two calls may
// answer differently when files appear or vanish in between. Nothing is
// opened or decoded. Safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "image_studio/studio_records.h"

namespace lumora::image_studio {

struct StudioReference {
  // A material's local path as stored, or a source image's path trimmed.
  std::string path{};
  // Never "generated"; "ai_inferred" only for the two derived cases of
  // resolve_item_reference (an inferred view, or a structure diagram when
  // `inferred_angle` is false).
  ImageStudioProvenance provenance = ImageStudioProvenance::kUserPhoto;
  // The origin as the seller reads it; copied into the generated asset.
  std::string source_label{};
  // True only when the image is to show an angle the task has no picture
  // of, derived by the image model from a picture of another angle.
  bool inferred_angle = false;
  // The canonical angle the picture itself shows (the material's or the
  // photo's angle); a derived reference keeps the angle of the picture it
  // is derived from. "front" when unknown.
  std::string angle = "front";

  friend bool operator==(const StudioReference&, const StudioReference&) = default;
};

// The first picture of the canonical angle `key`: a qualifying material
// (angle equal byte for byte, real provenance, existing local file), then a
// source image whose normalised angle is `key` and whose trimmed path names
// an existing file; none when nothing qualifies.
std::optional<StudioReference> find_reference_for_angle(const ImageStudioTask& task, std::string_view key);

// The first hit of find_reference_for_angle over front, three_quarter,
// side, top_detail, detail, back, top, bottom, lifestyle, size, structure,
// packaging; none when all miss.
std::optional<StudioReference> pick_fallback_reference(const ImageStudioTask& task);

// True for a trimmed visual kind of exactly "特写"; a blank visual kind
// falls back to the item's kind being "detail".
bool is_close_up_item(const ImageStudioPlanItem& item);

// A close-up takes a "detail", else a "top_detail" picture; any other item
// a picture of its normalised required angle. No fallback to other angles.
std::optional<StudioReference> pick_reference_for_item(const ImageStudioTask& task, const ImageStudioPlanItem& item);

// The reference the item's image is made from (a blank or unknown required
// angle counts as "front"), possibly derived from the fallback picture with
// its own label; or the message with which the image is skipped.
Result<StudioReference> resolve_item_reference(const ImageStudioTask& task, const ImageStudioPlanItem& item);

}  // namespace lumora::image_studio
