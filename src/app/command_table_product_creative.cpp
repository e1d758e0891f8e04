// The command table's rows for product creative tasks; command_table.cpp adds
// them in the table's order.
#include "app/command_table_rows.h"

#include "product_creative/acceptance_command.h"
#include "product_creative/creative_execution.h"
#include "product_creative/creative_review_commands.h"
#include "product_creative/creative_sample_confirmation.h"
#include "product_creative/creative_task_creation.h"

namespace lumora::app::command_rows {

// A constexpr at namespace scope has internal linkage, so each row file in command_rows can define
// its own kDormant with its own reason and the names do not clash at link time. The reason is
// passed as a string_view over a literal, which lives as long as the program; text built at run
// time would need an owner that outlives its use.
constexpr command::CommandCallers kDormant = tool_only("dormant: the product creative work has no view yet");

// Appends after whatever the table already holds, so the place of these rows depends on when the
// caller reaches this function. Nothing here looks for a name that is already present: a second
// call on the same table would add the same thirteen rows again.
void add_product_creative_commands(std::vector<command::CommandEntry>& table) {
  // Two rows carry kCallsService, the sample and the remaining images, because their work waits on
  // a service; the confirmation between them keeps the default options. When a view starts to call
  // one of these commands, its row has to change from kDormant to kView. Optional arguments are
  // marked by their type: the feedback read declares taskId as optional, while the decisions and
  // verifications reads declare it as plain text.
  table.insert(table.end(), {
      // Product creative: tasks from a confirmed analysis, the seller's review, decisions, feedback and verifications
      entry("create_product_creative_task", kDormant, command::CommandMode::kSync,
              &product_creative::create_product_creative_task,
              arg<product_engine::ProductAnalysisResult>("analysis"), arg<std::optional<std::string>>("sourceImage"),
              arg<std::string>("productId"), arg<std::string>("storeId")),
      entry("get_product_creative_tasks", kDormant, command::CommandMode::kSync, &product_creative::get_product_creative_tasks),
      entry("approve_product_creative_task", kDormant, command::CommandMode::kSync,
              &product_creative::approve_product_creative_task, arg<std::string>("taskId")),
      entry("reject_product_creative_task", kDormant, command::CommandMode::kSync,
              &product_creative::reject_product_creative_task, arg<std::string>("taskId")),
      entry("get_product_creative_decisions", kDormant, command::CommandMode::kSync,
              &product_creative::get_product_creative_decisions, arg<std::string>("taskId")),
      entry("get_product_creative_feedback", kDormant, command::CommandMode::kSync,
              &product_creative::get_product_creative_feedback, arg<std::optional<std::string>>("taskId")),
      entry("save_product_creative_feedback", kDormant, command::CommandMode::kSync,
              &product_creative::save_product_creative_feedback, arg<product_creative::CreativeFeedbackInput>("input")),
      entry("get_product_image_verifications", kDormant, command::CommandMode::kSync,
              &product_creative::get_product_image_verifications, arg<std::string>("taskId")),
      entry("save_product_image_verification", kDormant, command::CommandMode::kSync,
              &product_creative::save_product_image_verification,
              arg<product_creative::ProductImageVerification>("verification")),
      // Product creative: the acceptance checklist of a task (a read of its row, verifications and files)
      entry("get_product_creative_acceptance", kDormant, command::CommandMode::kSync,
              &product_creative::get_product_creative_acceptance, arg<std::string>("taskId")),
      // Product creative: the sample and the remaining images through the listing chain (minutes), the sample's confirmation
      entry("start_product_creative_sample", kDormant, command::CommandMode::kSync, kCallsService,
              &product_creative::start_product_creative_sample_command, arg<std::string>("taskId")),
      entry("confirm_product_creative_sample", kDormant, command::CommandMode::kSync,
              &product_creative::confirm_product_creative_sample_command, arg<std::string>("taskId")),
      entry("start_product_creative_remaining", kDormant, command::CommandMode::kSync, kCallsService,
              &product_creative::start_product_creative_remaining_command, arg<std::string>("taskId")),
  });
}

}  // namespace lumora::app::command_rows
