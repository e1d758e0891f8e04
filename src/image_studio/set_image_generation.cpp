#include "image_studio/set_image_generation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "ai_tasks/vision/background_check.h"
#include "common/ids.h"
#include "common/system_error.h"
#include "common/text.h"
#include "image_studio/cutout_compositing.h"
#include "image_studio/reference_sources.h"
#include "image_studio/shot_angles.h"
#include "image_studio/studio_image_model.h"
#include "image_studio/studio_typesetting.h"
#include "imaging/background_foreground.h"
#include "imaging/image_decoder.h"
#include "imaging/image_library.h"
#include "imaging/mask_runner.h"
#include "imaging/opaque_picture.h"
#include "imaging/product_cutout.h"
#include "imaging/segmentation_model.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;
using imaging::RgbaImage;

constexpr std::string_view kUnconfirmed = "未确认";
constexpr std::string_view kTextMayRemain = "模型底图可能残留文字，建议重新生成这张";
constexpr std::string_view kSmallPicture = "生图模型只返回了 ";
constexpr std::string_view kNoTextAgain =
    "\n再强调一次：不要画任何文字。上一次生成在画面里出现了文字，这次绝对不能出现任何汉字、字母、数字、符号、假标题、"
    "假 Logo 或水印；画面只能有商品、台面、道具和光线。";

constexpr std::array<std::string_view, 7> kTopWords = {"滚轮", "按键", "按钮", "上盖", "顶", "开孔", "充电"};
constexpr std::array<std::string_view, 6> kBottomWords = {"底部", "脚贴", "底座", "接口", "背面", "底"};
constexpr std::array<std::string_view, 8> kTextureWords = {"做工", "缝",   "织",   "纹",
                                                           "材质", "工艺", "涂层", "细节"};

template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::ranges::any_of(words, [text](std::string_view word) { return text.find(word) != text.npos; });
}

// Single precision, halves away from zero, as every studio pixel value.
std::uint32_t rounded(std::uint32_t side, float fraction) {
  return static_cast<std::uint32_t>(std::round(static_cast<float>(side) * fraction));
}

std::string fact_or_unconfirmed(const std::optional<ImageStudioFacts>& facts, std::string ImageStudioFacts::*field) {
  if (!facts) return std::string(kUnconfirmed);
  const std::string_view value = trim((*facts).*field);
  return value.empty() ? std::string(kUnconfirmed) : std::string(value);
}

std::string_view picture_type_rule(const ImageStudioPlanItem& item) {
  const std::string_view kind = trim(item.visual_kind);
  if (kind == "结构示意") {
    return "本屏需要展示内部结构：可以用半透明外壳或剖视的示意画法，让内部结构与关键部件清晰可见；这是示意性表达，"
           "允许弱化真实外观。";
  }
  if (kind == "实拍场景") return "本屏是实拍场景：商品自然地放在真实使用环境里，环境元素清晰但轻微虚化。";
  if (kind == "推导视角") {
    return "本屏需要展示实拍图里没有的机位：只允许改变相机与商品之间的角度，商品的外观、配色分区、材质、比例、"
           "品牌标识位置、部件数量与位置必须与参考图完全一致，不得增减任何部件。";
  }
  if (kind == "特写") {
    return "本屏是特写：镜头必须推近到该局部，让这个局部占满画面 70% 以上，不要出现商品全貌；产品细节的纹理、接缝、"
           "结构必须清晰可辨。";
  }
  if (kind == "对比") {
    return "本屏需要对比表达：画面中可以并排或上下呈现对比关系（例如两种模式、前后差异、与常见规格的差异），"
           "对比关系必须一眼可读。";
  }
  if (kind == "尺寸") {
    return "本屏需要尺寸感：商品必须完整入画，画面里放一件买家熟悉的参照物（硬币、手机、手掌大小的常见物、尺子刻度），"
           "让买家能直接判断大小。";
  }
  if (item.kind == "detail") return "本屏是细节图：镜头必须推近到该局部，局部占满画面 70% 以上，不要出现商品全貌。";
  return "";
}

