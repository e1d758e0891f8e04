// The foreground check of a generated background: the image model, asked for
// an empty background, sometimes draws a product or another object into it
// anyway. The same model that cuts products out looks for a salient object:
// none, and the background is used unchanged; one covering at most 35 % of
// the picture, and it is painted out (its padded box refilled from the
// surrounding background); more, and the background is refused, so that no
// product is composited onto a picture that already shows one.
//
// Thread-safety: any thread may call it; calls share nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "imaging/mask_runner.h"
#include "imaging/product_cutout.h"
#include "imaging/rgba_image.h"

namespace lumora::imaging {

inline constexpr double kMaxForegroundShare = 0.35;
inline constexpr std::string_view kForegroundRefused = "生图背景被识别为大面积前景，无法安全移除，已阻止叠加商品";

// Decodes the saved background with the one decoder (refused above its caps
// before any pixel memory is taken) and checks it. Nothing when no
// foreground was found: the file is used as it stands, in its own format;
// otherwise the background as 8-bit RGBA, painted out. Errors: the model
// file's texts; "无法检查生图背景中的前景商品: " + the decoder's or the runner's
// text; "无法提取生图背景前景掩码: " + cause; "生图背景被识别为大面积前景，无法安全移除，已阻止叠加商品".
Result<std::optional<RgbaImage>> detect_background_foreground(const std::filesystem::path& saved,
                                                              const SegmentationPlace& place, MaskRunner& runner);

// The paint-out of steps after the mask: `picture` with the box around the
// foreground pixels of `alpha` (above 96) refilled from its edges, mixed
// with a blurred copy and feathered into the surroundings. Nothing when
// there is no foreground; "生图背景被识别为大面积前景..." above the share.
Result<std::optional<RgbaImage>> paint_out_foreground(const RgbaImage& picture, const GreyImage& alpha);

}  // namespace lumora::imaging
