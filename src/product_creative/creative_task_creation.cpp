#include "product_creative/creative_task_creation.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "command/app_state.h"
#include "command/command_context.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/audit_writer.h"
#include "db/connection.h"
#include "db/transaction_writes.h"
#include "listing/command_utilities.h"
#include "product_creative/creative_repository.h"
#include "product_engine/product_dna_building.h"
#include "product_engine/product_task_store.h"

namespace lumora::product_creative {
namespace {

using product_engine::ImagePlan;
using product_engine::ProductAnalysisResult;
using product_engine::ProductFact;

// A name the analysis uses while the product is not yet identified.
constexpr std::string_view kPlaceholderProductName = "待确认商品";
constexpr std::string_view kBlockingConflictCode = "SOURCE_CONFLICT";

constexpr std::string_view kDefaultSellingPoint = "商品核心价值";
constexpr std::string_view kDefaultVisualStyle = "真实商品、商业摄影、无字视觉底图";
constexpr std::string_view kProductPosition = "商品主体保持完整、比例真实，避免被道具遮挡";

// What every generated image must avoid, whatever its plan item adds.
constexpr std::string_view kFixedForbiddenElements[] = {"错误品牌或型号", "虚构参数或功能", "不存在的配件",
                                                        "模型生成中文、Logo或数字"};

bool has_blocking_source_conflict(const ProductAnalysisResult& analysis) {
  for (const auto& issue : analysis.quality_review.issues) {
    if (issue.blocking && issue.code == kBlockingConflictCode) return true;
  }
  return false;
}

// Image types are compared exactly: "Main" is no main image.
std::string_view psychology_goal_for(std::string_view image_type) {
  if (image_type == "main") return "第一眼理解商品价值";
  if (image_type == "scene") return "代入真实使用场景";
  if (image_type == "feature") return "相信功能有证据支撑";
  return "减少购买疑问";
}

// Facts without a value say nothing; the ones kept were confirmed with the
// analysis, so they are all stored confirmed.
std::vector<ProductFact> confirmed_facts(const ProductAnalysisResult& analysis) {
  std::vector<ProductFact> facts;
  for (const ProductFact& fact : analysis.facts) {
    if (is_blank(fact.value)) continue;
    ProductFact kept = fact;
    kept.confirmed = true;
    facts.push_back(std::move(kept));
  }
  return facts;
}

ProductCreativePlan build_creative_plan(const ProductAnalysisResult& analysis) {
  const auto& priorities = analysis.strategy.selling_point_priority;
  const std::string_view lead = priorities.empty() ? kDefaultSellingPoint : std::string_view(priorities.front());
  const std::string& style = analysis.visual_style.style;
  return ProductCreativePlan{
      .main_image_strategy = fmt::format("首图突出{}，主体保持真实比例，文字由本地排版", lead),
      .detail_page_visual_strategy = "按功能、场景、细节、参数和信任证据组织视觉顺序",
      .image_bundle_strategy = fmt::format("根据商品事实生成 {} 个旁路图片生产任务", analysis.image_plan.size()),
      .copy_direction = analysis.homepage.recommended_copy_direction,
      .visual_style = is_blank(style) ? std::string(kDefaultVisualStyle) : style,
      .source_evidence = {"人工确认商品事实", "Product Knowledge / Product Engine"},
      .limitations = {"未知事实不得进入标题、参数或卖点", "图片模型不负责生成中文、Logo、数字和营销承诺"},
  };
}

// The analysis a task is made from: the seller's confirmation as stored
// under the analysis's task, not the copy sent. A copy read in a window
// before another confirmation corrected the facts would draw the images
// with the facts the seller replaced, a copy edited on its way here would
// draw facts nobody confirmed, and a copy of an unconfirmed reading carries
// no confirmation at all. An analysis naming no stored task, or one without
// a readable result, is taken as sent.
Result<ProductAnalysisResult> stored_confirmation(db::DbConnection& connection, const ProductAnalysisResult& sent) {
  const auto stored_task = LUMORA_TRY(product_engine::find_product_task(connection, sent.id));
  if (!stored_task || !stored_task->result) return sent;
  if (stored_task->status != product_engine::ProductEngineStatus::kConfirmed) {
    return fail(std::string(kAnalysisNotConfirmedText));
  }
  const product_engine::ProductAgentRun& run = sent.agent_run;
  const product_engine::ProductAgentRun& stored = stored_task->result->agent_run;
  if (!run.id.empty() && (run.id != stored.id || run.updated_at != stored.updated_at)) {
    return fail(std::string(kStaleAnalysisText));
  }
  ProductAnalysisResult confirmed = *stored_task->result;
  confirmed.status = product_engine::ProductEngineStatus::kConfirmed;
  return confirmed;
}

}  // namespace

ProductCreativeImageTask build_creative_image_task(const ImagePlan& item, std::size_t position,
                                                   std::string_view task_id, const ProductAnalysisResult& analysis) {
  ProductCreativeImageTask image;
  image.image_task_id = fmt::format("{}-image-{}", task_id, position);
  image.image_number = item.image_number != 0 ? item.image_number : static_cast<std::uint32_t>(position);
  image.usage = item.image_type;
  image.purpose = item.purpose;
  image.user_psychology_goal = std::string(psychology_goal_for(item.image_type));
  image.scene = item.scene;
  // The analysis's own style, without the plan's default.
  image.visual_style = analysis.visual_style.style;
  image.camera_angle = item.camera_angle;
  image.product_position = std::string(kProductPosition);
  image.text_safe_area = item.text_area;
  image.forbidden_elements.assign(std::begin(kFixedForbiddenElements), std::end(kFixedForbiddenElements));
  image.forbidden_elements.insert(image.forbidden_elements.end(), item.forbidden_elements.begin(),
                                  item.forbidden_elements.end());
  image.required_facts = item.required_facts;
  image.status = std::string(kImageWaitingConfirm);
  return image;
}

Result<ProductCreativeTask> build_creative_task(const ProductAnalysisResult& analysis,
                                                std::optional<std::string_view> source_image,
                                                std::string_view product_id, std::string_view store_id) {
  if (analysis.status != product_engine::ProductEngineStatus::kConfirmed) {
    return fail(std::string(kAnalysisNotConfirmedText));
  }
  if (is_blank(analysis.product_name) || analysis.product_name == kPlaceholderProductName) {
    return fail(std::string(kProductNameNotConfirmedText));
  }
  if (has_blocking_source_conflict(analysis)) return fail(std::string(kSourceConflictText));

  ProductCreativeTask task;
  task.created_at = now_offset_text();
  task.updated_at = task.created_at;
  task.task_id = new_row_id(kCreativeTaskIdPrefix);

  task.product_facts = confirmed_facts(analysis);
  task.creative_plan = build_creative_plan(analysis);
  for (std::size_t index = 0; index < analysis.image_plan.size(); ++index) {
    task.image_tasks.push_back(
        build_creative_image_task(analysis.image_plan[index], index + 1, task.task_id, analysis));
  }
  if (source_image && !is_blank(*source_image)) task.source_image = std::string(trim(*source_image));
  task.product_dna = product_engine::build_product_dna_with_source_image(
      analysis, task.source_image ? std::optional<std::string_view>(*task.source_image) : std::nullopt);
  task.product_id = is_blank(product_id) ? analysis.product_id : std::string(trim(product_id));
  task.product_name = analysis.product_name;
  task.category = analysis.category;
  task.strategy_plan = analysis.strategy;

  // The store comes last so that a blank store is reported only for an
  // analysis that is otherwise ready.
  if (is_blank(store_id)) return fail(std::string(kStoreRequiredText));
  task.store_id = std::string(trim(store_id));
  task.status = ProductCreativeStatus::kWaitingConfirm;
  task.approval_status = ProductCreativeApprovalStatus::kPending;
  return task;
}

Result<ProductCreativeTask> create_product_creative_task(command::CommandContext& context,
                                                         ProductAnalysisResult analysis,
                                                         std::optional<std::string> source_image,
                                                         std::string product_id, std::string store_id) {
  command::AppState& state = context.state();
  auto connection = LUMORA_TRY(db::open_database(state.db_path()));
  const std::optional<std::string_view> image =
      source_image ? std::optional<std::string_view>(*source_image) : std::nullopt;
  // The copy sent is refused on its own terms first; the task is then made
  // from the confirmation it names.
  LUMORA_TRY(build_creative_task(analysis, image, product_id, store_id));
  const ProductAnalysisResult confirmed = LUMORA_TRY(stored_confirmation(connection, analysis));
  ProductCreativeTask task = LUMORA_TRY(build_creative_task(confirmed, image, product_id, store_id));
  LUMORA_TRY(product_engine::validate_product_dna_images(task.product_dna, state.paths().listing_assets_dir()));
  // The row and its event stand or fall together: an answered error leaves
  // no task behind. The store is looked up under the write lock: a task for
  // a store that is not there (never added, or removed meanwhile) could
  // never be made, and would wait for an approval that leads nowhere.
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    const auto platform = LUMORA_TRY(listing::read_store_platform(connection, task.store_id));
    if (!platform) return fail(listing::store_missing_text(task.store_id));
    // Confirmed again while the photo was checked: the task would hold the
    // facts replaced since.
    if (!(LUMORA_TRY(stored_confirmation(connection, analysis)) == confirmed)) {
      return fail(std::string(kStaleAnalysisText));
    }
    LUMORA_TRY(save_creative_task(connection, task));
    return db::write_audit_event(connection, "product_engine.creative_task_created", "product_creative_task",
                                 task.task_id,
                                 json::Value::object({{"imageCount", json::Value(task.image_tasks.size())},
                                                      {"status", json::Value(status_text(task.status))}}));
  }));
  return task;
}

}  // namespace lumora::product_creative