// The label of the angle the item asks for ("front" when it names none).
std::string_view required_angle_label(const ImageStudioPlanItem& item) {
  return angle_label(normalize_angle_key(item.required_angle).value_or("front"));
}

std::string join_selling_points(const std::optional<ImageStudioFacts>& facts) {
  if (!facts || facts->selling_points.empty()) return "真实商品";
  std::string joined;
  for (const std::string& point : facts->selling_points) {
    if (!joined.empty()) joined += "、";
    joined += point;
  }
  return joined;
}

// --- files -------------------------------------------------------------------

// Where one call writes: the finished file and the stem its side files share.
struct SetImageFiles {
  fs::path folder;
  std::string file_name;
  std::string stem;

  fs::path finished() const { return folder / file_name; }
  fs::path side(std::string_view suffix) const { return folder / (stem + std::string(suffix)); }
};

// The kind goes into a file name: a stored kind holding a path separator
// must not lead the file out of the task's folder.
std::string file_kind(std::string_view kind) {
  if (kind.find_first_of(std::string_view("/\\\0", 3)) == kind.npos) return std::string(kind);
  std::string slug = ascii_slug(kind);
  return slug.empty() ? std::string("image") : slug;
}

Result<SetImageFiles> prepare_files(const ImageStudioTask& task, const ImageStudioPlanItem& item,
                                    const StudioImageContext& context) {
  SetImageFiles files;
  files.folder = studio_output_dir(context.listing_assets_dir, task.id);
  std::error_code error;
  fs::create_directories(files.folder, error);
  if (error) return fail("无法建立商品套图输出目录：" + error_code_text(error));
  files.stem = fmt::format("{}-{:02}-{}", file_kind(item.kind), item.index, uuid_simple(random_uuid_v4()).substr(0, 8));
  files.file_name = files.stem + ".png";
  return files;
}

// --- finishing ---------------------------------------------------------------

struct FinishedFile {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool text_clear = true;  // false: the text had to stand over the product
  std::vector<std::string> undrawable;  // characters of its text no font can draw
};

// With `product` (a picture already at the target size, the product's
// place known) the text keeps clear of it where the layout allows.
Result<RgbaImage> typeset(const RgbaImage& picture, const ImageStudioTask& task, const ImageStudioPlanItem& item,
                          StudioImageSize size, const imaging::ListingFont& font,
                          const std::optional<TextKeepOut>& product, bool& text_clear) {
  const ImageStudioFacts facts = task.facts.value_or(ImageStudioFacts{});
  if (product && picture.width() == size.width && picture.height() == size.height) {
    RgbaImage canvas = picture;
    text_clear = typeset_studio_canvas_clear_of(canvas, item, facts, font, *product);
    return canvas;
  }
  return typeset_text_on_image(picture, item, facts, size.width, size.height, font);
}

// Typesets, saves and reads the finished file back; with `check_size` the
// file must have the target size.
Result<FinishedFile> finish(const RgbaImage& picture, const ImageStudioTask& task, const ImageStudioPlanItem& item,
                            StudioImageSize size, const SetImageFiles& files, const SetImageTools& tools,
                            bool check_size, const std::optional<TextKeepOut>& product = std::nullopt) {
  // One font typesets and answers which characters stand as boxes.
  std::unique_ptr<imaging::ListingFont> found;
  const imaging::ListingFont* font = tools.font;
  if (font == nullptr) {
    found = LUMORA_TRY(find_typesetting_font());
    font = found.get();
  }
  bool text_clear = true;
  const RgbaImage typeset_image = LUMORA_TRY(typeset(picture, task, item, size, *font, product, text_clear));
  if (Status written = imaging::write_png_file(files.finished(), typeset_image); !written)
    return fail("无法保存商品套图文件：" + written.error());
  auto read_back = imaging::decode_image_file(files.finished());
  if (!read_back) return fail("无法核验商品套图文件：" + read_back.error());
  FinishedFile file{static_cast<std::uint32_t>(imaging::image_width(read_back->get())),
                    static_cast<std::uint32_t>(imaging::image_height(read_back->get())), text_clear, {}};
  file.undrawable = undrawable_studio_characters(item, task.facts.value_or(ImageStudioFacts{}), *font);
  if (check_size && (file.width != size.width || file.height != size.height)) {
    return fail(fmt::format("商品套图尺寸错误：实际 {}x{}，目标 {}x{}", file.width, file.height, size.width,
                            size.height));
  }
  return file;
}

