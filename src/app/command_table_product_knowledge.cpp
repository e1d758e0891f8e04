// The command table's rows for product knowledge sheets; command_table.cpp
// adds them in the table's order.
#include "app/command_table_rows.h"

#include "product_knowledge/product_knowledge_commands.h"

namespace lumora::app::command_rows {

void add_product_knowledge_commands(std::vector<command::CommandEntry>& table) {
  table.insert(table.end(), {
      // Product knowledge: sheets, their local analysis and a person's confirmation
      entry("get_product_knowledge", kView, command::CommandMode::kSync, &product_knowledge::get_product_knowledge_command),
      entry("analyze_product_knowledge", kView, command::CommandMode::kSync, &product_knowledge::analyze_product_knowledge,
              arg<product_knowledge::ProductKnowledgeInput>("input"), arg<std::optional<std::int64_t>>("knowledgeVersion")),
      entry("save_product_knowledge", kView, command::CommandMode::kSync, &product_knowledge::save_product_knowledge,
              arg<product_knowledge::ProductKnowledgeSaveInput>("input"), arg<std::optional<std::int64_t>>("knowledgeVersion")),
      entry("delete_product_knowledge", kView, command::CommandMode::kSync, &product_knowledge::delete_product_knowledge,
              arg<std::string>("knowledgeId")),
  });
}

}  // namespace lumora::app::command_rows
