#include "product_engine/analysis_run.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "ai_tasks/vision/photo_recognition.h"
#include "common/hashing.h"
#include "common/ids.h"
#include "common/text.h"
#include "common/time_text.h"
#include "db/transaction_writes.h"
#include "product_engine/local_rule_planner.h"
#include "product_engine/product_agents.h"
#include "product_engine/product_fact_extraction.h"
#include "product_engine/product_task_store.h"
#include "product_knowledge/product_knowledge_item.h"

namespace lumora::product_engine {
namespace {

bool present_and_filled(const std::optional<std::string>& text) { return text && !is_blank(*text); }

bool has_photo(const ProductAnalysisInput& input) {
  return present_and_filled(input.source_path) || present_and_filled(input.source_ref);
}

std::string_view input_source(const ProductAnalysisInput& input) {
  if (!has_photo(input)) return "FORM";
  return trim(input.raw_content).empty() ? "PHOTO" : "FORM_AND_PHOTO";
}

// The part's byte count as eight big-endian bytes, then the part.
void append_part(std::string& out, std::string_view part) {
  const auto size = static_cast<std::uint64_t>(part.size());
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  out.append(part);
}

// The seller's confirmation is the only copy of the facts they corrected:
// an analysis under the id of a confirmed task would write a fresh, waiting
// reading over it (and over its product), so it is refused. Asked before
// the vision call and again under the write lock, since the seller may
// confirm while the photo is being read.
Status refuse_over_confirmed_task(db::DbConnection& connection, const std::optional<std::string>& task_id) {
  if (!task_id) return {};
  const auto stored = LUMORA_TRY(find_product_task(connection, *task_id));
  if (stored && stored->status == ProductEngineStatus::kConfirmed) return fail(std::string(kConfirmedTaskKeptText));
  return {};
}

// The task already stored for these inputs, recorded (`record`) as this
// analysis's answer; none when the inputs have no task yet.
Result<std::optional<ProductAnalysisTask>> recorded_earlier_task(db::DbConnection& connection,
                                                                 std::string_view input_hash,
                                                                 const AnalysisRecord& record) {
  auto earlier = LUMORA_TRY(find_latest_product_task_by_input_hash(connection, input_hash));
  if (earlier && record) LUMORA_TRY(record(*earlier));
  return earlier;
}

void fall_back_without_key(ProductAnalysisResult& result) {
  result.source = "vision_pending";
  result.confidence = 0.15;
  result.unknown_facts.emplace_back("vision_model");
  result.risk_points.emplace_back("尚未配置并测试视觉模型，图片内容未被识别");
}

void fall_back_after_failure(ProductAnalysisResult& result, std::string_view error) {
  result.source = "vision_failed";
  if (result.confidence > 0.25) result.confidence = 0.25;
  result.unknown_facts.emplace_back("vision_model");
  result.risk_points.push_back("视觉模型调用失败：" + std::string(error));
}

// A reading that names nothing on the photo is no recognition: merged, it
// would clear the facts the seller's text left unknown and pass the review
// at full confidence on a photo nobody read.
constexpr std::string_view kNothingRecognisedText = "随拍图识别结果中没有可用的商品信息";

}  // namespace

Result<std::string> compute_product_input_hash(const ProductAnalysisInput& input) {
  std::string parts;
  append_part(parts, trim(input.product_id));
  append_part(parts, trim(input.product_name));
  append_part(parts, trim(input.category));
  append_part(parts, trim(input.raw_content));
  if (present_and_filled(input.source_path)) {
    auto digest = sha256_hex_file_detailed(*input.source_path);
    if (!digest) return fail("读取商品图片失败: " + digest.error().cause);
    append_part(parts, "photo");
    append_part(parts, *digest);
  } else if (input.source_ref) {
    append_part(parts, "reference");
    append_part(parts, *input.source_ref);
  } else {
    append_part(parts, "none");
  }
  return sha256_hex(parts);
}

Result<ProductAnalysisTask> run_product_analysis(db::DbConnection& connection, const ProductAnalysisInput& input,
                                                 const ProductVisionConfig& vision, const AnalysisRecord& record) {
  const bool photo = has_photo(input);
  if (is_blank(input.product_name) && is_blank(input.category) && is_blank(input.raw_content) && !photo) {
    return fail("请上传商品图片或填写产品资料后再分析");
  }
  const std::string input_hash = LUMORA_TRY(compute_product_input_hash(input));
  if (auto earlier = LUMORA_TRY(recorded_earlier_task(connection, input_hash, record))) return std::move(*earlier);

  LUMORA_TRY(refuse_over_confirmed_task(connection, input.id));
  const std::string task_id = input.id ? *input.id : new_row_id("product-task-");
  ProductAgentContext context{.request_id = new_row_id("product-request-"), .has_image = photo};

  ProductAnalysisResult result = analyze_product_text_facts(input.product_name, input.category, input.raw_content);
  result.id = task_id;
  result.product_id = std::string(trim(input.product_id));

  if (present_and_filled(input.source_path)) {
    if (!present_and_filled(vision.api_key)) {
      fall_back_without_key(result);
    } else {
      context.vision_attempted = true;
      const std::string_view mime = trim(input.mime_type);
      auto recognition = ai_tasks::recognize_listing_photo(
          ai_tasks::VisionService{vision.base_url, vision.model, *vision.api_key}, *input.source_path,
          mime.empty() ? std::string_view("image/jpeg") : mime);
      if (recognition && !recognition_names_anything(*recognition)) {
        recognition = fail(std::string(kNothingRecognisedText));
      }
      if (recognition) {
        context.vision_succeeded = true;
        result = merge_vision_recognition_facts(std::move(result), *recognition);
      } else {
        fall_back_after_failure(result, recognition.error());
      }
    }
  }

  if (!result.product_id.empty()) {
    auto items = LUMORA_TRY(product_knowledge::list_confirmed_product_knowledge_items(connection, result.product_id));
    if (!items.empty()) {
      const std::string knowledge_id = items.front().knowledge_id;
      result = merge_confirmed_product_knowledge(std::move(result), items, knowledge_id);
    }
  }

  result = apply_local_rule_plans(std::move(result));
  result = run_product_agents(std::move(result), context);

  const std::string now = now_offset_text();
  ProductAnalysisTask task;
  task.id = task_id;
  task.product_id = result.product_id;
  task.task_type = "product_analysis";
  task.status = ProductEngineStatus::kWaitingConfirm;
  task.input_source = input_source(input);
  task.input_hash = input_hash;
  if (present_and_filled(input.source_ref)) task.source_ref = *input.source_ref;
  task.result = std::move(result);
  task.created_at = now;
  task.updated_at = now;

  // Another process may have stored a task for these inputs while the photo
  // was being read: the inputs keep that one task, and this reading goes.
  std::optional<ProductAnalysisTask> stored_meanwhile;
  LUMORA_TRY(db::write_in_one_transaction(connection, [&]() -> Status {
    stored_meanwhile = LUMORA_TRY(recorded_earlier_task(connection, input_hash, record));
    if (stored_meanwhile) return {};
    LUMORA_TRY(refuse_over_confirmed_task(connection, input.id));
    LUMORA_TRY(save_product_task(connection, task));
    LUMORA_TRY(save_product_agent_run(connection, task.result->agent_run));
    return record ? record(task) : Status{};
  }));
  if (stored_meanwhile) return std::move(*stored_meanwhile);
  return task;
}

}  // namespace lumora::product_engine