ImageStudioAsset asset_of(const ImageStudioTask& task, const ImageStudioPlanItem& item, const SetImageFiles& files,
                          const FinishedFile& file, ImageStudioProvenance provenance, std::string source_label,
                          std::string quality) {
  if (!file.undrawable.empty()) quality += std::string(kQualityNoteMark) + undrawable_text_note(file.undrawable);
  ImageStudioAsset asset;
  asset.kind = item.kind;
  asset.index = item.index;
  asset.asset_ref = "asset://listing-assets/generated/image-studio/" + ascii_slug(task.id) + "/" + files.file_name;
  asset.output_path = path_display_text(files.finished());
  asset.quality = std::move(quality);
  asset.confirmed = false;
  asset.provenance = std::string(provenance_text(provenance));
  asset.source_label = std::move(source_label);
  return asset;
}

// --- verified material -------------------------------------------------------

bool is_public_material(ImageStudioProvenance provenance) {
  return provenance == ImageStudioProvenance::kOfficial || provenance == ImageStudioProvenance::kEcommerce ||
         provenance == ImageStudioProvenance::kVideo || provenance == ImageStudioProvenance::kPublicWeb;
}

// The verified same-product material a close-up, comparison, size or
// structure screen is shown with as it is; none for every other item, and
// when the only picture is the seller's own.
std::optional<StudioReference> verified_material_for(const ImageStudioTask& task, const ImageStudioPlanItem& item) {
  const std::string_view visual_kind = trim(item.visual_kind);
  if (!is_close_up_item(item) && visual_kind != "对比" && visual_kind != "尺寸" && visual_kind != "结构示意")
    return std::nullopt;
  std::optional<StudioReference> material = pick_reference_for_item(task, item);
  if (!material) material = pick_fallback_reference(task);
  if (!material || !is_public_material(material->provenance)) return std::nullopt;
  return material;
}

Result<ImageStudioAsset> from_verified_material(const ImageStudioTask& task, const ImageStudioPlanItem& item,
                                                const StudioReference& material, StudioImageSize size,
                                                const SetImageFiles& files, const SetImageTools& tools) {
  auto decoded = imaging::decode_image_file(material.path);
  if (!decoded) return fail("无法读取同款参考素材：" + decoded.error());
  // Material from the web may be a PNG with a cleared ground: the set image
  // goes to a shop as it is, so it is laid on white like a model's picture.
  decoded = imaging::opaque_model_picture(std::move(*decoded));
  if (!decoded) return fail("无法读取同款参考素材：" + decoded.error());
  auto fitted = imaging::cover_fit_rgba(decoded->get(), size.width, size.height);
  if (!fitted) return fail("无法读取同款参考素材：" + fitted.error());
  decoded->reset();
  const FinishedFile file = LUMORA_TRY(finish(*fitted, task, item, size, files, tools, /*check_size=*/false));
  return asset_of(task, item, files, file, material.provenance, material.source_label + "（真实素材，未做 AI 改造）",
                  verified_material_quality(material.source_label, file.width, file.height));
}

// --- local composition -------------------------------------------------------

std::string_view first_non_blank(std::initializer_list<std::string_view> texts) {
  std::string_view last;
  for (std::string_view text : texts) {
    if (!is_blank(text)) return text;
    last = text;
  }
  return last;
}

constexpr std::string_view kTextOverProduct = "版式两端都放不开文字，文字压住了部分商品，建议换一种图型";

