// The command table's rows for product engine analysis tasks;
// command_table.cpp adds them in the table's order.
#include "app/command_table_rows.h"

#include "product_engine/product_engine_commands.h"

namespace lumora::app::command_rows {

constexpr command::CommandCallers kDormant = tool_only("dormant: the product engine has no view yet");

void add_product_engine_commands(std::vector<command::CommandEntry>& table) {
  table.insert(table.end(), {
      // Product engine: analysis tasks from the seller's text and photo, and their confirmation
      entry("get_product_engine_tasks", kDormant, command::CommandMode::kSync, &product_engine::get_product_engine_tasks_command),
      entry("analyze_product_engine", kDormant, command::CommandMode::kSync, kCallsService, &product_engine::analyze_product_engine,
              arg<product_engine::ProductAnalysisInput>("input")),
      entry("confirm_product_engine", kDormant, command::CommandMode::kSync, &product_engine::confirm_product_engine,
              arg<product_engine::ProductAnalysisConfirmInput>("input")),
      entry("delete_product_engine_task", kDormant, command::CommandMode::kSync, &product_engine::delete_product_engine_task,
              arg<std::string>("taskId")),
  });
}

}  // namespace lumora::app::command_rows
