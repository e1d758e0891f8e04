// The operator's confirmation of an analysis: the corrected facts are
// confirmed, the plans rebuilt from them (each plan the operator changed is
// kept as changed, now or at an earlier confirmation), the analysis
// reviewed again, what changed against the stored analysis kept as
// feedback rows, the human-review step of the task's own run completed (a
// run sent with another task's analysis is never touched) and the task
// saved as CONFIRMED.
//
// Runs on the caller's connection; the writes (strategy feedback, agent
// feedback, task, agent run) are one transaction, a savepoint when the
// caller holds one, so a failure leaves none of them.
#pragma once

#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "product_engine/product_analysis_input.h"

namespace lumora::product_engine {

// The saved task, or "产品分析任务不存在" for an unknown id, or the
// database's text.
Result<ProductAnalysisTask> confirm_product_analysis(db::DbConnection& connection,
                                                     const ProductAnalysisConfirmInput& input);

// Rewrites the unknown facts from the eight tracked fields (product_name,
// category, brand, model, material, function, usage, target_customer): a
// filled field's key goes, an empty field's key is added once at the end in
// that order, blank entries go, any other entry stays where it stood.
void refresh_unknown_facts(ProductAnalysisResult& result);

}  // namespace lumora::product_engine
