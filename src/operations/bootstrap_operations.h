// The operations view's own load: the front end calls it next to the
// application snapshot's bootstrap, and after adding a store.
//
// Thread-safety: opens its own connection; callable from any worker thread.
#pragma once

#include "common/result.h"
#include "operations/operations_snapshot.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::operations {

// Records "operations.bootstrap" and answers the snapshot. The audit event
// stays when the load fails.
Result<OperationsSnapshot> bootstrap_operations(command::CommandContext& context);

}  // namespace lumora::operations
