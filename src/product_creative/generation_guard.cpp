/*
 * Two separate gates live here, and neither calls the other. The precondition gate walks a whole
 * task and stops at the first failing check. The route gate handles one image: it collects the
 * rights-confirmed references, then hands them to the label path or the angle path according to
 * the image kind, and both build their answer through one helper. A refusal on the route side is a
 * successful result, so a caller has to look at route_code as well as at the result's error.
 */
#include "product_creative/generation_guard.h"

#include <algorithm>

#include "common/text.h"
#include "product_engine/automatic_repair.h"

namespace lumora::product_creative {
namespace {

using product_engine::ProductDna;

// True for a task with no facts at all, since all_of over an empty list holds; only a fact present
// and unconfirmed blocks.
bool every_fact_confirmed(const ProductCreativeTask& task) {
  return std::ranges::all_of(task.product_facts, [](const auto& fact) { return fact.confirmed; });
}

// Confirmed, with a fingerprint of the main photo recorded (its text is not
// looked at here; the DNA check that set it read the file).
bool identity_protected(const ProductDna& dna) {
  return dna.confirmed && dna.visual_identity.primary_image_hash.has_value();
}

// An optional that holds only blanks counts as missing, the same as one that was never set.
bool has_text(const std::optional<std::string>& text) { return text.has_value() && !is_blank(*text); }

std::string_view kind_label(GenerationImageKind kind) {
  switch (kind) {
    case GenerationImageKind::kMain: return "主图";
    case GenerationImageKind::kParameters: return "参数";
    case GenerationImageKind::kDimensions: return "尺寸";
    case GenerationImageKind::kHighIdentity:
    case GenerationImageKind::kHighIdentityScene: return "高身份要求";
  }
  // Reached only by a value outside the enum; it then reads as a main image in the reason text.
  return "主图";
}

bool takes_label_path(GenerationImageKind kind) {
  return kind == GenerationImageKind::kMain || kind == GenerationImageKind::kParameters ||
         kind == GenerationImageKind::kDimensions;
}

// Both sides of an angle comparison go through this, so " Front " and "front" match. Only ASCII
// letters are folded.
std::string normalized_angle(std::string_view angle) { return ascii_lower(trim(angle)); }

std::string or_fallback(std::string_view text, std::string_view fallback) {
  std::string_view trimmed = trim(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

GenerationRouteDecision decide(GenerationRouteCode code, std::string reason, std::vector<std::string> refs) {
  return GenerationRouteDecision{.reason = std::move(reason),
                                 .verified_image_refs = std::move(refs),
                                 .missing_angle = std::nullopt,
                                 .route_code = code};
}

// No camera angle is tested on this path, so it never refuses; supports_reference_edit alone picks
// between edit and composite.
GenerationRouteDecision label_path(const GenerationRouteRequest& request, std::vector<std::string> refs) {
  std::string_view label = kind_label(request.image_kind);
  if (request.supports_reference_edit) {
    return decide(GenerationRouteCode::kControlledReferenceEdit,
                  std::string(label) + "以用户实拍图为唯一商品身份依据，由生图模型一次成片", std::move(refs));
  }
  return decide(GenerationRouteCode::kSourceComposite,
                "当前生图接口不支持参考图编辑，" + std::string(label) + "图片只能退回本地合成（模型仅生成环境）",
                std::move(refs));
}

// The angle is tested before any capability, so a missing angle refuses even an image that would
// only be composited. A blank camera_angle skips the test.
GenerationRouteDecision angle_path(const GenerationRouteRequest& request, std::vector<std::string> refs) {
  const std::string angle = normalized_angle(request.camera_angle);
  if (!angle.empty() && !has_confirmed_reference_angle(request.product_dna.visual_identity, angle)) {
    GenerationRouteDecision refused = decide(GenerationRouteCode::kRefused,
                                             "缺少 " + angle + " 角度的真实商品图，禁止模型猜测", std::move(refs));
    // Holds the normalized angle: a request for " Side " is refused with "side".
    refused.missing_angle = angle;
    return refused;
  }
  const std::string scene = or_fallback(request.scene_label, "当前平台");
  // Mask and multi-reference abilities change only the reason, not the route: with
  // supports_reference_edit set, both branches below return kControlledReferenceEdit. The
  // composite is therefore left for an interface without reference editing.
  const bool full_capabilities = request.supports_reference_edit && request.supports_mask &&
                                 request.supports_multi_reference && request.supports_protected_regions;
  if (has_text(request.product_dna.visual_identity.alpha_mask_ref) && full_capabilities) {
    return decide(GenerationRouteCode::kControlledReferenceEdit,
                  scene + "场景具备真实遮罩、多参考图和保护区域能力，可执行受控参考图编辑", std::move(refs));
  }
  if (request.supports_reference_edit) {
    return decide(GenerationRouteCode::kControlledReferenceEdit,
                  scene + "场景以用户实拍图为商品身份依据，由生图模型一次成片", std::move(refs));
  }
  return decide(GenerationRouteCode::kSourceComposite,
                "当前图片接口缺少完整遮罩/多参考保护能力，已安全降级为原商品合成（" +
                    or_fallback(request.visual_style, "智能风格") + "）",
                std::move(refs));
}

}  // namespace

// The order decides which message the seller sees when several things are missing, so moving a
// check changes the answer. A blank store, source image or product name counts as absent.
Status check_generation_preconditions(const ProductCreativeTask& task) {
  if (task.approval_status != ProductCreativeApprovalStatus::kApproved) return fail("创作方案尚未通过人工确认");
  if (!every_fact_confirmed(task)) return fail("仍有商品事实未确认，不能生成图片");
  if (!identity_protected(task.product_dna)) return fail("商品身份保护尚未建立或源图指纹未核验，不能生成图片");
  if (task.image_tasks.empty()) return fail("没有可执行的图片生产任务");
  if (is_blank(task.store_id)) return fail("创作任务未绑定店铺，不能调用旧品图执行链路");
  if (!has_text(task.source_image)) return fail("缺少已导入的商品源图，不能生成无法核验一致性的图片");
  if (is_blank(task.product_name)) return fail("商品名称快照缺失，不能执行图片生成");
  return {};
}

std::optional<std::string_view> generation_route_name(GenerationRouteCode code) {
  switch (code) {
    case GenerationRouteCode::kSourceComposite:
      return json::enum_text(product_engine::GenerationRoute::kSourceComposite);
    case GenerationRouteCode::kControlledReferenceEdit:
      return json::enum_text(product_engine::GenerationRoute::kControlledReferenceEdit);
    case GenerationRouteCode::kRefused: return std::nullopt;
  }
  return std::nullopt;
}

Result<GenerationRouteDecision> check_generation_route(const GenerationRouteRequest& request) {
  if (!request.product_dna.confirmed) return fail(std::string(kIdentityNotConfirmedText));

  std::vector<std::string> refs;
  // Images without confirmed rights are dropped here, so they reach no decision's reference list
  // and cannot keep the request from being refused below.
  for (const auto& image : request.product_dna.visual_identity.original_images) {
    if (image.rights_confirmed) refs.push_back(image.asset_ref);
  }
  if (refs.empty()) {
    GenerationRouteDecision refused = decide(GenerationRouteCode::kRefused, "缺少可核验商品图片", {});
    // This refusal applies to every image kind and carries the angle as requested, untrimmed and
    // possibly empty, unlike the normalized one from the angle path.
    refused.missing_angle = request.camera_angle;
    return refused;
  }
  if (takes_label_path(request.image_kind)) return label_path(request, std::move(refs));
  return angle_path(request, std::move(refs));
}

bool has_confirmed_reference_angle(const product_engine::ProductVisualIdentity& visual_identity,
                                   std::string_view angle) {
  // Normalizing twice changes nothing, so callers may pass raw or already normalized text.
  const std::string wanted = normalized_angle(angle);
  if (wanted.empty()) return true;
  return std::ranges::any_of(visual_identity.original_images, [&](const auto& image) {
    return image.rights_confirmed && !is_blank(image.asset_ref) && normalized_angle(image.angle) == wanted;
  });
}

}  // namespace lumora::product_creative
