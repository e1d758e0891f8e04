/*
 * Turns the item's quality warnings and earlier repair count into a plan from product_engine, then
 * writes that plan back into the same item. Since the item is both source and target, the
 * warnings, count and route are read first, the version is taken before any field changes, and
 * only then are the new values set. Rejecting and stopping return before the count and history are
 * touched; the remaining actions record an attempt and either queue the image again or leave it to
 * a local repair.
 */
#include "listing_images/automatic_repair_decision.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/codec.h"
#include "common/text.h"
#include "common/time_text.h"
#include "listing/plan_item_statuses.h"
#include "listing/plan_item_versions.h"
#include "listing/review_reasons.h"
#include "product_engine/automatic_repair.h"

namespace lumora::listing_images {
namespace {

using product_engine::GenerationRoute;
using product_engine::RepairAction;

// Recorded as the failure reason when the item carries no warning texts, so the field is not left
// blank.
constexpr std::string_view kNoFailureReason = "质量检查未提供可安全修复的原因";
constexpr std::string_view kDefaultRepairBackground = "生成无字商业摄影背景";
constexpr std::string_view kBackgroundRepairSuffix = "。自动修复：只重新生成背景，保留原商品像素、Logo、颜色、结构和本地中文排版。";
// The largest value a std::uint8_t holds, the type in which the count is passed to the planner.
constexpr std::uint64_t kMaxRepairCount = 255;

// The commercial templates a composition repair walks through, in order;
// any other template starts the walk again at the first.
constexpr std::array<std::string_view, 4> kCommerceTemplateCycle = {"hero_minimal", "feature_focus", "detail_opening",
                                                                    "detail_assurance"};

// A missing or non-list "qualityWarnings" gives an empty list, and entries that are not strings
// are skipped. These texts serve both for sorting the failure and as its recorded reason.
std::vector<std::string> failure_texts(const json::Object& item) {
  std::vector<std::string> texts;
  const auto warnings = item.find("qualityWarnings");
  if (warnings == item.end() || !warnings->second.is_array()) return texts;
  for (const json::Value& warning : warnings->second.as_array()) {
    if (warning.is_string()) texts.push_back(warning.as_string());
  }
  return texts;
}

// Separators go only between texts: "a" and "b" become "a；b", and a single text stays as it is.
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// Only a value stored as an unsigned number counts; a missing, negative or text value reads as 0.
// The cap comes before the narrowing cast: 300 becomes 255, where the cast alone would give 44.
std::uint8_t repairs_so_far(const json::Object& item) {
  const auto count = item.find("automaticRepairCount");
  if (count == item.end() || count->second.kind() != json::Value::Kind::kUnsigned) return 0;
  return static_cast<std::uint8_t>(std::min(count->second.as_unsigned(), kMaxRepairCount));
}

// The value the item's route is read from: "generationRoute" whenever the
// key exists (whatever it holds), else "renderStrategy"; nullptr without
// either.
const json::Value* route_value(const json::Object& item) {
  // Order matters: the first key present wins, so a null "generationRoute" hides a usable
  // "renderStrategy".
  for (std::string_view key : {"generationRoute", "renderStrategy"}) {
    if (const auto found = item.find(key); found != item.end()) return &found->second;
  }
  return nullptr;
}

// A missing, non-text or unknown route counts as a source composite. The result is coarser than
// the stored text, as two different edit routes share one class.
GenerationRoute route_class(const json::Value* route) {
  const auto text = route != nullptr ? route->string_if() : std::nullopt;
  if (text == "REFERENCE_REQUIRED") return GenerationRoute::kReferenceRequired;
  if (text == "CONTROLLED_REFERENCE_EDIT" || text == "REFERENCE_EDIT_UNCONTROLLED") {
    return GenerationRoute::kControlledReferenceEdit;
  }
  return GenerationRoute::kSourceComposite;
}

// Used twice by decide_automatic_repair: first to stop when the photo is missing, later to mark
// the item as a source composite. An action added here gets both effects.
bool needs_source_photo(RepairAction action) {
  switch (action) {
    case RepairAction::kSwitchToSourceComposite:
    case RepairAction::kRegenerateBackgroundOnly:
    case RepairAction::kRestoreSourceLayer:
    case RepairAction::kRecomposeShadow:
    case RepairAction::kSwitchCommerceTemplate:
      return true;
    default:
      return false;
  }
}

// Retypesetting and stopping keep the image's route: the route class stands
// in for the route only in the plan, and writing it back would turn a
// model-drawn image into a claimed composite of the seller's pixels.
bool keeps_route(RepairAction action) {
  return action == RepairAction::kRetypesetLocally || action == RepairAction::kStop;
}

// Tests only that a non-blank reference is stored; the picture itself is not opened.
bool has_source_photo(const json::Object& item) {
  const auto source = item.find("sourceRef");
  return source != item.end() && source->second.is_string() && !is_blank(source->second.as_string());
}

void set(json::Object& item, std::string_view key, json::Value value) {
  item.insert_or_assign(std::string(key), std::move(value));
}

// A version of the item as it is now, taken without copying the item (and
// its earlier versions) first.
json::Value snapshot_of(json::Object& item, std::string_view instruction) {
  // The item is emptied by this move and refilled two lines down, so nothing may read it in
  // between, and pointers taken into it earlier should not be used afterwards.
  json::Value whole(std::move(item));
  json::Value version = listing::snapshot_plan_item_version(whole, instruction);
  item = std::move(whole.as_object());
  return version;
}

// The list is created on first use. If the key holds something other than a list, that value stays
// and the entry is dropped.
void append_history(json::Object& item, json::Value entry) {
  auto history = item.find("automaticRepairHistory");
  if (history == item.end()) history = item.emplace("automaticRepairHistory", json::Value(json::Array{})).first;
  if (history->second.is_array()) history->second.as_array().push_back(std::move(entry));
}

// A blank prompt counts as none: kept, it would leave the repair note alone
// as the prompt, and the job would no longer fall back to its background rule.
std::string repaired_background_prompt(const json::Object& item) {
  const auto prompt = item.find("backgroundPrompt");
  const bool usable = prompt != item.end() && prompt->second.is_string() && !is_blank(prompt->second.as_string());
  std::string text = usable ? std::string(trim(prompt->second.as_string())) : std::string(kDefaultRepairBackground);
  return text + std::string(kBackgroundRepairSuffix);
}

// "feature_focus" moves on to "detail_opening". The last template, an unknown one and a missing
// one all lead to "hero_minimal".
std::string_view next_commerce_template(const json::Object& item) {
  const auto current = item.find("layoutTemplate");
  if (current != item.end() && current->second.is_string()) {
    const auto at = std::ranges::find(kCommerceTemplateCycle, std::string_view(current->second.as_string()));
    if (at != kCommerceTemplateCycle.end() && at + 1 != kCommerceTemplateCycle.end()) return *(at + 1);
  }
  return kCommerceTemplateCycle.front();
}

}  // namespace

RepairOutcome decide_automatic_repair(json::Object& item) {
  const std::vector<std::string> failures = failure_texts(item);
  const std::string failure_reason = failures.empty() ? std::string(kNoFailureReason) : joined(failures, "；");
  const std::uint8_t repairs = repairs_so_far(item);
  // Points into the item, so it is used only before snapshot_of moves the item's contents;
  // kept_route is a copy for that reason.
  const json::Value* route = route_value(item);
  // What the history records for a repair that keeps the route: the item's
  // own route text, or null when it names none.
  const json::Value kept_route = route != nullptr && route->is_string() ? *route : json::Value();
  // The planner receives the repairs already made, not counting the one being decided.
  const product_engine::AutomaticRepairPlan plan =
      product_engine::plan_automatic_repair(route_class(route), listing::classify_quality_issue(failures), repairs);
  const std::string_view action = json::enum_text(plan.action);

  // Stops before a version, attempt or history entry is recorded and leaves the status alone. The
  // item shows STOP instead of the action planned, with the missing photo as the reason.
  if (needs_source_photo(plan.action) && !has_source_photo(item)) {
    set(item, "automaticRepairAction", json::enum_text(RepairAction::kStop));
    set(item, "failureReason", failure_reason);
    set(item, "automaticRepairReason", kMissingSourcePhotoReason);
    return RepairOutcome::kStopped;
  }

  // Taken before the writes below, so it shows the failed image without the new repair fields.
  // Rejecting and stopping replace no image and so need no version.
  std::optional<json::Value> version;
  if (plan.action != RepairAction::kRejectResult && plan.action != RepairAction::kStop) {
    version = snapshot_of(item, plan.reason);
  }
  // One value serves both the item and its history, so the two cannot name different routes for
  // the same repair.
  const json::Value route_written = keeps_route(plan.action) ? kept_route : json::Value(json::enum_text(plan.route));
  set(item, "failureReason", failure_reason);
  set(item, "automaticRepairAction", action);
  set(item, "automaticRepairReason", plan.reason);
  if (!keeps_route(plan.action)) set(item, "generationRoute", route_written);
  if (version) listing::archive_plan_item_version(item, std::move(*version));

  // Rejection alone sets the failed status here; a stop records its action and reason but leaves
  // the status as it was.
  if (plan.action == RepairAction::kRejectResult) {
    set(item, "status", listing::kItemQualityFailed);
    return RepairOutcome::kRejected;
  }
  if (plan.action == RepairAction::kStop) return RepairOutcome::kStopped;

  // A count of 255 gives 256 in the wider type and is capped at 255 again, instead of wrapping to
  // 0 and making the item look unrepaired.
  const std::uint64_t attempt = std::min<std::uint64_t>(repairs + 1ULL, kMaxRepairCount);
  set(item, "automaticRepairCount", attempt);
  append_history(item, json::Value::object({
                           {"attempt", attempt},
                           {"action", action},
                           {"reason", plan.reason},
                           {"failureReason", failure_reason},
                           {"generationRoute", route_written},
                           {"createdAt", now_text()},
                       }));

  // Both fields are forced, whatever the item held before, so that the redraw keeps the seller's
  // pixels.
  if (needs_source_photo(plan.action)) {
    set(item, "renderStrategy", "SOURCE_COMPOSITE");
    set(item, "preserveSourcePixels", true);
  }
  // The new prompt is built from the stored one, which is read before set overwrites it.
  if (plan.action == RepairAction::kRegenerateBackgroundOnly) {
    set(item, "backgroundPrompt", repaired_background_prompt(item));
  }
  if (plan.action == RepairAction::kSwitchCommerceTemplate) set(item, "layoutTemplate", next_commerce_template(item));

  // A local repair has already used up an attempt by this point, but its status and gate results
  // stay until the caller rebuilds the image.
  if (!plan.regenerate) return RepairOutcome::kRepairLocally;
  set(item, "status", listing::kItemReadyToGenerate);
  set(item, "error", json::Value());
  // The old verdict belongs to the image about to be replaced; "qualityWarnings" is not removed
  // here.
  item.erase("qualityGate");
  item.erase("qualityChecks");
  return RepairOutcome::kRegenerate;
}

}  // namespace lumora::listing_images
