// Creating a creative task: a confirmed product analysis becomes a
// production order for product images. The builder checks the analysis
// (confirmed, a confirmed name, no blocking source conflict, a chosen
// store) and assembles the task waiting for the seller's approval: the
// creative plan, one image task per planned image, the confirmed facts and
// strategy, and the product DNA around the imported photo. The command then
// proves the photo is a controlled asset, fingerprints it into the DNA and
// stores the task with its audit event in one transaction.
//
// Every creation makes a new task, even from the same analysis. Nothing is
// generated here.
//
// The builders are pure apart from the clock and a random id; the command
// runs on the caller's thread with a connection of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "product_creative/creative_records.h"
#include "product_engine/image_plan.h"
#include "product_engine/product_analysis_result.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::product_creative {

// The refusals of the builder, in the order it checks them.
inline constexpr std::string_view kAnalysisNotConfirmedText = "商品事实尚未人工确认，不能创建创作任务";
inline constexpr std::string_view kProductNameNotConfirmedText = "商品名称尚未确认，不能创建创作任务";
inline constexpr std::string_view kSourceConflictText = "商品资料与图片存在冲突，请先修正并确认";
inline constexpr std::string_view kStoreRequiredText = "必须选择店铺后才能建立可执行创作任务";

// The command's refusal of an analysis that is no longer the one stored
// under its task: another window confirmed the task again (its facts
// corrected) since this copy was read.
inline constexpr std::string_view kStaleAnalysisText =
    "这份产品分析已在别处重新确认或修改，本次未建立创作任务：请重新打开产品分析，在最新确认结果上建立创作任务";

// Builds the new task without touching the database: a fresh
// "creative-task-" id, both timestamps from one clock reading, status
// WAITING_CONFIRM and approval PENDING, the DNA built but not yet checked
// against the asset folder. The store is checked last, after everything
// else was built. Returns the task or the first refusal's text.
Result<ProductCreativeTask> build_creative_task(const product_engine::ProductAnalysisResult& analysis,
                                                std::optional<std::string_view> source_image,
                                                std::string_view product_id, std::string_view store_id);

// The image task for the plan item at `position` (counted from 1): its
// number is the item's, or the position when the item has none; the fixed
// forbidden elements come before the item's own.
ProductCreativeImageTask build_creative_image_task(const product_engine::ImagePlan& item, std::size_t position,
                                                   std::string_view task_id,
                                                   const product_engine::ProductAnalysisResult& analysis);

// The command body: checks the analysis sent as the builder does, refuses
// one whose stored task is unconfirmed (kAnalysisNotConfirmedText) or was
// confirmed again since this copy was read (kStaleAnalysisText), and builds
// the task from the analysis as the stored confirmation holds it (the copy
// sent, edited or not, only names it; an analysis naming no stored task is
// built as sent). Then checks and fingerprints its main photo under the
// home's "listing-assets" folder and, in one immediate transaction, refuses
// a store that is not in the stores table ("店铺 <id> 不存在") and a
// confirmation stored over meanwhile (kStaleAnalysisText), saves the task
// and writes "product_engine.creative_task_created".
// Returns the stored task, or the first failure's text with nothing stored.
Result<ProductCreativeTask> create_product_creative_task(command::CommandContext& context,
                                                         product_engine::ProductAnalysisResult analysis,
                                                         std::optional<std::string> source_image,
                                                         std::string product_id, std::string store_id);

}  // namespace lumora::product_creative
