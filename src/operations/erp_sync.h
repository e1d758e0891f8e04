// Synchronisation of one ERP connection and the automatic-listing switch.
//
// The local fixture keeps its stock in this program's own tables, so its
// synchronisation marks every enabled product SYNCED and changes no
// quantity. A remote ERP has no adapter: its synchronisation is refused and
// the refusal recorded on the connection (ERROR with the reason), which is a
// result, not a failure. Nothing remote is ever read, written or invented.
//
// Each operation is one write-locked transaction with its audit event: a
// failure leaves the connection and the products as they were (never
// SYNCING, never half the products marked). Runs on the caller's
// connection, which must hold no transaction.
#pragma once

#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::operations {

inline constexpr std::string_view kRemoteSyncRefusedText = "远程 ERP 适配器尚未配置；未伪造同步结果";
inline constexpr std::string_view kNoErpConnectionText = "尚未配置 ERP 连接";

// Synchronises the enabled connection `connection_id` (exact match). Fails
// with "ERP 连接 <id> 不存在或未启用" when there is no such enabled row,
// or with a database error's text; either way nothing is changed.
Status run_erp_sync(db::DbConnection& connection, std::string_view connection_id);

// Synchronises the current connection (current_erp_connection_id); fails
// with kNoErpConnectionText when no connection is enabled.
Status sync_current_erp_connection(db::DbConnection& connection);

// Sets "auto_listing_enabled" in the current connection's config, keeping
// its other keys (a config that is not a JSON object becomes one holding only
// the flag). Fails with kNoErpConnectionText when no connection is enabled.
Status set_current_erp_auto_listing(db::DbConnection& connection, bool enabled);

}  // namespace lumora::operations
