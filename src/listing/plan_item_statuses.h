// The status texts of an image plan item, from planned through generated to
// blocked. Compared exactly and case-sensitively.
#pragma once

#include <string_view>

namespace lumora::listing {

inline constexpr std::string_view kItemNotRequested = "NOT_REQUESTED";
inline constexpr std::string_view kItemHumanFactsRequired = "HUMAN_FACTS_REQUIRED";
inline constexpr std::string_view kItemWaitingForSample = "WAITING_FOR_SAMPLE";
inline constexpr std::string_view kItemReadyToGenerate = "READY_TO_GENERATE";
inline constexpr std::string_view kItemReferenceRequired = "REFERENCE_REQUIRED";
inline constexpr std::string_view kItemGenerating = "GENERATING";
// restore_plan_item_version in plan_item_versions.cpp writes this text as a literal, so a change
// here must be made there too.
inline constexpr std::string_view kItemGenerated = "GENERATED";
inline constexpr std::string_view kItemFailed = "FAILED";
inline constexpr std::string_view kItemQualityFailed = "QUALITY_FAILED";
inline constexpr std::string_view kItemRetryLimitReached = "RETRY_LIMIT_REACHED";
inline constexpr std::string_view kItemModelRequired = "MODEL_REQUIRED";

// The gate texts are a separate set. kGateFailed and kItemFailed are both "FAILED", so the text
// alone does not tell a gate result from an item status; the field it was read from must.
inline constexpr std::string_view kGatePassed = "PASSED";
inline constexpr std::string_view kGateFailed = "FAILED";

}  // namespace lumora::listing
