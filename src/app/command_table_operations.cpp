// The command table's rows for operations: products, stock and ERP
// connections; command_table.cpp adds them in the table's order.
#include "app/command_table_rows.h"

#include "operations/erp_commands.h"
#include "operations/inventory_commands.h"
#include "operations/product_commands.h"

namespace lumora::app::command_rows {

constexpr command::CommandCallers kDormant = tool_only("dormant: the ERP and the inventory have no view yet");

void add_operations_commands(std::vector<command::CommandEntry>& table) {
  table.insert(table.end(), {
      // Operations: the product catalogue, its stock rows and their safety-stock policy
      entry("upsert_product", kView, command::CommandMode::kSync, &operations::upsert_product,
              arg<operations::UpsertProductInput>("input")),
      entry("set_product_platform_status", kDormant, command::CommandMode::kSync, &operations::set_product_platform_status,
              arg<std::string>("productId"), arg<ListingStatus>("status")),
      entry("upsert_inventory", kDormant, command::CommandMode::kSync, &operations::upsert_inventory,
              arg<operations::UpsertInventoryInput>("input")),
      entry("set_inventory_policy", kDormant, command::CommandMode::kSync, &operations::set_inventory_policy,
              arg<operations::InventoryPolicyInput>("input")),
      // Operations: ERP connections (the connection test waits on the remote ERP)
      entry("configure_erp", kDormant, command::CommandMode::kSync, &operations::configure_erp,
              arg<operations::OperationsErpInput>("input")),
      entry("upsert_erp_connection", kDormant, command::CommandMode::kSync, &operations::upsert_erp_connection,
              arg<operations::UpsertErpConnectionInput>("input")),
      entry("test_erp_connection", kDormant, command::CommandMode::kSync, kCallsService, &operations::test_erp_connection,
              arg<std::string>("connectionId")),
      entry("sync_erp_connection", kDormant, command::CommandMode::kSync, &operations::sync_erp_connection,
              arg<std::string>("connectionId")),
      entry("sync_erp", kDormant, command::CommandMode::kSync, &operations::sync_erp),
      entry("set_erp_auto_listing", kDormant, command::CommandMode::kSync, &operations::set_erp_auto_listing, arg<bool>("enabled")),
  });
}

}  // namespace lumora::app::command_rows
