// Rendering one listing image: the image model draws a text-free picture (the
// whole scene, an edit of the seller's photo, or only a background for the
// seller's cut-out), the picture is fitted to the planned size and kept as
// the item's model layer, the verified cut-out is composited onto it when the
// item keeps the product's own pixels, the Chinese copy is typeset locally,
// and the final PNG is written and its size checked. No retry inside one
// rendering; every failure is one text.
//
// Runs on a worker thread of the generation run: it reads the shared inputs
// only and writes only files whose names carry its own random id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "imaging/listing_image_records.h"
#include "imaging/listing_item_spec.h"

namespace lumora::listing_images {

// Appended after a line break to the background prompt of an item whose
// product pixels are composited, and to the prompt of a reference edit.
inline constexpr std::string_view kBackgroundConstraint =
    "硬约束：这里只能生成无字的商业摄影环境，绝不能生成任何商品主体、同类商品、商品替身、鼠标、包装、品牌物体或可辨认道具。"
    "软件会在生成后叠加唯一一件用户原始商品；背景中不得出现第二件商品或第二个同类物体。"
    "允许使用材质、光影、空间结构和不可辨认的抽象环境元素，但不得退化成空白渐变、空椭圆展台或占位模板。";

inline constexpr std::string_view kReferenceEditConstraint =
    "参考图编辑硬约束：以随附的用户实拍图为唯一商品身份依据。只允许替换商品周围的背景与环境、统一光线方向和阴影，"
    "商品本体必须逐像素保持原样：不得重绘、重塑、拉伸、翻转或改变商品的形状、比例、轮廓、纹理、织物纹路、花纹、颜色、数量、角度和朝向，"
    "不得改变拍摄机位，不得补全或想象看不到的部位。如果无法在不动商品的前提下完成任务，就保持商品区域完全不变，只重绘背景。"
    "画面只能出现一件同款商品，不能用相似商品替换，不能凭空添加未核验配件、参数、功效或包装信息。"
    "画面必须是无字商业摄影底图：禁止生成任何文字、数字、字母、Logo、水印、标签、参数表或海报版式；软件会在后续本地准确排版中文。";

// The image service a draft's images are drawn with.
struct ImageGenerationSettings {
  std::string base_url;  // as the settings hold it
  std::string model;     // trimmed
  std::string api_key;
};

// The listing-assets folder (asset references, the cut-out cache, the
// verified model copy) and the installation's resource folder (the shipped
// segmentation model).
struct ListingImageFolders {
  std::filesystem::path listing_assets;
  std::filesystem::path resources;
};

struct RenderedListingImage {
  std::string output_ref;
  std::string output_path;
  std::string model_layer_ref;
  std::string model_layer_path;
  std::string background_model;
  std::string actual_model;
  std::string generation_route;
  std::string preservation_mode;
  std::vector<imaging::ListingSourceTextRegion> source_text_regions;
  std::optional<std::string> product_cutout_path;
  std::optional<std::string> product_mask_path;
  std::optional<std::uint8_t> mask_quality_score;
  std::optional<std::uint8_t> background_contamination_score;
  std::optional<imaging::ListingCommercialBlendQuality> commercial_fusion_quality;
  // Characters of the headline or copy the typesetting's font cannot draw.
  std::vector<std::string> undrawable_characters;
};

// "image/jpeg" for jpg/jpeg, "image/webp" for webp (extension, ASCII case
// folded), "image/png" for anything else.
std::string image_mime_type(const std::filesystem::path& file);
// "main" for exactly "main", "scene" for exactly "scene", else "detail".
std::string_view image_kind_label(std::string_view kind);
// "<label>-<index, at least two digits>": the common start of an item's file
// names.
std::string image_file_stem(const imaging::ListingImageJob& job);
// "asset://listing-assets/generated/<folder>/<file>", folder being the last
// component of `output_dir` ("listing" when it has none or is not UTF-8).
std::string generated_asset_ref(const std::filesystem::path& output_dir, std::string_view file_name);
// <listing-assets>/generated/<slugify_ascii(draft id)>.
std::filesystem::path generated_output_dir(const std::filesystem::path& listing_assets, std::string_view draft_id);

// The system fonts the copy is typeset with, looked up once per process.
const std::vector<std::filesystem::path>& listing_font_candidates();

Result<RenderedListingImage> render_listing_item(const imaging::ListingImageJob& job,
                                                 const ImageGenerationSettings& settings,
                                                 const ListingImageFolders& folders,
                                                 const std::filesystem::path& output_dir);

}  // namespace lumora::listing_images
