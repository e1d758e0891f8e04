// Confirming researched reference pictures: the operator ticks candidates of
// the draft's reference research and declares that the shop may use them;
// only verified same-model pictures with a known view pass, and they are
// bound to the image plan items that need their view (the front view is
// the operator's own first photo when there is one, a front reference
// otherwise); an item for which neither exists waits for a reference
// instead of letting the image model guess, and a bound item stops waiting.
// Also the one writer of a draft's documents used by research and
// confirmation.
//
// The command holds the draft's guard and reads, checks and writes in one
// immediate transaction, so an error answer has changed nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_context.h"
#include "command/program_answers.h"
#include "common/json/value.h"
#include "common/result.h"
#include "db/connection.h"
#include "listing/listing_inputs.h"
#include "listing/reference_candidate.h"

namespace lumora::listing {

inline constexpr std::string_view kUsageRightsRequired =
    "请先确认你有权将所选商品图片用于当前店铺内容，再进入生成链路";
inline constexpr std::string_view kNoConfirmableReference =
    "未选择可核验的真实商品参考图；相似型号和未通过核验的图片不能进入生成链路";
inline constexpr std::string_view kReferenceRequiredStatus = "REFERENCE_REQUIRED";
inline constexpr std::string_view kFrontPhotoMissing = "缺少商品正面实拍图";

struct ConfirmedReference {
  std::string id;
  std::string resource_ref;
  std::string angle;

  friend bool operator==(const ConfirmedReference&, const ConfirmedReference&) = default;
};

// The candidates at "/_listing_workflow/reference_research/candidates";
// nothing when missing, not an array or an element does not read.
std::optional<std::vector<ListingReferenceCandidate>> parse_reference_candidates(const json::Value& raw_input);

// The ticked candidates (ids trimmed, blank ones dropped) that are the same
// product at 0.85 or more, with a resource and a known angle, in stored
// order; kNoConfirmableReference when none.
Result<std::vector<ConfirmedReference>> select_confirmed_references(
    std::span<const ListingReferenceCandidate> candidates, std::span<const std::string> candidate_ids);

// The view an item needs, read from its own headline and supporting copy
// (not from the prompts' shared boilerplate): "top_detail", "back", "side",
// "packaging", "detail", "lifestyle" or "front".
std::string_view required_item_angle(const json::Value& item);

// Binds every plan item to the operator's first photo for the front view,
// else to the first reference of its view (a bound item that waited for a
// reference goes back to NOT_REQUESTED), marks the others
// REFERENCE_REQUIRED, and moves the workflow to STRATEGY_READY with the
// selection recorded under reference_research. Fails only with the
// workflow object's texts (the plan may then be changed in memory).
Status apply_confirmed_references(json::Value& raw_input, json::Value& image_plan,
                                  std::span<const ConfirmedReference> references);

// UPDATE of raw_input_json, image_plan_json, status, review reasons, review
// required, reviewer and note cleared and updated_at; an id without a row
// changes nothing and is no error.
Status update_listing_draft_documents(db::DbConnection& connection, std::string_view draft_id,
                                      const json::Value& raw_input, const json::Value& image_plan,
                                      std::string_view status, const std::vector<std::string>& reasons);

// The review reasons of a draft as stored; anything but an array of texts
// reads as none.
std::vector<std::string> read_review_reasons(std::string_view text);

Result<command::SnapshotAnswer> confirm_listing_references(command::CommandContext& context,
                                                           ConfirmListingReferencesInput input);

}  // namespace lumora::listing
