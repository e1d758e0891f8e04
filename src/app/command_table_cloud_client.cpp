// The command table's rows for the cloud client; command_table.cpp adds them
// in the table's order.
#include "app/command_table_rows.h"

#include "cloud_client/cloud_identity.h"
#include "cloud_client/error_reports.h"
#include "cloud_client/knowledge_sync.h"
#include "cloud_client/report_queue.h"
#include "cloud_client/usage_reports.h"

namespace lumora::app::command_rows {

void add_cloud_client_commands(std::vector<command::CommandSpec>& table) {
  table.insert(table.end(), {
      // Cloud client: address, code and token, the status the shell polls, the offline queue and the reports
      entry("cloud_client_configure", command::CommandMode::kSync, &cloud_client::cloud_client_configure_command,
              arg<cloud_client::CloudClientConfigureInput>("input")),
      entry("cloud_client_status", command::CommandMode::kSync, &cloud_client::cloud_client_status_command),
      entry("cloud_client_flush_queue", command::CommandMode::kSync, kCallsService,
              &cloud_client::cloud_client_flush_queue_command),
      entry("cloud_client_report_error", command::CommandMode::kSync, kCallsService,
              &cloud_client::cloud_client_report_error_command, arg<cloud_client::CloudClientErrorInput>("input")),
      entry("cloud_client_report_usage", command::CommandMode::kSync, kCallsService,
              &cloud_client::cloud_client_report_usage_command, arg<cloud_client::CloudClientUsageInput>("input")),
      entry("cloud_client_sync", command::CommandMode::kSync, kCallsService, &cloud_client::cloud_client_sync_command),
  });
}

}  // namespace lumora::app::command_rows
