// The catalogue's two write commands: the seller creates or edits a product,
// and an adapter's observation of the platform's listing status is recorded
// against the wanted one. Each answers with the refreshed application
// snapshot, built on the connection it wrote with, or with one error text.
//
// Each command writes its row and its audit event in one transaction: a
// failed audit event leaves nothing changed.
//
// Thread-safety: each call opens its own connection; runs on any command
// thread.
#pragma once

#include <string>

#include "command/program_answers.h"
#include "common/result.h"
#include "domain/enumerations.h"
#include "operations/operations_inputs.h"

namespace lumora::command {
class CommandContext;
}  // namespace lumora::command

namespace lumora::operations {

// Creates or edits one product. Title, store id and platform product id are
// trimmed and must not be blank ("商品标题不能为空", "店铺 ID不能为空",
// "平台商品 ID不能为空", in that order); a negative price fails with
// "商品价格不能为负数"; all before the database is opened. The store must
// exist ("店铺 <id> 不存在"). Without an id the row of the same store and
// platform product is edited, else a new one is made. Statuses not given
// keep the stored ones (read leniently, written back canonically), UNKNOWN
// for a new product. An edit keeps created_at, sync_status and auto_publish;
// a new row is "LOCAL_ONLY" and not published automatically.
Result<command::SnapshotAnswer> upsert_product(command::CommandContext& context, UpsertProductInput input);

// Records the listing status seen on the platform: "SYNCED" when it equals
// the wanted status as stored, else "CONFLICT". Fails with
// "商品 <id> 不存在" (and writes no audit event) for an unknown id.
Result<command::SnapshotAnswer> set_product_platform_status(command::CommandContext& context, std::string product_id,
                                                     ListingStatus status);

}  // namespace lumora::operations
