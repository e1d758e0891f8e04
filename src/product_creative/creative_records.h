// The records of a product-creative production order: the creative task
// with its plan and its image tasks, the task's status and approval, one
// entry of its decision log, the seller's feedback (as a command receives it
// and as it is kept) and the verification of one generated image.
//
// JSON keys are the snake_case names below, written in declaration order as
// compact text; an absent optional value is written as null. The plan, the
// image-task list, the verification and the feedback input have strict
// readers (object or positional array form; a missing, repeated or ill-typed
// key refuses the whole record with the reader's own message); the task,
// the decision and the stored feedback are only ever written. Stored rows
// are read leniently by the repository (creative_repository.h), never here.
//
// Plain records; safe to copy. Every function is pure except
// new_creative_decision, which draws an id and reads the clock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/result.h"
#include "product_engine/product_dna.h"
#include "product_engine/product_fact.h"
#include "product_engine/strategy_plans.h"

namespace lumora::product_creative {

// Where a task stands in the flow.
enum class ProductCreativeStatus {
  kReady,
  kAnalyzing,
  kPlanning,
  kWaitingConfirm,
  kGenerating,
  kQualityCheck,
  kCompleted,
  kFailed,
};

// The seller's decision on the plan.
enum class ProductCreativeApprovalStatus { kPending, kApproved, kRejected };

// The outcome of one image's check.
enum class ProductImageVerificationStatus { kPass, kWarning, kFailed };

}  // namespace lumora::product_creative

namespace lumora::json {

template <>
struct EnumText<product_creative::ProductCreativeStatus> {
  static constexpr std::array<std::string_view, 8> names{"READY",      "ANALYZING",     "PLANNING",
                                                         "WAITING_CONFIRM", "GENERATING", "QUALITY_CHECK",
                                                         "COMPLETED", "FAILED"};
};

template <>
struct EnumText<product_creative::ProductCreativeApprovalStatus> {
  static constexpr std::array<std::string_view, 3> names{"PENDING", "APPROVED", "REJECTED"};
};

template <>
struct EnumText<product_creative::ProductImageVerificationStatus> {
  static constexpr std::array<std::string_view, 3> names{"PASS", "WARNING", "FAILED"};
};

}  // namespace lumora::json

namespace lumora::product_creative {

// Id prefixes; each is followed by a version-4 UUID in 32 lowercase
// hexadecimal digits.
inline constexpr std::string_view kCreativeTaskIdPrefix = "creative-task-";
inline constexpr std::string_view kCreativeDecisionIdPrefix = "creative-decision-";
inline constexpr std::string_view kCreativeFeedbackIdPrefix = "creative-feedback-";
inline constexpr std::string_view kImageCheckIdPrefix = "product-image-check-";

// The texts of the three enumerations (the status columns, audit details).
inline std::string_view status_text(ProductCreativeStatus status) { return json::enum_text(status); }
inline std::string_view status_text(ProductCreativeApprovalStatus status) { return json::enum_text(status); }
inline std::string_view status_text(ProductImageVerificationStatus status) { return json::enum_text(status); }

// The creative plan of a task. All seven keys are required; a default-built
// plan is the empty plan a task carries when its stored plan does not read.
struct ProductCreativePlan {
  std::string main_image_strategy;
  std::string detail_page_visual_strategy;
  std::string image_bundle_strategy;
  std::string copy_direction;
  std::string visual_style;
  std::vector<std::string> source_evidence;
  std::vector<std::string> limitations;

  friend bool operator==(const ProductCreativePlan&, const ProductCreativePlan&) = default;

  friend constexpr auto json_record(const ProductCreativePlan*) {
    using P = ProductCreativePlan;
    return json::record<P>("ProductCreativePlan", json::field("main_image_strategy", &P::main_image_strategy),
                           json::field("detail_page_visual_strategy", &P::detail_page_visual_strategy),
                           json::field("image_bundle_strategy", &P::image_bundle_strategy),
                           json::field("copy_direction", &P::copy_direction),
                           json::field("visual_style", &P::visual_style),
                           json::field("source_evidence", &P::source_evidence),
                           json::field("limitations", &P::limitations));
  }
};

// The image-task statuses the flow writes; the field itself is free text and
// any text reads unchanged.
inline constexpr std::string_view kImageWaitingConfirm = "WAITING_CONFIRM";
inline constexpr std::string_view kImageReady = "READY";
inline constexpr std::string_view kImageGenerating = "GENERATING";
inline constexpr std::string_view kImagePassed = "PASSED";
inline constexpr std::string_view kImageGenerated = "GENERATED";
inline constexpr std::string_view kImageFailed = "FAILED";

// One planned image of a task. The first thirteen keys are required; the
// optional ones read as none when absent or null, `quality_summary` as an
// empty list and `repair_count` as 0 when absent.
struct ProductCreativeImageTask {
  std::string image_task_id;
  std::uint32_t image_number = 0;
  std::string usage;
  std::string purpose;
  std::string user_psychology_goal;
  std::string scene;
  std::string visual_style;
  std::string camera_angle;
  std::string product_position;
  std::string text_safe_area;
  std::vector<std::string> forbidden_elements;
  std::vector<std::string> required_facts;
  std::string status;
  std::optional<std::string> generated_asset;
  std::optional<std::string> generated_path;
  std::optional<ProductImageVerificationStatus> verification_status;
  std::optional<std::string> generated_at;
  std::vector<std::string> quality_summary;
  std::optional<std::string> generation_route;
  std::optional<std::string> actual_model;
  std::optional<std::string> failure_reason;
  std::uint8_t repair_count = 0;

