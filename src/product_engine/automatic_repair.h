// The one automatic repair to try on a generated listing image that failed
// its quality gate, chosen from what failed, the image's generation route
// and how many automatic repairs it already had (at most two per image).
// Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/codec.h"

namespace lumora::product_engine {

// How an image is produced: the product's own pixels composited onto a
// generated background, or one of the two reference-based routes.
enum class GenerationRoute : std::uint8_t { kSourceComposite, kControlledReferenceEdit, kReferenceRequired };

// What the failed quality check found. The listing-image classifier tries
// the kinds in this order and takes the first that matches.
enum class RepairFailureKind : std::uint8_t {
  kIdentityChanged,  // identity, shape, structure, model or accessories differ
  kColorChanged,
  kLogoWrong,        // logo or brand mark wrong
  kBackgroundOnly,   // the product is right; only the background fails
  kFloating,         // placement, grounding or contact shadow wrong
  kTextOrLayout,     // garbled or wrong Chinese text or typesetting
  kComposition,      // composition or hierarchy below the commercial standard
  kOutputFile,       // a file or output path problem
  kUnknown,
};

enum class RepairAction : std::uint8_t {
  kSwitchToSourceComposite,
  kRegenerateBackgroundOnly,
  kRestoreSourceLayer,
  kRejectResult,
  kRecomposeShadow,
  kRetypesetLocally,
  kSwitchCommerceTemplate,
  kStop,
};

struct AutomaticRepairPlan {
  std::string reason;  // recorded with the repair
  bool regenerate = false;
  GenerationRoute route = GenerationRoute::kSourceComposite;
  RepairAction action = RepairAction::kStop;

  friend bool operator==(const AutomaticRepairPlan&, const AutomaticRepairPlan&) = default;
};

// From two repairs already made on: stop, route unchanged.
AutomaticRepairPlan plan_automatic_repair(GenerationRoute route, RepairFailureKind kind, std::uint8_t repairs_made);

}  // namespace lumora::product_engine

namespace lumora::json {

template <>
struct EnumText<product_engine::GenerationRoute> {
  static constexpr std::array<std::string_view, 3> names{"SOURCE_COMPOSITE", "CONTROLLED_REFERENCE_EDIT",
                                                         "REFERENCE_REQUIRED"};
};

template <>
struct EnumText<product_engine::RepairFailureKind> {
  static constexpr std::array<std::string_view, 9> names{"IDENTITY_CHANGED", "COLOR_CHANGED",  "LOGO_WRONG",
                                                         "BACKGROUND_ONLY",  "FLOATING",       "TEXT_OR_LAYOUT",
                                                         "COMPOSITION",      "OUTPUT_FILE",    "UNKNOWN"};
};

// The names under which the caller records the action ("RETYPESSET" as the
// records have always spelled it).
template <>
struct EnumText<product_engine::RepairAction> {
  static constexpr std::array<std::string_view, 8> names{
      "SWITCH_TO_SOURCE_COMPOSITE", "REGENERATE_BACKGROUND_ONLY", "RESTORE_SOURCE_LAYER", "REJECT_RESULT",
      "RECOMPOSE_SHADOW",           "RETYPESSET_LOCALLY",         "SWITCH_COMMERCE_TEMPLATE", "STOP"};
};

}  // namespace lumora::json
