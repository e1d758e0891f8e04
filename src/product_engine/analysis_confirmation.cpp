#include "product_engine/analysis_confirmation.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/ids.h"
#include "common/json/json.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/transaction_writes.h"
#include "product_engine/analysis_review.h"
#include "product_engine/local_rule_planner.h"
#include "product_engine/product_task_store.h"

namespace lumora::product_engine {
namespace {

struct TrackedField {
  std::string_view key;
  const std::string ProductAnalysisResult::* field;
};

constexpr std::array<TrackedField, 8> kTrackedFields{{
    {"product_name", &ProductAnalysisResult::product_name},
    {"category", &ProductAnalysisResult::category},
    {"brand", &ProductAnalysisResult::brand},
    {"model", &ProductAnalysisResult::model},
    {"material", &ProductAnalysisResult::material},
    {"function", &ProductAnalysisResult::function},
    {"usage", &ProductAnalysisResult::usage},
    {"target_customer", &ProductAnalysisResult::target_customer},
}};

// The five plans as one value tree, keys in byte order at every level.
json::Value plan_set(const ProductAnalysisResult& result) {
  return json::Value::object({{"detail_page", json::to_value(result.detail_page)},
                              {"homepage", json::to_value(result.homepage)},
                              {"image_plan", json::to_value(result.image_plan)},
                              {"strategy", json::to_value(result.strategy)},
                              {"visual_style", json::to_value(result.visual_style)}});
}

// The operator's plan where it differs from the stored one, else the
// rebuilt plan. A stored plan that an earlier confirmation kept as the
// operator's own (it is not what the planner makes of the stored facts) is
// still the operator's: a later confirmation that leaves it alone keeps it.
template <class Plan>
void keep_changed(Plan& rebuilt, const Plan& operators, const Plan& stored, const Plan* planned_from_stored) {
  const bool kept_before = planned_from_stored != nullptr && !(stored == *planned_from_stored);
  if (!(operators == stored) || kept_before) rebuilt = operators;
}

void complete_agent_run(ProductAgentRun& run, const std::string& task_id, const std::string& now) {
  // A result stored before runs existed carries a run without ids; it gets
  // ids of its own so no two tasks share a run row.
  if (run.id.empty()) run.id = new_row_id("product-agent-run-");
  if (run.request_id.empty()) run.request_id = new_row_id("product-request-");
  if (run.product_task_id.empty()) run.product_task_id = task_id;
  run.current_agent = "complete";
  run.status = "CONFIRMED";
  run.progress = 100;
  run.message = "商品事实已由人工确认，可手动应用到旧品图草稿";
  run.updated_at = now;
  for (ProductAgentStep& step : run.steps) {
    if (step.agent != "human_review") continue;
    step.status = "COMPLETED";
    step.message = "商品事实和策划方案已由操作员确认";
    break;
  }
}

}  // namespace

void refresh_unknown_facts(ProductAnalysisResult& result) {
  auto tracked = [](std::string_view entry) {
    return std::find_if(kTrackedFields.begin(), kTrackedFields.end(),
                        [&](const TrackedField& field) { return field.key == entry; });
  };
  auto empty_field = [&](const TrackedField& field) { return trim(result.*field.field).empty(); };

  std::vector<std::string> kept;
  for (const std::string& entry : result.unknown_facts) {
    auto field = tracked(entry);
    if (field == kTrackedFields.end() || empty_field(*field)) kept.push_back(entry);
  }
  for (const TrackedField& field : kTrackedFields) {
    if (empty_field(field) && std::find(kept.begin(), kept.end(), field.key) == kept.end()) {
      kept.emplace_back(field.key);
    }
  }
  std::erase_if(kept, [](const std::string& entry) { return is_blank(entry); });
  result.unknown_facts = std::move(kept);
}

namespace {

Result<ProductAnalysisTask> confirm_and_store(db::DbConnection& connection, const ProductAnalysisConfirmInput& input) {
  auto loaded = LUMORA_TRY(find_product_task(connection, input.id));
  if (!loaded) return fail("产品分析任务不存在");
  const ProductAnalysisTask& stored_task = *loaded;
  const std::optional<ProductAnalysisResult>& stored = stored_task.result;
  // The run sent back names the reading the operator corrected: a run of
  // this task other than the stored one, or the stored one in an earlier
  // state, is a reading stored over since.
  const ProductAgentRun& sent_run = input.analysis.agent_run;
  if (stored && !sent_run.id.empty() && sent_run.product_task_id == stored_task.id &&
      (sent_run.id != stored->agent_run.id || sent_run.updated_at != stored->agent_run.updated_at)) {
    return fail(std::string(kStaleConfirmationText));
  }

  ProductAnalysisResult confirmed = input.analysis;
  confirmed.id = stored_task.id;
  confirmed.status = ProductEngineStatus::kConfirmed;
  refresh_unknown_facts(confirmed);
  for (ProductFact& fact : confirmed.facts) fact.confirmed = true;
  confirmed.visual_profile.confirmed = true;

  const ProductAnalysisResult operators = confirmed;
  confirmed = apply_local_rule_plans(std::move(confirmed));
  if (stored) {
    // Only a confirmed analysis holds plans the confirmation built or kept;
    // an analysed one holds the analysis's own plans.
    std::optional<ProductAnalysisResult> planned;
    if (stored->status == ProductEngineStatus::kConfirmed) planned = apply_local_rule_plans(*stored);
    auto from = [&](auto member) { return planned ? &((*planned).*member) : nullptr; };
    keep_changed(confirmed.strategy, operators.strategy, stored->strategy, from(&ProductAnalysisResult::strategy));
    keep_changed(confirmed.visual_style, operators.visual_style, stored->visual_style,
                 from(&ProductAnalysisResult::visual_style));
    keep_changed(confirmed.homepage, operators.homepage, stored->homepage, from(&ProductAnalysisResult::homepage));
    keep_changed(confirmed.detail_page, operators.detail_page, stored->detail_page,
                 from(&ProductAnalysisResult::detail_page));
    keep_changed(confirmed.image_plan, operators.image_plan, stored->image_plan,
                 from(&ProductAnalysisResult::image_plan));
  }
  confirmed.quality_review = review_corrected_analysis(confirmed, confirmed.visual_profile);

  if (stored) {
    const json::Value before = plan_set(*stored);
    const json::Value after = plan_set(confirmed);
    if (!(before == after)) {
      LUMORA_TRY(save_product_strategy_feedback(
          connection, ProductStrategyFeedbackRow{new_row_id("strategy-feedback-"), stored_task.id,
                                                 stored_task.product_id, "strategy_confirmation",
                                                 json::to_text(before), json::to_text(after), now_offset_text()}));
    }
    if (!(stored->visual_profile == confirmed.visual_profile)) {
      LUMORA_TRY(insert_product_agent_feedback(
          connection,
          ProductAgentFeedbackRow{new_row_id("agent-feedback-"), stored_task.id, stored_task.product_id, "vision",
                                  "visual_profile", json::to_text(stored->visual_profile),
                                  json::to_text(confirmed.visual_profile), std::string(trim(input.correction_reason)),
                                  confirmed.category, now_offset_text()}));
    }
  }

  const std::string now = now_offset_text();
  // A run sent with another task's analysis is that task's: completing it
  // would confirm the other task's run and leave this one waiting for ever.
  // This task's own stored run is completed instead (or, without one, a
  // run of its own under new ids).
  ProductAgentRun& run = confirmed.agent_run;
  if (!run.product_task_id.empty() && run.product_task_id != stored_task.id) {
    if (stored && stored->agent_run.product_task_id == stored_task.id && !stored->agent_run.id.empty()) {
      run = stored->agent_run;
    } else {
      run.id.clear();
      run.request_id.clear();
      run.product_task_id.clear();
      run.created_at = now;
    }
  }
  complete_agent_run(run, stored_task.id, now);

  ProductAnalysisTask task;
  task.id = stored_task.id;
  task.product_id = stored_task.product_id;
  task.task_type = stored_task.task_type;
  task.status = ProductEngineStatus::kConfirmed;
  task.input_source = stored_task.input_source;
  task.input_hash = stored_task.input_hash;
  task.source_ref = stored_task.source_ref;
  task.result = std::move(confirmed);
  task.created_at = stored_task.created_at;
  task.updated_at = now;

  LUMORA_TRY(save_product_task(connection, task));
  LUMORA_TRY(save_product_agent_run(connection, task.result->agent_run));
  return task;
}

}  // namespace

Result<ProductAnalysisTask> confirm_product_analysis(db::DbConnection& connection,
                                                     const ProductAnalysisConfirmInput& input) {
  // Feedback rows, task and run in one transaction (a savepoint inside the
  // caller's): a failure leaves none of them.
  ProductAnalysisTask task;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    task = LUMORA_TRY(confirm_and_store(connection, input));
    return {};
  }));
  return task;
}

}  // namespace lumora::product_engine
