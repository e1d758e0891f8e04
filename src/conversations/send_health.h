// The store's health text while its replies go out without a receipt. A
// store whose account once had a reply confirmed says its sends are
// verified ("…发送回执已核验…"); when the account's latest replies all ended
// without a receipt, every one handed to a person (clicked but unconfirmed,
// or cancelled when it could not be sent before it grew too old), that
// claim no longer holds, and the store says so until a send is confirmed
// again.
//
// The reply road refreshes the text after each outcome
// (refresh_send_health). The roads that rewrite a store's health from its
// account's adapter state keep this text while the account is SEND_READY:
// they bind kUnconfirmedSendsHealth and leave a store that shows it as it is.
//
// Thread-safety: runs on the caller's connection and thread; no transaction
// of its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "db/connection.h"

namespace lumora::conversations {

// How many of the account's latest replies, all unconfirmed, make the
// store say its replies are not being confirmed.
inline constexpr std::int64_t kUnconfirmedSendsInARow = 3;

inline constexpr std::string_view kUnconfirmedSendsHealth =
    "平台回执未确认：最近 3 条回复均未取得发送回执，已转人工，请人工查看店铺平台页面";

// After a reply of the account ended: a running sending store of the account
// shows kUnconfirmedSendsHealth when the account's latest
// kUnconfirmedSendsInARow replies all ended without a receipt, and `sending_health`
// again once that is no longer so. Any other store is left as it is.
Status refresh_send_health(db::DbConnection& connection, std::string_view account_id,
                           std::string_view sending_health);

}  // namespace lumora::conversations
