// The acceptance checklist of a creative task: six points the seller sees
// before accepting its images as formal material (facts, source image,
// sample readiness, sample file, quality check, human confirmation), each
// "CONFIRMED", "WAITING", "UNKNOWN" or "FAILED", and the most severe of them
// as the whole. Recomputed on every call from the stored task, its newest
// verification of the sample and the files on this machine; a point that
// cannot be proved here is "UNKNOWN", never "CONFIRMED". Nothing is stored.
// Pure apart from file-system metadata and the reads of its caller; any
// thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/codec.h"
#include "common/json/record.h"
#include "common/result.h"
#include "db/connection.h"
#include "product_creative/creative_records.h"

namespace lumora::product_creative {

// In rising severity.
enum class CreativeAcceptanceState : std::uint8_t { kConfirmed, kWaiting, kUnknown, kFailed };

}  // namespace lumora::product_creative

namespace lumora::json {
template <>
struct EnumText<product_creative::CreativeAcceptanceState> {
  static constexpr std::array<std::string_view, 4> names{"CONFIRMED", "WAITING", "UNKNOWN", "FAILED"};
};
}  // namespace lumora::json

namespace lumora::product_creative {

struct ProductCreativeAcceptanceItem {
  std::string key;
  std::string label;
  CreativeAcceptanceState state = CreativeAcceptanceState::kWaiting;
  std::string detail;

  friend bool operator==(const ProductCreativeAcceptanceItem&, const ProductCreativeAcceptanceItem&) = default;

  friend constexpr auto json_record(const ProductCreativeAcceptanceItem*) {
    using I = ProductCreativeAcceptanceItem;
    return json::record<I>("ProductCreativeAcceptanceItem", json::field("key", &I::key),
                           json::field("label", &I::label), json::field("state", &I::state),
                           json::field("detail", &I::detail));
  }
};

struct ProductCreativeAcceptance {
  std::string task_id;
  CreativeAcceptanceState overall_state = CreativeAcceptanceState::kWaiting;
  std::vector<ProductCreativeAcceptanceItem> items;  // the six points, in fixed order
  bool requires_human_confirmation = true;

  friend bool operator==(const ProductCreativeAcceptance&, const ProductCreativeAcceptance&) = default;

  friend constexpr auto json_record(const ProductCreativeAcceptance*) {
    using A = ProductCreativeAcceptance;
    return json::record<A>("ProductCreativeAcceptance", json::field("task_id", &A::task_id),
                           json::field("overall_state", &A::overall_state), json::field("items", &A::items),
                           json::field("requires_human_confirmation", &A::requires_human_confirmation));
  }
};

ProductCreativeAcceptanceItem new_acceptance_item(std::string_view key, std::string_view label,
                                                  CreativeAcceptanceState state, std::string_view detail);

// The checklist from the task and what this machine could prove: whether
// its source image and its first image's file are readable, and the status
// of the newest verification of that file's asset. Never fails.
ProductCreativeAcceptance build_creative_acceptance(
    const ProductCreativeTask& task, bool source_readable, bool sample_file_readable,
    std::optional<ProductImageVerificationStatus> sample_verification_status);

// Reads the task ("商品创作任务不存在" when there is none) and its
// verifications on `connection`, checks the files against
// `listing_assets_dir` and builds the checklist; only the reads fail.
Result<ProductCreativeAcceptance> read_creative_acceptance(db::DbConnection& connection,
                                                           const std::filesystem::path& listing_assets_dir,
                                                           std::string_view task_id);

}  // namespace lumora::product_creative

// The records' codecs are compiled once, in acceptance_checklist.cpp.
namespace lumora {
extern template struct json::Codec<product_creative::ProductCreativeAcceptanceItem>;
extern template struct json::Codec<product_creative::ProductCreativeAcceptance>;
}  // namespace lumora
