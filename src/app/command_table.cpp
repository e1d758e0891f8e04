#include "app/command_table.h"

#include <vector>

#include "app/command_table_rows.h"

namespace lumora::app {

std::span<const command::CommandEntry> command_table() {
  // Every command whose work exists; each subsystem adds its rows as it
  // arrives. A name not listed here is not a command.
  static const std::vector<command::CommandEntry> kTable = [] {
    std::vector<command::CommandEntry> table;
    command_rows::add_program_commands(table);
    command_rows::add_ai_commands(table);
    command_rows::add_store_commands(table);
    command_rows::add_conversation_commands(table);
    command_rows::add_workflow_commands(table);
    command_rows::add_operations_commands(table);
    command_rows::add_product_knowledge_commands(table);
    command_rows::add_product_engine_commands(table);
    command_rows::add_listing_commands(table);
    command_rows::add_product_creative_commands(table);
    command_rows::add_image_studio_commands(table);
    command_rows::add_customer_commands(table);
    command_rows::add_approval_policy_commands(table);
    command_rows::add_cloud_client_commands(table);
    return table;
  }();
  return kTable;
}

}  // namespace lumora::app