// Where compositing changed the ground (the product and its shadow); none
// when nothing changed or the sizes differ.
std::optional<TextKeepOut> changed_box(const RgbaImage& ground, const RgbaImage& composed) {
  if (ground.width() != composed.width() || ground.height() != composed.height()) return std::nullopt;
  std::int32_t x0 = std::numeric_limits<std::int32_t>::max();
  std::int32_t y0 = x0;
  std::int32_t x1 = -1;
  std::int32_t y1 = -1;
  for (std::uint32_t y = 0; y < composed.height(); ++y) {
    for (std::uint32_t x = 0; x < composed.width(); ++x) {
      const std::uint8_t* a = ground.pixel(x, y);
      const std::uint8_t* b = composed.pixel(x, y);
      int difference = 0;
      for (int c = 0; c < 3; ++c) difference = std::max(difference, std::abs(int{a[c]} - int{b[c]}));
      if (difference <= 24) continue;
      x0 = std::min<std::int32_t>(x0, static_cast<std::int32_t>(x));
      y0 = std::min<std::int32_t>(y0, static_cast<std::int32_t>(y));
      x1 = std::max<std::int32_t>(x1, static_cast<std::int32_t>(x));
      y1 = std::max<std::int32_t>(y1, static_cast<std::int32_t>(y));
    }
  }
  if (x1 < 0) return std::nullopt;
  return TextKeepOut{x0, y0, x1 + 1, y1 + 1};
}

// The image model's desk photo with any object it drew anyway painted out;
// the seller's note when it cannot be used: refused by the check, or the
// check could not run (no model file, or one that no longer matches). The
// photo goes through the check from a side file that is removed after it.
Result<RgbaImage> checked_desk_background(RgbaImage background, const imaging::SegmentationPlace& place,
                                          imaging::MaskRunner& runner, const fs::path& side_file) {
  const std::string model_problem = imaging::segmentation_model_problem(
      imaging::segmentation_model_state(place.asset_dir, place.resource_dir, place.expected_digest));
  if (!model_problem.empty()) return fail(foreground_not_checked_note(model_problem));
  if (Status written = imaging::write_png_file(side_file, background); !written)
    return fail(foreground_not_checked_note("无法保存模型底图：" + written.error()));
  auto cleaned = imaging::detect_background_foreground(side_file, place, runner);
  std::error_code ignored;
  fs::remove(side_file, ignored);
  if (!cleaned) {
    if (cleaned.error() == imaging::kForegroundRefused) return fail(foreground_refused_note());
    return fail(foreground_not_checked_note(cleaned.error()));
  }
  if (*cleaned) return std::move(**cleaned);
  return background;
}

Result<ImageStudioAsset> from_local_composition(const ImageStudioTask& task, const ImageStudioPlanItem& item,
                                                const StudioImageContext& context, const StudioReference& reference,
                                                StudioImageSize size, const SetImageFiles& files,
                                                const SetImageTools& tools) {
  const imaging::SegmentationPlace place{context.listing_assets_dir, context.resource_dir,
                                         imaging::expected_segmentation_digest()};
  // Said in the seller's words, with where the file goes, before the
  // install's own texts could name only the installation.
  const std::string model_problem = imaging::segmentation_model_problem(
      imaging::segmentation_model_state(place.asset_dir, place.resource_dir, place.expected_digest));
  if (!model_problem.empty()) return fail(model_problem);
  imaging::OnnxMaskRunner runner;
  const fs::path layer_file = LUMORA_TRY(imaging::cut_out_product(reference.path, place, runner));
  auto layer = imaging::decode_rgba_file(layer_file);
  if (!layer) return fail("无法读取本地抠图结果：" + layer.error());

  std::optional<std::string> background_note;
  auto background = generate_empty_desk_background(item, context, size.width, size.height);
  if (!background) {
    background_note = background_failure_note(background.error());
  } else if (desk_background_is_drawn(item)) {
    background = checked_desk_background(std::move(*background), place, runner, files.side("-background.png"));
    if (!background) background_note = background.error();
  }
  if (background_note) background = studio_gradient_background(size.width, size.height);
  // The side copy only helps a later look at the cut-out; the image does
  // not depend on it.
  (void)imaging::write_png_file(files.side("-cutout.png"), *layer);

  const RgbaImage ground = *background;
  RgbaImage picture = LUMORA_TRY(
      composite_local_cutout(std::move(*background), std::move(*layer), item.kind, size.width, size.height));
  std::optional<TextKeepOut> product;
  if (is_close_up_item(item)) {
    picture = crop_close_up_detail(picture, size.width, size.height,
                                   first_non_blank({item.visual_focus, item.claim, item.headline}));
  } else {
    product = changed_box(ground, picture);
  }
  // The picture before typesetting: the detail page draws its own texts on
  // it rather than over the set image's.
  (void)imaging::write_png_file(files.side("-model.png"), picture);
  const FinishedFile file =
      LUMORA_TRY(finish(picture, task, item, size, files, tools, /*check_size=*/true, product));
  std::string quality = local_composition_quality(item, reference, context.image_model, file.width, file.height,
                                                  background_note);
  if (!file.text_clear) quality += std::string(kQualityNoteMark) + std::string(kTextOverProduct);
  ImageStudioAsset asset =
      asset_of(task, item, files, file, reference.provenance, reference.source_label, std::move(quality));
  asset.consistency_note = std::move(background_note);
  return asset;
}

