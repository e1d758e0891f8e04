// The stock commands of the operations view: create or edit a stock row,
// and set a row's safety stock together with its product's automatic
// publishing flag.
//
// Each command writes its rows and its audit event in one transaction: a
// failure at any statement leaves nothing changed.
//
// Thread-safety: each call opens its own connection; runs on any command
// thread.
#pragma once

#include "command/program_answers.h"
#include "common/result.h"
#include "operations/operations_inputs.h"
#include "operations/operations_snapshot.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::operations {

// Writes one stock row and answers the application snapshot. Negative
// counts fail with "库存数量不能为负数", reserved above on hand with
// "预留库存不能高于现有库存", both before the database is opened; the
// product must exist, its id taken as given ("商品 <id> 不存在"). Without an
// id the row of the same product and warehouse is edited, else a new one is
// made.
Result<command::SnapshotAnswer> upsert_inventory(command::CommandContext& context, UpsertInventoryInput input);

// Sets the row's safety stock (never compared with on hand) and its
// product's auto_publish, both stamped with one time, and answers the
// operations snapshot. Fails with "安全库存不能为负数" before the database is
// opened, or "库存记录 <id> 不存在" with no product changed.
Result<OperationsSnapshot> set_inventory_policy(command::CommandContext& context, InventoryPolicyInput input);

}  // namespace lumora::operations
