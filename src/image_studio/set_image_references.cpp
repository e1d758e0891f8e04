/*
 * Finds a picture by angle, trying the task's materials before its source images, and builds the
 * reference from the first entry that has both the angle and an existing file. The other picks are
 * layered on that one lookup: the fallback runs a fixed list of angles through it, and the
 * resolver asks for the exact angle first, then borrows the fallback picture and rewrites its
 * label, or returns a message. Nothing is cached, so each lookup asks the disk again.
 */
#include "image_studio/set_image_references.h"

#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "image_studio/reference_sources.h"
#include "image_studio/shot_angles.h"

namespace lumora::image_studio {
namespace {

namespace fs = std::filesystem;

// Position is preference: a task holding only a "back" and a "top_detail" picture falls back to
// "top_detail", fourth here against sixth. The array size must match the list, since a missing
// entry would become an empty key.
constexpr std::array<std::string_view, 12> kFallbackOrder = {
    "front", "three_quarter", "side", "top_detail", "detail", "back",
    "top",   "bottom",        "lifestyle", "size",  "structure", "packaging"};

constexpr std::string_view kUploadedPhotoLabel = "你上传的实拍图";
constexpr std::string_view kPublicMaterialLabel = "同款公开素材";

constexpr std::string_view kNoFrontPicture =
    "当前任务没有可用的商品实拍图：请上传一张商品图，或补充同款公开素材后重试。";
constexpr std::string_view kNoPictureAtAll = "当前任务没有任何真实商品画面，无法生成这张图：请先上传一张商品图。";
constexpr std::string_view kNoStructureFacts =
    "没有找到这款商品的可靠内部结构资料（官方资料/说明书/拆解视频），已跳过内部结构图："
    "不会拿一张普通商品照冒充结构图，也不会凭猜测编造结构。";
constexpr std::string_view kNoPackagingPicture =
    "没有找到这款商品的包装实拍资料，已跳过包装图（包装样式不能凭空编造）。";

// A deleted download or a directory is simply not a candidate.
bool names_regular_file(std::string_view path) {
  // The error_code overload reports a file system failure as false instead of throwing, so an
  // unreadable path just moves the search on.
  std::error_code error;
  return !path.empty() && fs::is_regular_file(fs::path(path), error);
}

// A material whose file is gone does not end the search; a later one of the same angle can still
// be taken. The stored angle is compared without alias lookup, unlike that of a source image.
std::optional<StudioReference> from_materials(const ImageStudioTask& task, std::string_view key) {
  for (const auto& material : task.knowledge.materials) {
    if (material.angle != key || !is_real_provenance(material.provenance)) continue;
    if (!material.local_path || !names_regular_file(*material.local_path)) continue;
    return StudioReference{.path = *material.local_path,
                           .provenance = material.provenance,
                           .source_label = material.source_label,
                           .angle = std::string(key)};
  }
  return std::nullopt;
}

std::optional<StudioReference> from_source_images(const ImageStudioTask& task, std::string_view key) {
  for (const auto& image : task.source_images) {
    // An unknown angle normalises to no value, which never equals `key`, so such a picture cannot
    // be found under any angle.
    if (normalize_angle_key(image.angle) != key || !image.path) continue;
    const std::string_view path = trim(*image.path);
    if (!names_regular_file(path)) continue;
    StudioReference reference{.path = std::string(path), .angle = std::string(key)};
    const std::optional<std::string>& domain = image.source_domain;
    // For the seller's own photo the label is fixed and a stored domain is ignored. A
    // "user_reference" also counts as a user photo but shows its domain, and only the remaining
    // sources have their provenance classified from the domain.
    if (image.source == "user_photo") {
      reference.provenance = ImageStudioProvenance::kUserPhoto;
      reference.source_label = kUploadedPhotoLabel;
    } else if (image.source == "user_reference") {
      reference.provenance = ImageStudioProvenance::kUserPhoto;
      reference.source_label = domain ? *domain : std::string(kPublicMaterialLabel);
    } else {
      reference.provenance = domain ? classify_source_domain(*domain) : ImageStudioProvenance::kPublicWeb;
      reference.source_label = domain ? *domain : std::string(kPublicMaterialLabel);
    }
    return reference;
  }
  return std::nullopt;
}

// The fallback picture unchanged but for its label, `suffix` after its own.
StudioReference relabelled(StudioReference reference, std::string_view suffix) {
  reference.source_label += suffix;
  return reference;
}

}  // namespace

std::optional<StudioReference> find_reference_for_angle(const ImageStudioTask& task, std::string_view key) {
  if (auto reference = from_materials(task, key)) return reference;
  return from_source_images(task, key);
}

std::optional<StudioReference> pick_fallback_reference(const ImageStudioTask& task) {
  for (std::string_view key : kFallbackOrder) {
    if (auto reference = find_reference_for_angle(task, key)) return reference;
  }
  return std::nullopt;
}

bool is_close_up_item(const ImageStudioPlanItem& item) {
  const std::string_view visual_kind = trim(item.visual_kind);
  if (!visual_kind.empty()) return visual_kind == "特写";
  return item.kind == "detail";
}

// Unlike resolve_item_reference, a miss or an unknown angle gives no value here rather than a
// substitute. For a close-up the required angle is not consulted at all.
std::optional<StudioReference> pick_reference_for_item(const ImageStudioTask& task,
                                                       const ImageStudioPlanItem& item) {
  if (is_close_up_item(item)) {
    if (auto reference = find_reference_for_angle(task, "detail")) return reference;
    return find_reference_for_angle(task, "top_detail");
  }
  const auto key = normalize_angle_key(item.required_angle);
  if (!key) return std::nullopt;
  return find_reference_for_angle(task, *key);
}

Result<StudioReference> resolve_item_reference(const ImageStudioTask& task, const ImageStudioPlanItem& item) {
  // The view stays valid throughout: it points at the static angle table or at a literal, not at
  // the item's text.
  const std::string_view key = normalize_angle_key(item.required_angle).value_or("front");
  if (key == "front") {
    if (auto reference = find_reference_for_angle(task, "front")) return *reference;
    if (auto reference = pick_fallback_reference(task)) return *reference;
    return fail(std::string(kNoFrontPicture));
  }
  // From here on the exact angle has missed, so each later return either relabels a picture of
  // another angle or fails.
  if (auto reference = find_reference_for_angle(task, key)) return *reference;

  auto fallback = pick_fallback_reference(task);
  // Tested before the angle cases, so a packaging item of a task without pictures gets this
  // general message and not the packaging one.
  if (!fallback) return fail(std::string(kNoPictureAtAll));
  // These three cases keep the provenance of the borrowed picture, because its product is still
  // the photographed one; only the label tells the seller what was done.
  if (key == "size") return relabelled(*fallback, "（尺寸参照，商品未改动）");
  if (key == "detail" || key == "top_detail") return relabelled(*fallback, "（同角度局部推近）");
  if (key == "lifestyle") return relabelled(*fallback, "（AI 场景合成，商品基于真实实拍图）");
  if (key == "packaging") return fail(std::string(kNoPackagingPicture));
  if (key == "structure") {
    const ImageStudioFacts facts = task.facts.value_or(ImageStudioFacts{});
    // A diagram needs a stated structure; a source alone is not enough. A blank source still
    // passes and is replaced by the wording for a customer-confirmed description.
    if (is_blank(facts.structure)) return fail(std::string(kNoStructureFacts));
    const std::string basis = is_blank(facts.structure_source) ? "客户确认的结构说明" : facts.structure_source;
    fallback->provenance = ImageStudioProvenance::kAiInferred;
    // With the same provenance on both derived cases, this flag is what tells a structure diagram
    // from an inferred view.
    fallback->inferred_angle = false;
    fallback->source_label = fmt::format("AI 结构示意图（依据：{}；画面为示意，不是真实结构）", basis);
    return *fallback;
  }
  // three_quarter, side, back, top, bottom: a view the model derives.
  fallback->provenance = ImageStudioProvenance::kAiInferred;
  fallback->inferred_angle = true;
  // The old label is read into the new one before it is overwritten. A "back" item based on the
  // seller's front photo becomes "AI 推导背面视角（以你上传的实拍图为基准，属示意图）".
  fallback->source_label =
      fmt::format("AI 推导{}视角（以{}为基准，属示意图）", angle_label(key), fallback->source_label);
  return *fallback;
}

}  // namespace lumora::image_studio