// --- image model -------------------------------------------------------------

// A service may answer a thumbnail where a picture of the target size was
// asked for; blown up more than twice over it is visibly blurred, and the
// seller is told so on the image rather than handed it as finished.
std::optional<std::string> small_picture_note(std::uint32_t width, std::uint32_t height, StudioImageSize size) {
  if (width == 0 || height == 0) return std::nullopt;
  const double scale = std::max(static_cast<double>(size.width) / width, static_cast<double>(size.height) / height);
  if (scale <= 2.0) return std::nullopt;
  return fmt::format("{}{}x{} 的小图，放大到 {}x{} 后会模糊，建议重新生成这张", kSmallPicture, width, height,
                     size.width, size.height);
}

// The model's picture as it came back, decoded under the pixel cap, with the
// call that made it.
struct ModelPicture {
  imaging::VipsImagePtr image;
  ai_gateway::GeneratedProductImage generated;
};

Result<ModelPicture> draw_with_model(const StudioImageContext& context, std::string_view prompt,
                                     const StudioReference& reference, StudioImageSize size,
                                     const SetImageTools& tools) {
  ai_gateway::GeneratedProductImage generated = LUMORA_TRY(
      call_image_model_with_retry(context, prompt, reference.path, size.width < size.height, tools.pause,
                                  tools.closing));
  auto decoded = imaging::decode_model_picture(std::move(generated.bytes));
  if (!decoded) return fail("生图返回的图片无法解码：" + decoded.error());
  generated.bytes.clear();
  return ModelPicture{std::move(*decoded), std::move(generated)};
}

// True when the check ran and found text the model drew.
bool review_finds_text(const ai_tasks::VisionService& service, const fs::path& file, std::string_view brief) {
  auto review = ai_tasks::check_background_image(service, file, brief);
  return review && review->unexpected_text;
}

// The drawn-text check with its one redraw. Answers whether text may remain;
// `picture` is replaced when the redraw succeeds.
bool check_drawn_text(const StudioImageContext& context, const ImageStudioPlanItem& item, const std::string& prompt,
                      const StudioReference& reference, StudioImageSize size, const SetImageFiles& files,
                      const SetImageTools& tools, ModelPicture& picture) {
  const ai_tasks::VisionService service{context.base_url, context.vision_model, context.api_key, context.pinned_host};
  const std::string brief = item.purpose + "；" + item.scene;
  const fs::path model_file = files.side("-model.png");
  // From the program's close on, the picture goes out no more: unchecked, as
  // when the check cannot run.
  const auto closed = [&tools] { return tools.closing != nullptr && tools.closing->requested(); };
  if (closed() || !review_finds_text(service, model_file, brief)) return false;
  if (closed()) return true;

  if (auto redrawn = draw_with_model(context, prompt + std::string(kNoTextAgain), reference, size, tools)) {
    picture = std::move(*redrawn);
    // The check below reads whichever copy is on disk.
    (void)imaging::write_png_file(model_file, picture.image.get());
  }
  if (closed()) return true;
  auto second = ai_tasks::check_background_image(service, model_file, brief);
  return !second || second->unexpected_text;
}

