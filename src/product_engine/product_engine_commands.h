// The four product-engine commands: list the analysis tasks, analyse a
// product from its text and photo, confirm an analysis, delete a task. Each
// opens its own connection; analysing and confirming write their audit
// event ("product_engine.analyzed", "product_engine.confirmed") after the
// task is saved, so a failed audit write is answered as the command's
// error although the task stands.
//
// Blocking: the analysis waits for the vision call on the command's thread.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "product_engine/product_analysis_input.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::product_engine {

// Every task, newest first.
Result<std::vector<ProductAnalysisTask>> get_product_engine_tasks_command(command::CommandContext& context);

// Resolves the photo, reads the media settings and key, and runs the
// analysis; answers the analysed task or the earlier one for the same
// inputs.
Result<ProductAnalysisTask> analyze_product_engine(command::CommandContext& context, ProductAnalysisInput input);

Result<ProductAnalysisTask> confirm_product_engine(command::CommandContext& context, ProductAnalysisConfirmInput input);

// An unknown id is no error.
Status delete_product_engine_task(command::CommandContext& context, std::string task_id);

}  // namespace lumora::product_engine
