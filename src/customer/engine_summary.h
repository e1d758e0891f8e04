// Building the customer engine's summary (persona in use, plan, review and
// feedback counts, average confidence, quality verdict) from the database,
// and the "get_customer_engine_summary" command that the inbox polls.
//
// The counts cover every store and all time. Stateless; each call runs on
// the caller's connection, and the command opens its own on a pool thread.
#pragma once

#include "common/result.h"
#include "customer/customer_engine_summary.h"
#include "db/connection.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::customer {

// The summary on this connection; the first failing query ends it with the
// database's text, never a partial summary. The enabled "professional"
// persona is reported first, else the enabled one with the smallest id, else
// the built-in professional persona.
Result<CustomerEngineSummary> get_customer_engine_summary(db::DbConnection& connection);

// Re-seeds missing default personas, then answers the summary.
Result<CustomerEngineSummary> get_customer_engine_summary_command(command::CommandContext& context);

}  // namespace lumora::customer
