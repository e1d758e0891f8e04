// Making one image of a studio set. Each plan item becomes one finished PNG
// in the task's output folder, made in one of three ways: a verified
// same-product material used as it is (close-up, comparison, size and
// structure screens), the seller's real product cut out locally and placed
// on a background (the local-composition route), or a redraw of the
// reference picture by the image model, checked for drawn text and redone
// once when text was found. The Chinese copy is always typeset locally.
//
// Blocking: model calls with their rate-limit waits run on the caller's
// thread. The task and the item are only read; every call writes files
// under a fresh random name, so two calls never share a file. Any thread
// may call these; one font per thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai_gateway/image_generation.h"
#include "common/pause.h"
#include "common/result.h"
#include "image_studio/set_image_references.h"
#include "image_studio/studio_image_context.h"
#include "image_studio/studio_records.h"
#include "imaging/listing_font.h"
#include "imaging/rgba_image.h"

namespace lumora::image_studio {

struct StudioImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const StudioImageSize&, const StudioImageSize&) = default;
};

// The target size of a set image by the task's platform and the item's
// aspect ratio (both trimmed): "亚马逊" 1600², "Shopee"/"虾皮" 1024², any
// other platform 750x1000 for "9:16", "3:4", "2:3", 1000x750 for "4:3",
// "3:2" and 800² for anything else.
StudioImageSize studio_image_size(std::string_view platform, std::string_view aspect_ratio);

// A path as the seller reads it (UTF-8).
std::string path_display_text(const std::filesystem::path& path);

// Cuts the part of a close-up that its text names (upper part for keys and
// buttons, lower part for feet and ports, a tighter window for texture
// words) and scales it to fill width x height. A picture narrower or lower
// than 16 px is returned unchanged.
imaging::RgbaImage crop_close_up_detail(const imaging::RgbaImage& picture, std::uint32_t width,
                                        std::uint32_t height, std::string_view text);

// The full image-model prompt of the item: the twelve lines filled from the
// task's facts and the item, then the appendix for a derived angle, or else
// for a structure diagram (an "ai_inferred" reference).
std::string set_image_prompt(const ImageStudioTask& task, const ImageStudioPlanItem& item,
                             const StudioReference& reference);

// The note of a local composition whose background model failed with `error`.
std::string background_failure_note(std::string_view error);
// The notes of a local composition whose drawn desk photo was not used
// because of its foreground check: refused (the model drew an object too
// large to paint out), or the check could not run for `cause` (the model
// file missing or not the released one, or the photo not saved).
std::string foreground_refused_note();
std::string foreground_not_checked_note(std::string_view cause);

// What opens each note a set image's quality text carries after its
// description; the detail page reads the notes back at it.
inline constexpr std::string_view kQualityNoteMark = "；注意：";

// The quality texts of the three ways. Verified material: the material's
// label and the size read back.
std::string verified_material_quality(std::string_view label, std::uint32_t width, std::uint32_t height);
// Local composition: by whether the reference is a derived angle, naming
// what made the background (the image model only when it drew it), with the
// background note (when any) after kQualityNoteMark.
std::string local_composition_quality(const ImageStudioPlanItem& item, const StudioReference& reference,
                                      std::string_view image_model, std::uint32_t width, std::uint32_t height,
                                      const std::optional<std::string>& background_note);
// Image model: the effective model and mode of the call that made the
// image, the warning when the text check still found drawn text, then the
// small-picture note (when any), each after kQualityNoteMark.
std::string image_model_quality(const ai_gateway::GeneratedProductImage& generated, std::string_view label,
                                std::uint32_t width, std::uint32_t height, bool text_may_remain,
                                const std::optional<std::string>& small_picture_note);

// Whether a note of a set image's quality (a text after its kQualityNoteMark) says
// that the picture itself may not be fit to show: text the image model may
// have left in it, or a thumbnail blown up to the image's size.
bool note_doubts_picture(std::string_view note);

// What one run lends every image it makes: the pause that waits out rate
// limits, the font when the run has loaded it once (null: each image
// looks the font up itself), and the program's close (null: none), at
// which a run of several images starts no further one.
struct SetImageTools {
  Pause pause = sleep_pause;
  const imaging::ListingFont* font = nullptr;
  const StopSignal* closing = nullptr;
};

// Makes the item's image. Returns the asset record (never an error member),
// or the failure text; files written before a failure stay on disk. The
// file is named "<kind>-<index, two digits>-<8 random hex digits>.png" in
// the task's output folder; a stored kind holding a path separator is
// named by its ASCII slug instead ("image" when that is empty), so no
// file lands outside the folder.
Result<ImageStudioAsset> generate_set_image(const ImageStudioTask& task, const ImageStudioPlanItem& item,
                                            const StudioImageContext& context, const SetImageTools& tools = {});

}  // namespace lumora::image_studio