  friend bool operator==(const ProductCreativeImageTask&, const ProductCreativeImageTask&) = default;

  friend constexpr auto json_record(const ProductCreativeImageTask*) {
    using I = ProductCreativeImageTask;
    return json::record<I>(
        "ProductCreativeImageTask", json::field("image_task_id", &I::image_task_id),
        json::field("image_number", &I::image_number), json::field("usage", &I::usage),
        json::field("purpose", &I::purpose), json::field("user_psychology_goal", &I::user_psychology_goal),
        json::field("scene", &I::scene), json::field("visual_style", &I::visual_style),
        json::field("camera_angle", &I::camera_angle), json::field("product_position", &I::product_position),
        json::field("text_safe_area", &I::text_safe_area),
        json::field("forbidden_elements", &I::forbidden_elements),
        json::field("required_facts", &I::required_facts), json::field("status", &I::status),
        json::field("generated_asset", &I::generated_asset), json::field("generated_path", &I::generated_path),
        json::field("verification_status", &I::verification_status),
        json::field("generated_at", &I::generated_at), json::defaulted("quality_summary", &I::quality_summary),
        json::field("generation_route", &I::generation_route), json::field("actual_model", &I::actual_model),
        json::field("failure_reason", &I::failure_reason), json::defaulted("repair_count", &I::repair_count));
  }
};

// One creative task: the production order of a product's images. Written to
// JSON (command results), never read from it; kept as one row of
// `product_creative_tasks`. A new task waits for confirmation, pending.
struct ProductCreativeTask {
  std::string task_id;
  std::string product_id;
  std::string store_id;
  std::string product_name;
  std::string category;
  std::optional<std::string> source_image;
  product_engine::ProductDna product_dna;
  std::vector<product_engine::ProductFact> product_facts;
  product_engine::ProductStrategyPlan strategy_plan;
  ProductCreativePlan creative_plan;
  std::vector<ProductCreativeImageTask> image_tasks;
  ProductCreativeStatus status = ProductCreativeStatus::kWaitingConfirm;
  ProductCreativeApprovalStatus approval_status = ProductCreativeApprovalStatus::kPending;
  std::optional<std::string> execution_draft_id;
  std::optional<std::string> sample_confirmed_at;
  std::optional<std::string> last_error;
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const ProductCreativeTask&, const ProductCreativeTask&) = default;

  friend constexpr auto json_record(const ProductCreativeTask*) {
    using T = ProductCreativeTask;
    return json::record<T>(
        "ProductCreativeTask", json::field("task_id", &T::task_id), json::field("product_id", &T::product_id),
        json::field("store_id", &T::store_id), json::field("product_name", &T::product_name),
        json::field("category", &T::category), json::field("source_image", &T::source_image),
        json::field("product_dna", &T::product_dna), json::field("product_facts", &T::product_facts),
        json::field("strategy_plan", &T::strategy_plan), json::field("creative_plan", &T::creative_plan),
        json::field("image_tasks", &T::image_tasks), json::field("status", &T::status),
        json::field("approval_status", &T::approval_status),
        json::field("execution_draft_id", &T::execution_draft_id),
        json::field("sample_confirmed_at", &T::sample_confirmed_at), json::field("last_error", &T::last_error),
        json::field("created_at", &T::created_at), json::field("updated_at", &T::updated_at));
  }
};

// The verification of one image. Read from a command argument (all seven
// keys required, the status one of its three texts) and written; kept as
// one row of `product_image_verifications`.
struct ProductImageVerification {
  std::string id;
  std::string task_id;
  std::string asset_ref;
  ProductImageVerificationStatus status = ProductImageVerificationStatus::kWarning;
  std::vector<std::string> checks;
  std::vector<std::string> issues;
  std::string created_at;

  friend bool operator==(const ProductImageVerification&, const ProductImageVerification&) = default;

