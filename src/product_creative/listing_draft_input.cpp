/*
 * A creative task is translated here into the input of the listing draft chain, without touching
 * storage. The image requests are built first and the per-kind counts are taken from them, so both
 * describe the same images apart from a minimum of one main item. The confirmed fact lines are
 * built once and used twice: in the notes, and in the corrections when the action asks for them.
 * The workflow action changes only the confirmation flag and those corrections; the other fields
 * come out the same for every action.
 */
#include "product_creative/listing_draft_input.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"
#include "product_creative/stage_transitions.h"

namespace lumora::product_creative {
namespace {

constexpr std::string_view kFullWidthColon = "：";

struct ImageCounts {
  std::int64_t main = 0;
  std::int64_t detail = 0;
  std::int64_t scene = 0;
};

// Looks at usage alone, while the scene test also reads purpose. The caller asks this first, so an
// image with usage "主图" and a purpose mentioning "场景" is a main item.
bool is_main_usage(const ProductCreativeImageTask& image) {
  return equals_ignoring_ascii_case(image.usage, "main") || image.usage.find("主图") != std::string::npos;
}

bool is_scene_usage(const ProductCreativeImageTask& image) {
  return equals_ignoring_ascii_case(image.usage, "scene") || image.usage.find("场景") != std::string::npos ||
         image.purpose.find("场景") != std::string::npos;
}

// The listing item that makes each image: the first image is the first
// main item (the sample), other main images main items, scene images
// scene items, the rest detail items; in task order within a kind. An
// image whose required facts are missing is never drawn and asks for no
// item.
std::vector<listing::ListingImageRequest> image_requests(const ProductCreativeTask& task) {
  const std::optional<std::size_t> first = first_image_index(task.image_tasks);
  std::vector<listing::ListingImageRequest> requests;
  auto add = [&](const ProductCreativeImageTask& image, std::string_view kind) {
    // Applies to the sample too: if the first image lacks a required fact, the requests begin with
    // a later image, which may not be a main one.
    if (!missing_required_facts(task, image).empty()) return;
    requests.push_back(listing::ListingImageRequest{.image_id = image.image_task_id,
                                                    .image_number = image.image_number,
                                                    .kind = std::string(kind),
                                                    .usage = image.usage});
  };
  // Put first and made "main" whatever its usage says.
  if (first) add(task.image_tasks[*first], "main");
  for (std::size_t i = 0; i < task.image_tasks.size(); ++i) {
    // Keeps the sample from being requested twice. An empty optional equals no index, so without a
    // first image every task goes through the ordinary sorting.
    if (first == i) continue;
    const ProductCreativeImageTask& image = task.image_tasks[i];
    add(image, is_main_usage(image) ? "main" : is_scene_usage(image) ? "scene" : "detail");
  }
  return requests;
}

// One listing item per image; at least one main item.
ImageCounts count_images(const std::vector<listing::ListingImageRequest>& requests) {
  ImageCounts counts;
  for (const auto& request : requests) {
    if (request.kind == "main") ++counts.main;
    else if (request.kind == "scene") ++counts.scene;
    else ++counts.detail;
  }
  // Matters when the sample was skipped or absent: requests of one scene and two details give 1
  // main, 1 scene and 2 details, one more than the list holds. An empty list gives 1, 0 and 0.
  counts.main = std::max<std::int64_t>(counts.main, 1);
  return counts;
}

// A blank value adds no line, so no label is left standing alone. Label "品牌" with value " ABC "
// becomes "品牌：ABC".
void add_line(std::vector<std::string>& lines, std::string_view label, std::string_view value) {
  if (is_blank(value)) return;
  lines.push_back(std::string(label) + std::string(kFullWidthColon) + std::string(trim(value)));
}

std::vector<std::string> strategy_lines(const ProductCreativeTask& task) {
  std::vector<std::string> lines;
  const auto& strategy = task.strategy_plan;
  add_line(lines, "产品定位", strategy.product_positioning);
  add_line(lines, "目标客户", strategy.target_customer);
  add_line(lines, "用户痛点", strategy.customer_problem);
  add_line(lines, "电商策略", strategy.commerce_strategy);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

// The trimmed value of the first fact whose key is `key` (ASCII case
// ignored), confirmed or not; the first match decides even when blank.
std::optional<std::string> fact_value(const ProductCreativeTask& task, std::string_view key) {
  // With duplicate keys the later ones are never read: a blank first "brand" hides a filled second
  // one.
  for (const auto& fact : task.product_facts) {
    if (equals_ignoring_ascii_case(fact.key, key)) return std::string(trim(fact.value));
  }
  return std::nullopt;
}

// Brand, model and the category fallback may come from unconfirmed facts, whereas the fact lines
// passed in hold confirmed ones only. A missing fact becomes empty text.
listing::ListingFactCorrections fact_corrections(const ProductCreativeTask& task, std::vector<std::string> fact_lines) {
  listing::ListingFactCorrections corrections;
  corrections.product_name = task.product_name;
  corrections.brand = fact_value(task, "brand").value_or("");
  corrections.model = fact_value(task, "model").value_or("");
  // The task's own category wins; the "category" fact is consulted only when that is blank.
  corrections.product_type = !is_blank(task.category) ? task.category : fact_value(task, "category").value_or("");
  corrections.facts = std::move(fact_lines);
  return corrections;
}

}  // namespace

// Lines keep the order of the task's facts and show each fact's label, not its key.
std::vector<std::string> confirmed_fact_lines(const ProductCreativeTask& task) {
  std::vector<std::string> lines;
  for (const auto& fact : task.product_facts) {
    if (fact.confirmed) add_line(lines, fact.label, fact.value);
  }
  return lines;
}

listing::GenerateListingDraftInput build_listing_draft_input(const ProductCreativeTask& task,
                                                             std::string_view draft_id,
                                                             std::string_view workflow_action) {
  std::vector<listing::ListingImageRequest> requests = image_requests(task);
  const ImageCounts counts = count_images(requests);
  std::vector<std::string> fact_lines = confirmed_fact_lines(task);
  // Copied, not moved, because the corrections may still need the fact lines further down. Facts
  // come before strategy in the notes.
  std::vector<std::string> notes = fact_lines;
  for (auto& line : strategy_lines(task)) notes.push_back(std::move(line));

  listing::GenerateListingDraftInput input;
  input.id = std::string(draft_id);
  input.store_id = task.store_id;
  // A blank id leaves the field at its default, so it is not passed on as blank text.
  if (!is_blank(task.product_id)) input.product_id = task.product_id;
  input.product_name = task.product_name;
  input.category = task.category;
  input.target_audience = task.strategy_plan.target_customer;
  input.tone = task.creative_plan.visual_style;
  input.manufacturers = {};
  input.variants = json::Value::array();
  if (task.source_image.has_value()) input.source_images = {*task.source_image};
  input.extra_notes = join_lines(notes);
  input.target_platform = "";
  input.main_image_count = counts.main;
  input.detail_image_count = counts.detail;
  input.scene_image_count = counts.scene;
  input.image_style = task.creative_plan.visual_style;
  input.image_model = "";
  input.generate_images = false;
  input.workflow_action = std::string(workflow_action);
  // The action is compared exactly: "plan" sets the flag, "correct" fills the corrections, and any
  // other text does neither.
  input.facts_confirmed = workflow_action == "plan";
  if (workflow_action == "correct") input.fact_corrections = fact_corrections(task, std::move(fact_lines));
  input.requested_by = std::string(kCreativeRequester);
  // Safe to move here because the counts were taken from the list earlier.
  input.image_requests = std::move(requests);
  return input;
}

}  // namespace lumora::product_creative
