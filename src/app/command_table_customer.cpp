// The command table's rows for the customer engine; command_table.cpp adds
// them in the table's order.
#include "app/command_table_rows.h"

#include "customer/acceptance_run.h"
#include "customer/engine_summary.h"

namespace lumora::app::command_rows {

void add_customer_commands(std::vector<command::CommandEntry>& table) {
  table.insert(table.end(), {
      // Customer engine: the summary the inbox polls
      entry("get_customer_engine_summary", kView, command::CommandMode::kAsyncPool, &customer::get_customer_engine_summary_command),
      // Customer engine: the acceptance replay (up to forty model calls)
      entry("run_customer_ai_acceptance", kView, command::CommandMode::kSync, kCallsService,
              &customer::run_customer_ai_acceptance_command, arg<customer::CustomerAiAcceptanceInput>("input")),
  });
}

}  // namespace lumora::app::command_rows