  friend constexpr auto json_record(const ProductImageVerification*) {
    using V = ProductImageVerification;
    return json::record<V>("ProductImageVerification", json::field("id", &V::id),
                           json::field("task_id", &V::task_id), json::field("asset_ref", &V::asset_ref),
                           json::field("status", &V::status), json::field("checks", &V::checks),
                           json::field("issues", &V::issues), json::field("created_at", &V::created_at));
  }
};

// The seller's correction as the feedback command receives it. `product_id`
// and `product_category` read as empty when absent (null refuses them);
// `ai_plan` and `human_change` take any JSON value, a present null included,
// but must be given. The content checks are the command's.
struct CreativeFeedbackInput {
  std::string task_id;
  std::string product_id;
  std::string product_category;
  json::Value ai_plan;
  json::Value human_change;
  std::string correction_reason;

  friend bool operator==(const CreativeFeedbackInput&, const CreativeFeedbackInput&) = default;

  friend constexpr auto json_record(const CreativeFeedbackInput*) {
    using F = CreativeFeedbackInput;
    return json::record<F>("CreativeFeedbackInput", json::field("task_id", &F::task_id),
                           json::defaulted("product_id", &F::product_id),
                           json::defaulted("product_category", &F::product_category),
                           json::field("ai_plan", &F::ai_plan), json::field("human_change", &F::human_change),
                           json::field("correction_reason", &F::correction_reason));
  }
};

// The seller's correction as kept, one row of `product_creative_feedback`.
struct ProductCreativeFeedback {
  std::string id;
  std::string task_id;
  std::string product_id;
  std::string product_category;
  json::Value ai_plan;
  json::Value human_change;
  std::string correction_reason;
  std::string created_at;

  friend bool operator==(const ProductCreativeFeedback&, const ProductCreativeFeedback&) = default;

  friend constexpr auto json_record(const ProductCreativeFeedback*) {
    using F = ProductCreativeFeedback;
    return json::record<F>("ProductCreativeFeedback", json::field("id", &F::id),
                           json::field("task_id", &F::task_id), json::field("product_id", &F::product_id),
                           json::field("product_category", &F::product_category),
                           json::field("ai_plan", &F::ai_plan), json::field("human_change", &F::human_change),
                           json::field("correction_reason", &F::correction_reason),
                           json::field("created_at", &F::created_at));
  }
};

// One entry of a task's decision log; entries are only ever added. `stage`
// is free text ("GENERATING", "SAMPLE_CONFIRMED", "QUALITY_CHECKING",
// "SAMPLE", "REMAINING").
struct ProductCreativeDecision {
  std::string id;
  std::string task_id;
  std::string stage;
  std::string reason;
  json::Value evidence;
  std::string created_at;

  friend bool operator==(const ProductCreativeDecision&, const ProductCreativeDecision&) = default;

  friend constexpr auto json_record(const ProductCreativeDecision*) {
    using D = ProductCreativeDecision;
    return json::record<D>("ProductCreativeDecision", json::field("id", &D::id),
                           json::field("task_id", &D::task_id), json::field("stage", &D::stage),
                           json::field("reason", &D::reason), json::field("evidence", &D::evidence),
                           json::field("created_at", &D::created_at));
  }
};

// A decision with a fresh "creative-decision-" id, the evidence unchanged
// and the current offset time (now_offset_text). Stores nothing.
ProductCreativeDecision new_creative_decision(std::string_view task_id, std::string_view stage,
                                              std::string_view reason, json::Value evidence);

// Strict readers; the error is the reader's own text (with its line and
// column for text). A text reader accepts blanks after the value and
// nothing else.
Result<ProductCreativePlan> read_creative_plan(std::string_view text);
Result<std::vector<ProductCreativeImageTask>> read_creative_image_tasks(std::string_view text);
Result<ProductImageVerification> read_image_verification(const json::Value& value);
Result<CreativeFeedbackInput> read_creative_feedback_input(const json::Value& value);

// Writers: json::to_text gives any record or list as compact text in
// declared key order; json::to_value gives a value (an object with the same
// keys, which as every value writes them in ascending byte order) for audit
// details and evidence. The verifications of a run as one array value:
json::Value image_verifications_to_value(const std::vector<ProductImageVerification>& verifications);

}  // namespace lumora::product_creative

// The records' codecs are compiled once, in creative_records.cpp.
namespace lumora {
extern template struct json::Codec<product_creative::ProductCreativePlan>;
extern template struct json::Codec<product_creative::ProductCreativeImageTask>;
extern template struct json::Codec<product_creative::ProductCreativeTask>;
extern template struct json::Codec<product_creative::ProductImageVerification>;
extern template struct json::Codec<product_creative::CreativeFeedbackInput>;
extern template struct json::Codec<product_creative::ProductCreativeFeedback>;
extern template struct json::Codec<product_creative::ProductCreativeDecision>;
}  // namespace lumora