Result<ImageStudioAsset> from_image_model(const ImageStudioTask& task, const ImageStudioPlanItem& item,
                                          const StudioImageContext& context, const StudioReference& reference,
                                          StudioImageSize size, const SetImageFiles& files,
                                          const SetImageTools& tools) {
  const std::string prompt = set_image_prompt(task, item, reference);
  ModelPicture picture = LUMORA_TRY(draw_with_model(context, prompt, reference, size, tools));
  if (Status written = imaging::write_png_file(files.side("-model.png"), picture.image.get()); !written)
    return fail("无法保存模型底图：" + written.error());

  bool text_may_remain = false;
  if (!is_blank(context.vision_model))
    text_may_remain = check_drawn_text(context, item, prompt, reference, size, files, tools, picture);

  RgbaImage image = LUMORA_TRY(imaging::rgba_from_vips(picture.image.get()));
  picture.image.reset();
  const std::optional<std::string> too_small = small_picture_note(image.width(), image.height(), size);
  if (is_close_up_item(item)) {
    std::string focus = is_blank(item.claim) ? item.headline : item.claim;
    if (!is_blank(item.visual_focus)) focus += " " + item.visual_focus;
    image = crop_close_up_detail(image, size.width, size.height, focus);
  }
  const FinishedFile file = LUMORA_TRY(finish(image, task, item, size, files, tools, /*check_size=*/true));
  std::string quality = image_model_quality(picture.generated, reference.source_label, file.width, file.height,
                                            text_may_remain, too_small);
  return asset_of(task, item, files, file, reference.provenance, reference.source_label, std::move(quality));
}

}  // namespace

StudioImageSize studio_image_size(std::string_view platform, std::string_view aspect_ratio) {
  const std::string_view where = trim(platform);
  if (where == "亚马逊") return {1600, 1600};
  if (where == "Shopee" || where == "虾皮") return {1024, 1024};
  const std::string_view ratio = trim(aspect_ratio);
  if (ratio == "9:16" || ratio == "3:4" || ratio == "2:3") return {750, 1000};
  if (ratio == "4:3" || ratio == "3:2") return {1000, 750};
  return {800, 800};
}

std::string path_display_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

RgbaImage crop_close_up_detail(const RgbaImage& picture, std::uint32_t width, std::uint32_t height,
                               std::string_view text) {
  const std::uint32_t w = picture.width();
  const std::uint32_t h = picture.height();
  if (w < 16 || h < 16) return picture;
  const float fraction = holds_any(text, kTextureWords) ? 0.44f : 0.56f;
  const std::uint32_t crop_width = std::clamp<std::uint32_t>(rounded(w, fraction), 16, w);
  const std::uint32_t crop_height = std::clamp<std::uint32_t>(rounded(h, fraction), 16, h);
  const float vertical = holds_any(text, kTopWords) ? 0.18f : holds_any(text, kBottomWords) ? 0.5f : 0.3f;
  const std::uint32_t x = (w - crop_width) / 2;
  const std::uint32_t y = std::min(rounded(h, vertical), h - crop_height);
  const RgbaImage window = picture.crop(x, y, crop_width, crop_height);
  // A window that cannot be resampled is still the right part; typesetting
  // scales it to the target afterwards.
  auto source = imaging::vips_image_from(window);
  if (!source) return window;
  auto filled = imaging::cover_fit_rgba(source->get(), width, height);
  return filled ? std::move(*filled) : window;
}

