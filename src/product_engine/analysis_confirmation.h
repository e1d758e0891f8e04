// The operator's confirmation of an analysis: the corrected facts are
// confirmed, the plans rebuilt from them (each plan the operator changed is
// kept as changed, now or at an earlier confirmation), the analysis
// reviewed again, what changed against the stored analysis kept as
// feedback rows, the human-review step of the task's own run completed (a
// run sent with another task's analysis is never touched) and the task
// saved as CONFIRMED.
//
// An analysis corrected from an earlier reading of the task than the one
// stored (another confirmation, or a new analysis under its id, came in
// between) is refused with kStaleConfirmationText: each plan the operator
// left alone would differ from the stored one and be kept as their edit,
// so the stored edits would be lost without a word. Nothing is written.
//
// Runs on the caller's connection; the writes (strategy feedback, agent
// feedback, task, agent run) are one transaction, a savepoint when the
// caller holds one, so a failure leaves none of them.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "product_engine/product_analysis_input.h"

namespace lumora::product_engine {

inline constexpr std::string_view kStaleConfirmationText =
    "这份产品分析在你修改期间已被另一次确认或重新分析更新，本次确认未执行：请重新打开任务，在最新结果上修改后再确认";

// The saved task, or "产品分析任务不存在" for an unknown id, or
// kStaleConfirmationText, or the database's text.
Result<ProductAnalysisTask> confirm_product_analysis(db::DbConnection& connection,
                                                     const ProductAnalysisConfirmInput& input);

// Rewrites the unknown facts from the eight tracked fields (product_name,
// category, brand, model, material, function, usage, target_customer): a
// filled field's key goes, an empty field's key is added once at the end in
// that order, blank entries go, any other entry stays where it stood.
void refresh_unknown_facts(ProductAnalysisResult& result);

}  // namespace lumora::product_engine
