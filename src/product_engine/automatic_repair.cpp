/*
 * Turns one quality failure into one fixed repair plan. The repair count is tested before the
 * failure kind, so a spent allowance overrides every kind. Text faults and stops hand back the
 * caller's route; the other plans move the image to source compositing.
 */
#include "product_engine/automatic_repair.h"

namespace lumora::product_engine {
namespace {

constexpr std::uint8_t kMostAutomaticRepairs = 2;

}  // namespace

AutomaticRepairPlan plan_automatic_repair(GenerationRoute route, RepairFailureKind kind, std::uint8_t repairs_made) {
  constexpr GenerationRoute kComposite = GenerationRoute::kSourceComposite;
  // Counts 0 and 1 reach the switch; 2 or more stops whatever failed.
  if (repairs_made >= kMostAutomaticRepairs) {
    return {"已达到最多两次自动修复上限", false, route, RepairAction::kStop};
  }
  switch (kind) {
    case RepairFailureKind::kIdentityChanged:
      return {"商品身份或结构发生变化，停止重绘商品并切换为原商品像素合成", true, kComposite,
              RepairAction::kSwitchToSourceComposite};
    case RepairFailureKind::kColorChanged:
      return {"商品颜色发生变化，恢复已核验的原商品图层", false, kComposite, RepairAction::kRestoreSourceLayer};
    case RepairFailureKind::kLogoWrong:
      // The route changes but regenerate stays false, so the plan rejects the result without
      // asking for a new image.
      return {"Logo 或品牌标识错误，当前结果直接拒绝并禁止进入正式素材", false, kComposite,
              RepairAction::kRejectResult};
    case RepairFailureKind::kBackgroundOnly:
      return {"商品身份无误，只重新生成无字商业背景", true, kComposite, RepairAction::kRegenerateBackgroundOnly};
    case RepairFailureKind::kFloating:
      return {"商品存在悬浮感，只重新计算落位与接触阴影", false, kComposite, RepairAction::kRecomposeShadow};
    case RepairFailureKind::kTextOrLayout:
      return {"中文或版式错误，只使用本地确定性排版重做文字层", false, route, RepairAction::kRetypesetLocally};
    case RepairFailureKind::kComposition:
      return {"构图未达到商业标准，更换商业模板并只重做背景与合成", true, kComposite,
              RepairAction::kSwitchCommerceTemplate};
    case RepairFailureKind::kOutputFile:
    // Leaves the switch for the stop below. Without a default label, compilers can warn about a
    // newly added kind.
    case RepairFailureKind::kUnknown: break;
  }
  return {"失败原因不足以安全自动修复，保留失败证据并等待处理", false, route, RepairAction::kStop};
}

}  // namespace lumora::product_engine