std::string set_image_prompt(const ImageStudioTask& task, const ImageStudioPlanItem& item,
                             const StudioReference& reference) {
  const std::optional<ImageStudioFacts>& facts = task.facts;
  const std::string_view fact_name = facts ? trim(facts->product_name) : std::string_view();
  const std::string product = fact_name.empty() ? task.product_name : std::string(fact_name);
  const std::string_view avoid = is_blank(item.avoid) ? std::string_view("无") : std::string_view(item.avoid);
  std::string prompt = fmt::format(
      "为电商商品「{}」制作一张{}的商业摄影底图。\n"
      "商品事实（仅用于理解商品，不得在画面里写出来）：类目 {}；品牌 {}；型号 {}；材质 {}；功能 {}；卖点 {}。\n"
      "本张职责：{}。\n"
      "场景（必须照做，不要简化成纯色背景）：{}。\n"
      "构图：{}。\n"
      "视觉焦点：{}。\n",
      product, plan_item_kind_label(item.kind), fact_or_unconfirmed(facts, &ImageStudioFacts::category),
      fact_or_unconfirmed(facts, &ImageStudioFacts::brand), fact_or_unconfirmed(facts, &ImageStudioFacts::model),
      fact_or_unconfirmed(facts, &ImageStudioFacts::material), fact_or_unconfirmed(facts, &ImageStudioFacts::function),
      join_selling_points(facts), item.purpose, item.scene, item.composition, item.visual_focus);
  prompt +=
      "商品一致性（硬性要求）：以随附的用户实拍图为准，商品本体的形状、比例、颜色、材质、按键与开口的位置布局、品牌标识"
      "必须与实拍图是同一件商品；不得换成别的款式、别的颜色或别的大小。\n"
      "拍摄角度（硬性要求）：必须保持与随附实拍图**完全相同的拍摄角度和商品朝向**，不得把商品转过来、不得换到别的视角、"
      "不得改变商品的三维形状；只允许推近、拉远、平移镜头。凭空换角度会让商品看起来是假的。\n";
  prompt += fmt::format("本屏画面类型（硬性要求）：{}\n", picture_type_rule(item));
  prompt +=
      "拍摄要求：把商品自然地放进上面描述的场景里，重建该场景的台面、道具、环境和光线；商品必须有真实的接触阴影和空间透视，"
      "画面要有商业摄影的层次、景深与质感，但商品本身不得被改造。\n"
      "禁止：画面中出现任何文字、汉字、字母、数字、二维码、水印、角标、参数表或海报版式（中文文案由软件在本地排版，"
      "不需要你生成）；禁止出现人物、人的手或手指；禁止添加未核验的功效、规格、厂家、价格信息。\n";
  prompt += fmt::format("本张特别注意事项：{}", avoid);
  if (reference.inferred_angle) {
    prompt += fmt::format(
        "\n这张图的机位：把同一件商品转到{}视角。只允许改变相机与商品之间的角度，商品本身的外观、颜色分区、材质、比例、"
        "品牌标识位置、按键与接口的数量和位置必须与参考图完全一致，不得增加或减少任何部件，不得改变形状和尺寸比例。"
        "画面里只能有这一件商品，不能出现第二件同类商品。不要画任何文字、字母、数字、Logo、参数、水印或界面元素。",
        required_angle_label(item));
  } else if (reference.provenance == ImageStudioProvenance::kAiInferred) {
    prompt +=
        "\n这张图是明确标注的结构示意图：只允许表现这类商品的通用内部构成，画面要一眼看出是示意（干净的剖面/分层示意），"
        "不要伪造品牌标识、型号丝印、具体参数或真实零件编号。";
  }
  return prompt;
}

std::string background_failure_note(std::string_view error) {
  return fmt::format("本张场景背景生成失败（{}），已用本地摄影棚背景代替", error);
}

std::string foreground_refused_note() {
  return "本张场景背景里已画出了商品或其它物体，无法安全去除，为免出现两件商品，已用本地摄影棚背景代替";
}

