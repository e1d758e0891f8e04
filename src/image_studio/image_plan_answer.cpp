/*
 * Builds the planning request from a task and turns the model's JSON answer back into plan items.
 * On the way back, each element passes through small readers that trim, check or default one
 * field, and an element failing a required check is dropped without failing the answer. The
 * survivors are deduplicated, counted, sorted by kind and the model's number, and only then
 * renumbered. Both directions take the angles of the task's photos from the same helper. No state
 * is kept between calls.
 */
#include "image_studio/image_plan_answer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "common/text.h"
#include "image_studio/facts_summary.h"
#include "image_studio/local_image_plan.h"
#include "image_studio/shot_angles.h"

namespace lumora::image_studio {

namespace {

// A scene must name something a photographer can set up.
constexpr std::array<std::string_view, 24> kConcreteSettingWords = {
    "桌面", "台面", "背景", "墙",   "地板", "桌垫", "布",   "木",   "石",   "水泥", "光",   "灯",
    "窗",   "柔光", "逆光", "侧光", "顶光", "阴影", "投影", "虚化", "景深", "道具", "杯",   "绿植"};
// Lower limit for a scene; the four limits after it are upper ones, applied by cutting the text
// instead of dropping the item.
constexpr std::size_t kMinSceneChars = 12;
constexpr std::size_t kHeadlineChars = 18;
constexpr std::size_t kSupportingCopyChars = 30;
constexpr std::size_t kClaimChars = 20;
constexpr std::size_t kEvidenceChars = 40;
// Serves both as the list of accepted kinds and as the sort order, so moving an entry changes the
// order of the finished plan.
constexpr std::array<std::string_view, 5> kKindOrder = {"main", "scene", "selling", "detail", "sku"};

// The member's text, trimmed; a missing or non-text member is empty.
std::string trimmed_member(const json::Value& item, std::string_view key) {
  const json::Value* member = item.is_object() ? item.find(key) : nullptr;
  if (member == nullptr || !member->is_string()) return std::string();
  return std::string(trim(member->as_string()));
}

// A missing or non-text kind counts as "main", but a blank or unknown one gives nullopt and costs
// the item its place. Case and outer spaces do not matter: " DetailPage " becomes "detailpage" and
// then "detail".
std::optional<std::string> plan_kind(const json::Value& item) {
  const json::Value* member = item.is_object() ? item.find("kind") : nullptr;
  if (member == nullptr || !member->is_string()) return std::string("main");
  std::string kind = ascii_lower(trim(member->as_string()));
  if (kind.empty()) return std::nullopt;
  if (kind == "detailpage" || kind == "detail_page") return std::string("detail");
  if (std::ranges::find(kKindOrder, kind) == kKindOrder.end()) return std::nullopt;
  return kind;
}

// Accepts JSON integers from 1 to the 32-bit maximum. The range is tested on the 64-bit value,
// because the cast would otherwise wrap a larger number into a wrong but plausible one. A number
// written as text, such as "3", gives nullopt.
std::optional<std::uint32_t> plan_index(const json::Value& item) {
  const json::Value* member = item.is_object() ? item.find("index") : nullptr;
  if (member == nullptr || !member->is_integer()) return std::nullopt;
  const std::optional<std::int64_t> number = member->int_if();
  if (!number || *number <= 0 || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// Both tests must pass: "白色背景" contains a listed word but has only four characters, and a long
// scene without any listed word fails too.
bool names_concrete_setting(std::string_view scene) {
  if (char_count(scene) < kMinSceneChars) return false;
  return std::ranges::any_of(kConcreteSettingWords,
                             [&](std::string_view word) { return scene.find(word) != std::string_view::npos; });
}

// A kind outside the list gets the array's size, 5, and so sorts after "sku".
std::size_t kind_rank(std::string_view kind) {
  auto found = std::ranges::find(kKindOrder, kind);
  return static_cast<std::size_t>(found - kKindOrder.begin());
}

AngleSet source_angles(const ImageStudioTask& task) {
  AngleSet angles;
  collect_source_angles(task.source_images, angles);
  return angles;
}

// Prefers the first local headline of the same kind, then the first of any kind, and uses the
// product name when the local plan has no headline at all.
std::string fallback_headline(std::string_view kind, const ImageStudioTask& task,
                              std::span<const ImageStudioPlanItem> local_plan) {
  for (const ImageStudioPlanItem& item : local_plan) {
    if (item.kind == kind && !is_blank(item.headline)) return item.headline;
  }
  for (const ImageStudioPlanItem& item : local_plan) {
    if (!is_blank(item.headline)) return item.headline;
  }
  return task.product_name;
}

// Worked out once per answer and shared by its items: the angles the photos show, and the one used
// when an item's own angle is not accepted.
struct AngleChoice {
  AngleSet covered;
  std::string primary;
};

// A recognised angle, unless it is a front view that no photo shows: the
// model tends to ask for the front by default, and only a real front photo
// can give it.
std::string required_angle(const json::Value& item, const AngleChoice& angles) {
  std::optional<std::string_view> key = normalize_angle_key(ascii_lower(trimmed_member(item, "required_angle")));
  // Only "front" is checked against the photos; another recognised angle is kept even when no
  // photo shows it.
  if (!key || (*key == "front" && !angles.covered.contains("front"))) return angles.primary;
  return std::string(*key);
}

// The four required fields, kind, index, scene and composition, are checked before the item is
// built, so a refused element leaves nothing half filled. The remaining fields cannot drop the
// item: they are cut, defaulted or left empty.
std::optional<ImageStudioPlanItem> map_item(const json::Value& element, const ImageStudioTask& task,
                                            std::span<const ImageStudioPlanItem> local_plan,
                                            const AngleChoice& angles) {
  std::optional<std::string> kind = plan_kind(element);
  if (!kind) return std::nullopt;
  std::optional<std::uint32_t> index = plan_index(element);
  if (!index) return std::nullopt;
  std::string scene = trimmed_member(element, "scene");
  if (!names_concrete_setting(scene)) return std::nullopt;
  std::string composition = trimmed_member(element, "composition");
  if (composition.empty()) return std::nullopt;

  ImageStudioPlanItem item;
  item.index = *index;
  item.kind = *kind;
  item.purpose = trimmed_member(element, "goal");
  if (item.purpose.empty()) item.purpose = "商品展示";
  item.scene = std::move(scene);
  item.composition = std::move(composition);
  item.visual_focus = trimmed_member(element, "visual_focus");
  item.headline = truncate_chars(trimmed_member(element, "headline"), kHeadlineChars);
  // Needs item.kind, which is set above. A headline that was missing, blank or not text arrives
  // here as empty.
  if (item.headline.empty()) item.headline = fallback_headline(item.kind, task, local_plan);
  item.supporting_copy = truncate_chars(trimmed_member(element, "supporting_copy"), kSupportingCopyChars);
  std::string ratio = trimmed_member(element, "aspect_ratio");
  // Any other ratio falls back by kind: "16:9" becomes "3:4" for a detail item and "1:1" for a
  // main one.
  if (ratio == "3:4" || ratio == "4:3") item.aspect_ratio = ratio;
  else item.aspect_ratio = item.kind == "detail" ? "3:4" : "1:1";
  item.required_angle = required_angle(element, angles);
  item.avoid = trimmed_member(element, "avoid");
  item.claim = truncate_chars(trimmed_member(element, "claim"), kClaimChars);
  item.evidence = truncate_chars(trimmed_member(element, "evidence"), kEvidenceChars);
  item.visual_kind = trimmed_member(element, "visual_kind");
  item.status = "PLANNED";
  return item;
}

}  // namespace

ai_tasks::ImageSetPlanRequest image_plan_request(const ImageStudioTask& task) {
  // A task without facts is treated as one with empty facts, so a request can still be built.
  const ImageStudioFacts facts = task.facts.value_or(ImageStudioFacts{});
  const PlanTargets targets = plan_targets(task.counts);
  AngleSet allowed = source_angles(task);
  // Adding to the set that already holds the photos' angles merges duplicates, so an angle both
  // photographed and recommended is sent once.
  for (std::string_view angle : recommended_shot_angles(facts)) allowed.emplace(angle);

  ai_tasks::ImageSetPlanRequest request;
  request.product = plan_product_name(task);
  request.facts = studio_facts_summary(facts);
  request.platform = task.platform;
  request.screens = {{"main", targets.main},
                     {"scene", targets.scene},
                     {"selling", targets.selling},
                     {"detail", targets.detail},
                     {"sku", targets.sku}};
  request.available_angles.assign(allowed.begin(), allowed.end());
  return request;
}

Result<std::vector<ImageStudioPlanItem>> map_image_plan_answer(const json::Value& answer, const ImageStudioTask& task,
                                                               std::span<const ImageStudioPlanItem> local_plan) {
  const json::Value* items = answer.is_object() ? answer.find("items") : nullptr;
  if (items == nullptr || !items->is_array()) return fail(std::string(kPlanAnswerWithoutItems));

  const AngleChoice angles{source_angles(task), std::string(primary_source_angle(task.source_images))};
  std::vector<ImageStudioPlanItem> plan;
  for (const json::Value& element : items->as_array()) {
    if (auto item = map_item(element, task, local_plan, angles)) plan.push_back(std::move(*item));
  }
  // Duplicates go before the count, so two copies of one item cannot meet the minimum of two. This
  // also has to precede the renumbering, while the items still carry the model's own numbers.
  PlanItemKeys seen;
  dedup_plan_items(plan, seen);
  if (plan.size() < 2) return fail(std::string(kTooFewPlanItems));

  // Sorting is stable, so items equal in kind and number would keep the order of the answer.
  std::ranges::stable_sort(plan, [](const ImageStudioPlanItem& a, const ImageStudioPlanItem& b) {
    const std::size_t rank_a = kind_rank(a.kind);
    const std::size_t rank_b = kind_rank(b.kind);
    return rank_a != rank_b ? rank_a < rank_b : a.index < b.index;
  });
  // Numbers run through the whole plan instead of restarting per kind: scene 1, main 2, main 1 is
  // sorted to main 1, main 2, scene 1 and numbered 1, 2, 3. Gaps in the model's numbering, or
  // those left by dropped items, disappear here.
  std::uint32_t number = 0;
  for (ImageStudioPlanItem& item : plan) item.index = ++number;
  return plan;
}

}  // namespace lumora::image_studio
