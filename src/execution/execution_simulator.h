// Describes the execution of a claimed outbox command without performing
// it: picks the platform adapter for the command's platform and account and
// returns the EXECUTING receipt the outbox worker stores. Writes nothing;
// safe on any thread.
#pragma once

#include <string_view>

#include "execution/outbox_records.h"

namespace lumora::execution {

// The "receipt-" receipt of `command` executed by `owner`: platform the
// command's platform_id when not blank (taken untrimmed), else the payload's
// "platform" text; account the payload's "account_id" text; platform_id and
// adapter_name as the chosen adapter names them.
ExecutionReceipt simulate_execution(std::string_view owner, const OutboxCommand& command);

}  // namespace lumora::execution
