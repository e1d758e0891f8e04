// What to do with a listing image that failed the hard quality gate: its
// failure texts are sorted into one failure kind, the product engine's repair
// plan (at most two automatic repairs per item) is recorded in the item, the
// failed image is kept as a version, and the caller learns which way to go.
// A repair that needs the seller's verified photo stops when the item has
// none. Retypesetting and stopping redraw nothing, so they leave the item's
// "generationRoute" as it is (a repair history entry records that route);
// every other plan writes its route. Never fails; changes only the item
// given.
#pragma once

#include <string_view>

#include "common/json/value.h"

namespace lumora::listing_images {

enum class RepairOutcome {
  kRegenerate,     // the item is READY_TO_GENERATE again, gate results removed
  kRepairLocally,  // the local repair is to rebuild the image
  kRejected,       // REJECT_RESULT: the image is rejected for good
  kStopped,        // STOP: no automatic repair
};

inline constexpr std::string_view kMissingSourcePhotoReason = "缺少已核验商品源图，不能安全切换为原图合成";

RepairOutcome decide_automatic_repair(json::Object& item);

}  // namespace lumora::listing_images
