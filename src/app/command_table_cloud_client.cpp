// The command table's rows for the cloud client; command_table.cpp adds them
// in the table's order.
#include "app/command_table_rows.h"

#include "cloud_client/cloud_identity.h"
#include "cloud_client/error_reports.h"
#include "cloud_client/knowledge_sync.h"
#include "cloud_client/report_queue.h"
#include "cloud_client/usage_reports.h"

namespace lumora::app::command_rows {

// Appends six rows to the caller's table and settles who may call them and where they run.
// Configuring and reading the status are plain sync work for the short lane; the four rows with
// kCallsService go to the outside lane.
constexpr command::CommandCallers kDormant = tool_only("dormant: no view reports or syncs by hand yet");
constexpr command::CommandCallers kConfiguredByTool = tool_only("dormant: no view sets the cloud address, code and token yet");
// Spelled out instead of using tool_only() because the background is a caller too. Designated
// initializers must follow the members' declaration order, and a member left out keeps its
// default.
constexpr command::CommandCallers kPassFlushes{
    .tool = true, .background = true, .reason = "the cloud pass flushes the queue itself; tools flush it at once"};

void add_cloud_client_commands(std::vector<command::CommandEntry>& table) {
  // The polled status stays off the outside lane, so it is still answered from the short lane when
  // 64 slow service calls fill the default cap there.
  table.insert(table.end(), {
      // Cloud client: address, code and token, the status the shell polls, the offline queue and the reports
      entry("cloud_client_configure", kConfiguredByTool, command::CommandMode::kSync, &cloud_client::cloud_client_configure_command,
              arg<cloud_client::CloudClientConfigureInput>("input")),
      entry("cloud_client_status", kView, command::CommandMode::kSync, &cloud_client::cloud_client_status_command),
      entry("cloud_client_flush_queue", kPassFlushes, command::CommandMode::kSync, kCallsService,
              &cloud_client::cloud_client_flush_queue_command),
      entry("cloud_client_report_error", kDormant, command::CommandMode::kSync, kCallsService,
              &cloud_client::cloud_client_report_error_command, arg<cloud_client::CloudClientErrorInput>("input")),
      entry("cloud_client_report_usage", kDormant, command::CommandMode::kSync, kCallsService,
              &cloud_client::cloud_client_report_usage_command, arg<cloud_client::CloudClientUsageInput>("input")),
      entry("cloud_client_sync", kDormant, command::CommandMode::kSync, kCallsService, &cloud_client::cloud_client_sync_command),
  });
}

}  // namespace lumora::app::command_rows