std::string foreground_not_checked_note(std::string_view cause) {
  return fmt::format("本张场景背景的前景检查没有运行（{}），未检查的背景不用于出图，已用本地摄影棚背景代替", cause);
}

std::string verified_material_quality(std::string_view label, std::uint32_t width, std::uint32_t height) {
  return fmt::format("本屏未走生图：直接使用核验通过的同款真实素材（{}）＋本地排版主张与数据；尺寸 {}x{}", label, width,
                     height);
}

namespace {

// Who made a local composition's background, as the seller reads it: the
// image model only when it drew the desk photo; the plain white of a main or
// SKU image and the studio backdrop of a detail image (or of a desk photo
// that failed) were drawn here, with no model called.
std::string background_maker(const ImageStudioPlanItem& item, std::string_view image_model,
                             const std::optional<std::string>& background_note) {
  if (background_note || item.kind == "detail") return "背景为本地摄影棚背景，未调用生图模型";
  if (!desk_background_is_drawn(item)) return "背景为本地纯白底，未调用生图模型";
  return fmt::format("背景由免费模型 {} 生成", image_model);
}

}  // namespace

std::string local_composition_quality(const ImageStudioPlanItem& item, const StudioReference& reference,
                                      std::string_view image_model, std::uint32_t width, std::uint32_t height,
                                      const std::optional<std::string>& background_note) {
  const std::string background = background_maker(item, image_model, background_note);
  std::string quality;
  if (reference.inferred_angle) {
    // The composed product shows the angle of the picture it was cut from.
    const std::string_view shown = reference.angle.empty() ? std::string_view("front") : reference.angle;
    quality = fmt::format("商品为本地抠图的真实像素（实际为{}）；缺少{}真实资料，未做角度推导；{}；本地排版中文；尺寸 {}x{}",
                          angle_label(shown), required_angle_label(item), background, width, height);
  } else {
    quality = fmt::format("商品为本地抠图的真实像素（{}，来源：{}）；{}；本地排版中文；尺寸 {}x{}",
                          angle_label(ascii_lower(item.required_angle)), reference.source_label, background, width,
                          height);
  }
  if (background_note) quality += std::string(kQualityNoteMark) + *background_note;
  return quality;
}

bool note_doubts_picture(std::string_view note) {
  return note == kTextMayRemain || note.starts_with(kSmallPicture);
}

std::string image_model_quality(const ai_gateway::GeneratedProductImage& generated, std::string_view label,
                                std::uint32_t width, std::uint32_t height, bool text_may_remain,
                                const std::optional<std::string>& small_picture_note) {
  std::string note = text_may_remain ? std::string(kQualityNoteMark) + std::string(kTextMayRemain) : std::string();
  if (small_picture_note) note += std::string(kQualityNoteMark) + *small_picture_note;
  return fmt::format("本地排版中文完成；生图模型 {}（{}）；参考：{}；尺寸 {}x{}{}", generated.model, generated.route,
                     label, width, height, note);
}

Result<ImageStudioAsset> generate_set_image(const ImageStudioTask& task, const ImageStudioPlanItem& item,
                                            const StudioImageContext& context, const SetImageTools& tools) {
  const StudioReference reference = LUMORA_TRY(resolve_item_reference(task, item));
  std::error_code error;
  if (!fs::is_regular_file(fs::path(reference.path), error)) return fail("商品参考图不存在：" + reference.path);
  // Nothing leaves the machine, and no local step starts, on a file that is
  // not a whole picture.
  LUMORA_TRY(imaging::check_photo_file(reference.path));
  const StudioImageSize size = studio_image_size(task.platform, item.aspect_ratio);
  const SetImageFiles files = LUMORA_TRY(prepare_files(task, item, context));

  if (std::optional<StudioReference> material = verified_material_for(task, item))
    return from_verified_material(task, item, *material, size, files, tools);
  if (context.route == ImageStudioRoute::kLocalComposition)
    return from_local_composition(task, item, context, reference, size, files, tools);
  return from_image_model(task, item, context, reference, size, files, tools);
}

}  // namespace lumora::image_studio
